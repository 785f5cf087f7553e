// The agent's view on its way into the pages. The agent sends its view text as canonical
// JSON, which the shell puts into the page's script as it stands instead of reading it into a
// value and writing it again: for the agent's own texts (the view of the shared fixture and a
// very large one full of hostile names) both roads give the same script, and the page, a real
// JavaScriptCore context here, reads exactly the JSON value of the text. A canonical payload
// that is not one JSON value reaches no page, whatever it holds.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/agent/testing/rig.hpp"
#include "app/agent/view.hpp"
#include "core/json/value.hpp"
#include "platform/linux/shell/views.hpp"
#include "tests/support/paths.hpp"

namespace wexa_platform::shell {
namespace {

namespace json = wexa_core::json;
using json::Value;
using wexa_app::agent::Agent;
using wexa_app::agent::testing::app_target;
using wexa_app::agent::testing::mine_json;
using wexa_app::agent::testing::Rig;

constexpr wexa_core::time::Instant T0{1'741'514'400, 0};  // 2025-03-09T10:00:00Z

// Names a child or a family could give an app, a schedule or a block: each tries to end the
// string or the script it stands in.
const std::vector<std::string>& hostile_names() {
  static const std::vector<std::string> names{
      "</script><script>globalThis.pwned=1</script>",
      "Tux \"Racer\"",
      "back\\slash\\",
      "\"}}));globalThis.pwned=1;//",
      "'}}));globalThis.pwned=1;//",
      "line\xE2\x80\xA8separator\xE2\x80\xA9paragraph",
      "tab\tnew\nline\rcr\x01\x1f\x7f",
      "bad \xFF\xFE bytes \xC0\xAF",
      "\\u2028 \\\" \\x3c/script\\x3e",
      "`${globalThis.pwned=1}` <!-- --> ]]>",
      "Ölund 😀 𝄞",
  };
  return names;
}

// The script of the event on both roads; equal, or where they part.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "";
  auto around = [&](const std::string& s) { return s.substr(i < 40 ? 0 : i - 40, 80); };
  return "they part at byte " + std::to_string(i) + ": ..." + around(a) + "... against ..." + around(b) + "...";
}

// A page with the front end's listener reduced to keeping the last event it heard.
class Page {
 public:
  Page() : ctx_(jsc_context_new()) {
    run("var window = globalThis; var heard = null;"
        "window.dispatchEvent = function (e) { heard = e; return true; };"
        "function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }");
  }
  ~Page() { g_object_unref(ctx_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The script's result as text, or "exception: ..." when it threw.
  std::string run(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
    std::string out;
    if (JSCException* e = jsc_context_get_exception(ctx_)) {
      out = std::string("exception: ") + jsc_exception_get_message(e);
      jsc_context_clear_exception(ctx_);
    } else {
      char* s = jsc_value_to_string(v);
      out = s ? s : "";
      g_free(s);
    }
    g_object_unref(v);
    return out;
  }
  // A global string of the page (text without NUL).
  void set(const char* name, const std::string& text) {
    JSCValue* v = jsc_value_new_string(ctx_, text.c_str());
    jsc_context_set_value(ctx_, name, v);
    g_object_unref(v);
  }

 private:
  JSCContext* ctx_;
};

// What a page makes of the script of a canonical payload: it heard the event "agent" whose
// payload is the text's JSON value, and no name ran as code.
void expect_page_reads_the_value(const std::string& script, const std::string& text) {
  Page page;
  page.set("text", text);
  EXPECT_EQ(page.run(script), "true");
  EXPECT_EQ(page.run("heard.type + ' ' + heard.detail.event"), "wexa:native agent");
  EXPECT_EQ(page.run("JSON.stringify(heard.detail.payload) === JSON.stringify(JSON.parse(text))"), "true");
  EXPECT_EQ(page.run("typeof globalThis.pwned"), "undefined");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The view of the state the shared fixture shows (as the agent's own tests set it up).
std::string fixture_view(Rig& r) {
  EXPECT_TRUE(r.fixture_state());
  return wexa_app::agent::view_text(r.a());
}

constexpr int HUGE_LIMITS = 10'000, HUGE_SCHEDULES = 10'000;

std::string hostile(int i) {
  const auto& names = hostile_names();
  return names[static_cast<std::size_t>(i) % names.size()] + " " + std::to_string(i);
}

// A view of 10,000 app limits and 10,000 schedules, every name in it a hostile one, with
// today's use of some of the limited apps and the child's own blocks.
std::string huge_view(Rig& r) {
  r.f.clock->set_wall(T0);
  Value rules = mine_json(9, "UTC");
  auto& p = rules["policy"];
  Value limits = Value::array();
  for (int i = 0; i < HUGE_LIMITS; ++i) {
    limits.push_back({{"id", "l" + std::to_string(i)},
                      {"target", app_target("org.hostile." + std::to_string(i), hostile(i))},
                      {"dailyLimitSec", 3600 + i}});
  }
  Value schedules = Value::array();
  for (int i = 0; i < HUGE_SCHEDULES; ++i) {
    schedules.push_back({{"id", "s" + std::to_string(i)},
                         {"kind", i % 2 ? "SLEEP" : "SCHOOL"},
                         {"name", hostile(i)},
                         {"days", {1 + i % 7}},
                         {"start", "21:00"},
                         {"end", "07:00"},
                         {"enabled", true}});
  }
  p["appLimits"] = std::move(limits);
  p["schedules"] = std::move(schedules);
  p["alwaysAllowed"] = Value::array({app_target("org.t", hostile(1))});
  Agent& a = r.paired_with(rules);
  for (int i = 0; i < 40; ++i)
    a.usage.lock()->add("2025-03-09", "org.hostile." + std::to_string(i), hostile(i), 60 + static_cast<unsigned>(i));
  for (int i = 0; i < 11; ++i)
    EXPECT_TRUE(a.own.lock()->add(
        {"org.own." + std::to_string(i), hostile(i), "2025-03-09T10:00:00Z", "2025-03-09T12:00:00Z", false}, T0));
  return wexa_app::agent::view_text(a);
}

TEST(AgentViewEvent, BothRoadsGiveTheSameScriptAndThePageReadsTheView) {
  Rig small, large;
  std::string fixture = fixture_view(small);
  std::optional<Value> shared = json::parse(read_file(wexa_test::source_dir() + "/tests/fixtures/view.json"));
  ASSERT_TRUE(shared) << "tests/fixtures/view.json does not read";
  ASSERT_EQ(json::parse(fixture), shared) << "the agent's view of the fixture's state is not the shared fixture";
  std::string huge = huge_view(large);
  ASSERT_GT(huge.size(), 1'000'000u);

  for (const std::string* text : {&fixture, &huge}) {
    SCOPED_TRACE(text == &fixture ? "the shared fixture's view" : "the very large view");
    Event loose("agent", *text);
    Event canonical("agent", *text, Event::Payload::Canonical);
    const std::string* today = loose.script();
    const std::string* direct = canonical.script();
    ASSERT_TRUE(today);
    ASSERT_TRUE(direct);
    EXPECT_EQ(first_difference(*today, *direct), "");
    expect_page_reads_the_value(*direct, *text);
  }

  // Every hostile name reaches the page as the name it is (invalid bytes as U+FFFD).
  Page page;
  Event canonical("agent", huge, Event::Payload::Canonical);
  ASSERT_EQ(page.run(*canonical.script()), "true");
  for (int i = 0; i < static_cast<int>(hostile_names().size()); ++i) {
    SCOPED_TRACE(i);
    page.set("name", json::valid_utf8(hostile(i)));
    std::string at = std::to_string(i);
    EXPECT_EQ(page.run("heard.detail.payload.rules.limits[" + at + "].label === name"), "true");
    EXPECT_EQ(page.run("heard.detail.payload.rules.schedules[" + at + "].name === name"), "true");
    EXPECT_EQ(page.run("heard.detail.payload.own.some(function (b) { return b.label === name; })"), "true");
    EXPECT_EQ(page.run("heard.detail.payload.today.apps.some(function (a) { return a.label === name; })"), "true");
  }
  EXPECT_EQ(page.run("heard.detail.payload.rules.limits.length"), std::to_string(HUGE_LIMITS));
  EXPECT_EQ(page.run("typeof globalThis.pwned"), "undefined");
}

// Canonical payloads that are one JSON value go through as they stand; all others reach no
// page, as the loose road refuses them too (json::parse is the oracle).
TEST(AgentViewEvent, ACanonicalPayloadThatIsNotOneJsonValueReachesNoPage) {
  std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  std::string too_deep = std::string(129, '[') + std::string(129, ']');
  struct Case {
    std::string text;
    bool heard;
  };
  const std::vector<Case> cases{
      {"{}", true},
      {"[]", true},
      {R"( { "z" : [ true , false, null ], "a" : -0.5e+3, "b": 0, "c": -0, "d": 1E5 } )", true},
      {"\"\xE2\x80\xA8\xE2\x80\xA9 </script> \\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u00e9 \\ud83d\\ude00\"", true},
      {R"({"__proto__x":{"a":[1,{"b":"c"}]}})", true},
      {deep_ok, true},
      {"", false},
      {" ", false},
      {R"({"broken":)", false},
      {"1}}));globalThis.pwned=1;((", false},
      {R"({"a":"x"}}));globalThis.pwned=1;//)", false},
      {R"("a"+(globalThis.pwned=1))", false},
      {R"({"a":1}/*)", false},
      {"/**/1", false},
      {"[1,]", false},
      {R"({"a":1,})", false},
      {"{a:1}", false},
      {R"({"a" 1})", false},
      {"[1 2]", false},
      {"'x'", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"+1", false},
      {"1e", false},
      {"NaN", false},
      {"Infinity", false},
      {"tru", false},
      {"nul", false},
      {"\"\x01\"", false},
      {"\"raw\nline\"", false},
      {"\"\xFF\"", false},
      {"\"\xED\xA0\x80\"", false},
      {R"("\ud800")", false},
      {R"("\udc00")", false},
      {R"("\ud800\u0041")", false},
      {R"("\x41")", false},
      {R"("\u12")", false},
      {"\"unterminated", false},
      {"\"\\", false},
      {"{} {}", false},
      {"{}x", false},
      {"\xEF\xBB\xBF{}", false},
      {std::string("{}\0", 3), false},
      {std::string("\"a\0\"", 4), false},
      {too_deep, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text);
    Event canonical("agent", c.text, Event::Payload::Canonical);
    Event loose("agent", c.text);
    const std::string* script = canonical.script();
    EXPECT_EQ(script != nullptr, c.heard);
    EXPECT_EQ(script != nullptr, loose.script() != nullptr) << "the loose road decides otherwise";
    if (script) expect_page_reads_the_value(*script, c.text);
  }
}

}  // namespace
}  // namespace wexa_platform::shell
