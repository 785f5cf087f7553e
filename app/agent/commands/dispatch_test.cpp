// The dispatcher with recording bodies: which calls reach which body with which arguments,
// and the exact answer or refusal of every other call.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app/agent/commands/dispatch.hpp"
#include "app/shell/bridge.hpp"
#include "app/updater/component.hpp"
#include "tests/support/files.hpp"
#include "app/diag/diag.hpp"
#include "app/engine/engine.hpp"

namespace wexa_app::commands {
namespace {

namespace json = wexa_core::json;

// Every body records its name and arguments and answers {"view": <name>}.
struct Recorder {
  std::mutex mu;
  std::vector<Value> calls;
  std::thread::id last_thread;

  void note(std::string name, Value args) {
    std::lock_guard lock(mu);
    calls.push_back(Value{{"body", std::move(name)}, {"args", std::move(args)}});
    last_thread = std::this_thread::get_id();
  }
  std::vector<Value> taken() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

Value view(std::string_view name) { return Value{{"view", name}}; }

template <class T>
Value opt(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

Value rect_value(const Rect& r) { return Value::array({r.x, r.y, r.width, r.height}); }

Bodies recording(Recorder& r) {
  Bodies b;
  b.agent_state = [&] { r.note("agent_state", nullptr); return view("agent_state"); };
  b.agent_history = [&] { r.note("agent_history", nullptr); return view("agent_history"); };
  b.agent_sync = [&]() -> Long { r.note("agent_sync", nullptr); return view("agent_sync"); };
  b.agent_self_test = [&]() -> Long { r.note("agent_self_test", nullptr); return view("agent_self_test"); };
  b.agent_login_item = [&]() -> Long { r.note("agent_login_item", nullptr); return view("agent_login_item"); };
  b.agent_game = [&](std::string action, std::string id) -> Long {
    r.note("agent_game", {action, id});
    return view("agent_game");
  };
  b.agent_cancel = [&](std::string id) -> Long { r.note("agent_cancel", {id}); return view("agent_cancel"); };
  b.agent_request = [&](std::uint32_t minutes, std::optional<std::string> reason) -> Long {
    r.note("agent_request", {minutes, opt(reason)});
    return view("agent_request");
  };
  b.agent_pair = [&](std::string code, std::string token) -> Long {
    r.note("agent_pair", {code, token});
    return view("agent_pair");
  };
  b.agent_own_add = [&](std::string id, std::string label, std::optional<std::uint32_t> minutes,
                        bool locked) -> Reply {
    r.note("agent_own_add", {id, label, opt(minutes), locked});
    return view("agent_own_add");
  };
  b.agent_own_remove = [&](std::string id) -> Reply { r.note("agent_own_remove", {id}); return view("agent_own_remove"); };
  b.agent_rules_here = [&](bool on) -> Reply { r.note("agent_rules_here", {on}); return view("agent_rules_here"); };
  b.agent_app_icon = [&](std::string id) -> std::optional<std::string> {
    r.note("agent_app_icon", {id});
    if (id == "none") return std::nullopt;
    return "data:image/png;base64,AA==";
  };
  b.connect_hello = [&](std::string language, std::string zone,
                        std::optional<std::uint64_t> break_min) -> std::expected<void, std::string> {
    r.note("connect_hello", {language, zone, opt(break_min)});
    return {};
  };
  b.open_location_settings = [&] { r.note("open_location_settings", nullptr); };
  b.block_close = [&] { r.note("block_close", nullptr); };
  b.captcha_open = [&](std::string url, std::optional<Rect> slot) -> std::expected<void, std::string> {
    r.note("captcha_open", {url, slot ? rect_value(*slot) : Value(nullptr)});
    return {};
  };
  b.captcha_place = [&](Rect slot, bool visible) { r.note("captcha_place", {rect_value(slot), visible}); };
  b.captcha_close = [&] { r.note("captcha_close", nullptr); };
  b.diagnostics_log = [&](std::string level, std::string message) {
    r.note("diagnostics_log", {level, message});
  };
  b.diagnostics_report = [&](std::string kind, std::string message, std::optional<std::string> stack,
                             bool critical) {
    r.note("diagnostics_report", {kind, message, opt(stack), critical});
  };
  b.diagnostics_set = [&](bool enabled) { r.note("diagnostics_set", {enabled}); };
  b.hide_main = [&] { r.note("hide_main", nullptr); };
  b.unblock = [&] { r.note("unblock", nullptr); };
  return b;
}

// One call: the arguments as JSON text ("" for bytes that are not JSON), and what must come
// of it: the body reached with these arguments (null: no body) and the exact answer.
struct Case {
  std::string name;
  std::string args;
  Value body;        // [name, args] or null
  bool ok;
  Value answer;      // the resolved value, or the rejection (a JSON string)
};

std::string refusal(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(why);
}

void run_cases(const std::vector<Case>& cases) {
  Recorder r;
  Dispatcher d(recording(r));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    Call call;
    call.window = "main";
    call.name = c.name;
    if (c.args.empty()) {
      call.raw = true;
    } else {
      auto parsed = json::parse(c.args);
      ASSERT_TRUE(parsed) << c.args;
      call.args = *parsed;
    }
    auto answer = d.call(call);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->value, c.answer) << json::dump(answer->value);
    auto calls = r.taken();
    if (c.body.is_null()) {
      EXPECT_TRUE(calls.empty()) << json::dump(calls);
    } else {
      ASSERT_EQ(calls.size(), 1u) << json::dump(calls);
      EXPECT_EQ(calls[0]["body"], c.body[0]);
      EXPECT_EQ(calls[0]["args"], c.body[1]) << json::dump(calls[0]);
    }
  }
}

const std::string kU32 = "expected a whole number from 0 to 4294967295, got ";
const std::string kU64 = "expected a whole number from 0 to 18446744073709551615, got ";

TEST(Dispatch, NamesOutsideTheTableAreNotHandled) {
  Recorder r;
  Dispatcher d(recording(r));
  for (std::string name : std::vector<std::string>{"agent_State", "AGENT_STATE", "agent_state ", " agent_state", "agent_stat",
                           "agent_state\n", "", std::string("agent_pair\0", 11)}) {
    bool answered = false;
    EXPECT_FALSE(d.invoke(Call{"main", name, Value::object()}, [&](Answer) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_TRUE(r.taken().empty());
  EXPECT_EQ(command_names().size(), 23u);
  for (auto name : command_names()) {
    EXPECT_TRUE(runs(name).has_value()) << name;
  }
}

TEST(Dispatch, HowEachCommandRuns) {
  const std::map<std::string, Runs> expected = {
      {"agent_sync", Runs::Runner}, {"agent_self_test", Runs::Runner}, {"agent_login_item", Runs::Runner},
      {"agent_game", Runs::Runner}, {"agent_cancel", Runs::Runner},   {"agent_request", Runs::Runner},
      {"agent_pair", Runs::Runner}, {"captcha_open", Runs::Task}};
  int inline_count = 0;
  for (auto name : command_names()) {
    auto it = expected.find(std::string(name));
    Runs want = it == expected.end() ? Runs::Inline : it->second;
    EXPECT_EQ(runs(name), want) << name;
    inline_count += want == Runs::Inline;
  }
  EXPECT_EQ(inline_count, 15);
}

TEST(Dispatch, RunnerCommandsNeverRunOnTheCallingThread) {
  Recorder r;
  Dispatcher d(recording(r));
  for (std::string name : {"agent_sync", "agent_self_test", "agent_login_item"}) {
    auto a = d.call(Call{"main", name, Value::object()});
    ASSERT_TRUE(a && a->ok);
    std::lock_guard lock(r.mu);
    EXPECT_NE(r.last_thread, std::this_thread::get_id()) << name;
  }
  auto a = d.call(Call{"main", "agent_state", Value::object()});
  ASSERT_TRUE(a && a->ok);
  std::lock_guard lock(r.mu);
  EXPECT_EQ(r.last_thread, std::this_thread::get_id());
}

TEST(Dispatch, RequestsAndTheirNumbers) {
  const std::string c = "agent_request";
  run_cases({
      {c, R"({"minutes":4294967295})", {c, {4294967295u, nullptr}}, true, view(c)},
      {c, R"({"minutes":30,"reason":null})", {c, {30, nullptr}}, true, view(c)},
      {c, R"({"minutes":0,"reason":"bitte"})", {c, {0, "bitte"}}, true, view(c)},
      {c, R"({"minutes":30,"reason":"x","extra":1})", {c, {30, "x"}}, true, view(c)},
      {c, R"({"minutes":4294967296})", nullptr, false, refusal("minutes", c, kU32 + "an integer 4294967296")},
      {c, R"({"minutes":-1})", nullptr, false, refusal("minutes", c, kU32 + "an integer -1")},
      {c, R"({"minutes":30.5})", nullptr, false, refusal("minutes", c, kU32 + "a floating point number 30.5")},
      {c, R"({"minutes":30.0})", nullptr, false, refusal("minutes", c, kU32 + "a floating point number 30.0")},
      {c, R"({"minutes":3e1})", nullptr, false, refusal("minutes", c, kU32 + "a floating point number 30.0")},
      {c, R"({"minutes":"30"})", nullptr, false, refusal("minutes", c, kU32 + "a string")},
      {c, R"({"minutes":null})", nullptr, false, refusal("minutes", c, kU32 + "null")},
      {c, R"({"minutes":true})", nullptr, false, refusal("minutes", c, kU32 + "a boolean")},
      {c, R"({"Minutes":30})", nullptr, false, refusal("minutes", c, "missing required key")},
      {c, R"({"minutes":30,"reason":5})", nullptr, false, refusal("reason", c, "expected a string, got an integer")},
      {c, R"([30,"x"])", nullptr, false, refusal("minutes", c, "missing required key")},
      {c, "", nullptr, false, refusal("minutes", c, "the arguments are not JSON")},
      {"agent_cancel", R"({"id":"r1"})", {"agent_cancel", {"r1"}}, true, view("agent_cancel")},
      {"agent_cancel", R"({"id":7})", nullptr, false, refusal("id", "agent_cancel", "expected a string, got an integer")},
      {"agent_cancel", R"({})", nullptr, false, refusal("id", "agent_cancel", "missing required key")},
  });
}

TEST(Dispatch, PairingAndGame) {
  const std::string p = "agent_pair";
  const std::string g = "agent_game";
  run_cases({
      {p, R"({"code":" ab-cd efgh ","captchaToken":"t"})", {p, {" ab-cd efgh ", "t"}}, true, view(p)},
      {p, R"({"code":"ABCDEFGH"})", nullptr, false, refusal("captchaToken", p, "missing required key")},
      {p, R"({"captchaToken":"t"})", nullptr, false, refusal("code", p, "missing required key")},
      {p, R"({"code":"ABCDEFGH","captcha_token":"t"})", nullptr, false, refusal("captchaToken", p, "missing required key")},
      {p, R"({"code":12345678,"captchaToken":"t"})", nullptr, false, refusal("code", p, "expected a string, got an integer")},
      {g, R"({"action":"done","id":"t1"})", {g, {"done", "t1"}}, true, view(g)},
      {g, R"({"id":"t1"})", nullptr, false, refusal("action", g, "missing required key")},
      {g, R"({"action":"done","id":null})", nullptr, false, refusal("id", g, "expected a string, got null")},
      {"agent_sync", R"(null)", {"agent_sync", nullptr}, true, view("agent_sync")},
      {"agent_sync", "", {"agent_sync", nullptr}, true, view("agent_sync")},
      {"agent_login_item", R"([])", {"agent_login_item", nullptr}, true, view("agent_login_item")},
      {"agent_self_test", R"({"x":1})", {"agent_self_test", nullptr}, true, view("agent_self_test")},
  });
}

TEST(Dispatch, OwnBlocksAndRulesHere) {
  const std::string a = "agent_own_add";
  run_cases({
      {a, R"({"id":"org.gnome.Chess","label":"Chess","minutes":60,"locked":true})",
       {a, {"org.gnome.Chess", "Chess", 60, true}}, true, view(a)},
      {a, R"({"id":"*","label":"x","locked":false})", {a, {"*", "x", nullptr, false}}, true, view(a)},
      {a, R"({"id":"*","label":"x","minutes":null,"locked":false})", {a, {"*", "x", nullptr, false}}, true, view(a)},
      {a, R"({"id":"*","label":"x","minutes":4294967295,"locked":false})", {a, {"*", "x", 4294967295u, false}}, true, view(a)},
      {a, R"({"id":"*","label":"x","minutes":60})", nullptr, false, refusal("locked", a, "missing required key")},
      {a, R"({"id":"*","label":"x","minutes":60,"locked":1})", nullptr, false, refusal("locked", a, "expected a boolean, got an integer")},
      {a, R"({"id":"*","label":"x","minutes":60,"locked":"true"})", nullptr, false, refusal("locked", a, "expected a boolean, got a string")},
      {a, R"({"minutes":60,"locked":true})", nullptr, false, refusal("id", a, "missing required key")},
      {a, R"({"id":"*","label":"x","minutes":-5,"locked":false})", nullptr, false, refusal("minutes", a, kU32 + "an integer -5")},
      {a, R"({"id":"*","label":"x","minutes":"60","locked":false})", nullptr, false, refusal("minutes", a, kU32 + "a string")},
      {"agent_own_remove", R"({"id":"*"})", {"agent_own_remove", {"*"}}, true, view("agent_own_remove")},
      {"agent_own_remove", R"({"id":["*"]})", nullptr, false, refusal("id", "agent_own_remove", "expected a string, got an array")},
      {"agent_rules_here", R"({"on":false})", {"agent_rules_here", {false}}, true, view("agent_rules_here")},
      {"agent_rules_here", R"({"on":0})", nullptr, false, refusal("on", "agent_rules_here", "expected a boolean, got an integer")},
      {"agent_rules_here", R"({"on":"false"})", nullptr, false, refusal("on", "agent_rules_here", "expected a boolean, got a string")},
  });
}

TEST(Dispatch, SmallCommands) {
  const std::string h = "connect_hello";
  run_cases({
      {"agent_state", "", {"agent_state", nullptr}, true, view("agent_state")},
      {"agent_history", R"({"a":1})", {"agent_history", nullptr}, true, view("agent_history")},
      {"agent_app_icon", R"({"id":"org.gnome.Chess"})", {"agent_app_icon", {"org.gnome.Chess"}}, true, "data:image/png;base64,AA=="},
      {"agent_app_icon", R"({"id":"none"})", {"agent_app_icon", {"none"}}, true, nullptr},
      {"agent_app_icon", R"({})", nullptr, false, refusal("id", "agent_app_icon", "missing required key")},
      {h, R"({"language":"de_DE","timeZone":"Europe/Berlin"})", {h, {"de_DE", "Europe/Berlin", nullptr}}, true, nullptr},
      {h, R"({"language":"de","timeZone":"Europe/Berlin","breakMin":0})", {h, {"de", "Europe/Berlin", 0}}, true, nullptr},
      {h, R"({"language":"de","timeZone":"Europe/Berlin","breakMin":18446744073709551615})",
       {h, {"de", "Europe/Berlin", 18446744073709551615ull}}, true, nullptr},
      {h, R"({"language":"de","timeZone":"Europe/Berlin","breakMin":-5})", nullptr, false, refusal("breakMin", h, kU64 + "an integer -5")},
      {h, R"({"language":"de","timeZone":"Europe/Berlin","breakMin":45.5})", nullptr, false, refusal("breakMin", h, kU64 + "a floating point number 45.5")},
      {h, R"({"language":"de","timeZone":"Europe/Berlin","breakMin":18446744073709551616})", nullptr, false,
       refusal("breakMin", h, kU64 + "a floating point number 1.8446744073709552e+19")},
      {h, R"({"language":"de","time_zone":"Europe/Berlin"})", nullptr, false, refusal("timeZone", h, "missing required key")},
      {"open_location_settings", "", {"open_location_settings", nullptr}, true, nullptr},
      {"block_close", R"({})", {"block_close", nullptr}, true, nullptr},
      {"app_config", "", nullptr, true, app_config()},
      {"diagnostics_log", R"({"level":"warn","message":"m"})", {"diagnostics_log", {"warn", "m"}}, true, nullptr},
      {"diagnostics_log", R"({"level":"warn"})", nullptr, false, refusal("message", "diagnostics_log", "missing required key")},
      {"diagnostics_report", R"({"kind":"k","message":"m","critical":false})", {"diagnostics_report", {"k", "m", nullptr, false}}, true, nullptr},
      {"diagnostics_report", R"({"kind":"k","message":"m","stack":"s","critical":true})", {"diagnostics_report", {"k", "m", "s", true}}, true, nullptr},
      {"diagnostics_report", R"({"kind":"k","message":"m","stack":1,"critical":true})", nullptr, false,
       refusal("stack", "diagnostics_report", "expected a string, got an integer")},
      {"diagnostics_set", R"({"enabled":true})", {"diagnostics_set", {true}}, true, nullptr},
      {"diagnostics_set", R"({"enabled":null})", nullptr, false, refusal("enabled", "diagnostics_set", "expected a boolean, got null")},
  });
}

TEST(Dispatch, ChallengeWindowCommands) {
  run_cases({
      {"captcha_open", R"({"url":"https://x/captcha"})", {"captcha_open", {"https://x/captcha", nullptr}}, true, nullptr},
      {"captcha_open", R"({"url":"u","slot":{"x":1,"y":2.5,"width":300,"height":-4}})",
       {"captcha_open", {"u", {1.0, 2.5, 300.0, -4.0}}}, true, nullptr},
      {"captcha_open", R"({"url":"u","slot":[1,2,3,4]})", {"captcha_open", {"u", {1.0, 2.0, 3.0, 4.0}}}, true, nullptr},
      {"captcha_open", R"({"url":"u","slot":[1,2,3]})", nullptr, false,
       refusal("slot", "captcha_open", "expected an array of 4 numbers")},
      {"captcha_open", R"({"url":"u","slot":{"x":1,"y":2,"width":3}})", nullptr, false,
       refusal("slot", "captcha_open", "missing field `height`")},
      {"captcha_open", R"({"url":"u","slot":{"x":"1","y":2,"width":3,"height":4}})", nullptr, false,
       refusal("slot", "captcha_open", "`x` is not a number")},
      {"captcha_open", R"({"slot":[1,2,3,4]})", nullptr, false, refusal("url", "captcha_open", "missing required key")},
      {"captcha_place", R"({"slot":[1e308,-1e308,0,0],"visible":true})",
       {"captcha_place", {{1e308, -1e308, 0.0, 0.0}, true}}, true, nullptr},
      {"captcha_place", R"({"slot":[1,2,3,4]})", nullptr, false, refusal("visible", "captcha_place", "missing required key")},
      {"captcha_place", R"({"visible":true})", nullptr, false, refusal("slot", "captcha_place", "missing required key")},
      {"captcha_close", "", {"captcha_close", nullptr}, true, nullptr},
  });
}

TEST(Dispatch, BodyRefusalsAreRejectionsWithTheirText) {
  Recorder r;
  Bodies b = recording(r);
  b.agent_own_remove = [](std::string) -> Reply {
    return std::unexpected(engine::EngineError::key_json("own.locked"));
  };
  b.connect_hello = [](std::string, std::string, std::optional<std::uint64_t>) -> std::expected<void, std::string> {
    return std::unexpected(engine::EngineError::key_json("bad.locale"));
  };
  b.captcha_open = [](std::string, std::optional<Rect>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("the challenge page is not on the service"));
  };
  Dispatcher d(std::move(b));
  auto a = d.call(Call{"main", "agent_own_remove", Value{{"id", "x"}}});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value, R"({"code":"engine","errorCode":"","key":"own.locked","message":"","retryAfter":0,"status":0})");
  a = d.call(Call{"main", "connect_hello", Value{{"language", "de"}, {"timeZone", "x y"}}});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value, R"({"code":"engine","errorCode":"","key":"bad.locale","message":"","retryAfter":0,"status":0})");
  a = d.call(Call{"main", "captcha_open", Value{{"url", "u"}}});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value, "the challenge page is not on the service");
}

TEST(Dispatch, ManyLongCallsAtOnceEachAnswerOnce) {
  Recorder r;
  Bodies b = recording(r);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  b.agent_cancel = [&](std::string id) -> Long {
    int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
    return Value(id);
  };
  std::mutex mu;
  std::map<std::string, int> answers;
  {
    Dispatcher d(std::move(b), 8);
    for (int i = 0; i < 16; ++i) {
      ASSERT_TRUE(d.invoke(Call{"main", "agent_cancel", Value{{"id", std::to_string(i)}}}, [&](Answer a) {
        std::lock_guard lock(mu);
        ++answers[a.value.get<std::string>()];
      }));
    }
  }  // the dispatcher waits for its calls
  ASSERT_EQ(answers.size(), 16u);
  for (const auto& [id, n] : answers) EXPECT_EQ(n, 1) << id;
  EXPECT_GT(most.load(), 1);  // calls overlap: one slow body does not hold up the others
  EXPECT_LE(most.load(), 8);
}

TEST(Dispatch, WindowEvents) {
  Recorder r;
  Dispatcher d(recording(r));
  EXPECT_EQ(d.on_window_event("main", WindowEvent::CloseRequested), WindowAction::PreventClose);
  EXPECT_EQ(r.taken(), (std::vector<Value>{{{"args", nullptr}, {"body", "hide_main"}}}));
  EXPECT_EQ(d.on_window_event("block", WindowEvent::CloseRequested), WindowAction::Default);
  EXPECT_EQ(d.on_window_event("captcha", WindowEvent::CloseRequested), WindowAction::Default);
  EXPECT_EQ(d.on_window_event("Main", WindowEvent::CloseRequested), WindowAction::Default);
  EXPECT_EQ(d.on_window_event("main", WindowEvent::Destroyed), WindowAction::Default);
  EXPECT_TRUE(r.taken().empty());
  EXPECT_EQ(d.on_window_event("block", WindowEvent::Destroyed), WindowAction::Default);
  EXPECT_EQ(r.taken(), (std::vector<Value>{{{"args", nullptr}, {"body", "unblock"}}}));
  EXPECT_EQ(d.on_window_event("block ", WindowEvent::Destroyed), WindowAction::Default);
  EXPECT_TRUE(r.taken().empty());
}

// Calls as a page makes them: through the shell's command bridge (permissions, then the
// program's commands) to the dispatcher, as the application wires them. Arguments that are
// no object, or no JSON at all, reach the program's commands: those without arguments
// answer, the others refuse their first argument. The shell's own plug-ins take objects only.
TEST(Dispatch, ThroughTheBridgeArgumentsThatAreNoObjectReachTheCommands) {
  Recorder r;
  Dispatcher d(recording(r));
  wexa_test::TempDir dir;
  shell::Store store(dir.path());
  shell::BridgeHooks hooks;
  hooks.commands = [&](const shell::Caller& caller, const std::string& name, const std::string& args,
                       shell::Reply reply) {
    Call call{caller.window, name, Value::object(), false};
    if (auto parsed = json::parse(args)) call.args = std::move(*parsed);
    else call.raw = true;
    bool known = d.invoke(call, [reply](Answer answer) {
      if (answer.ok) return reply(shell::Answer::value(json::dump(answer.value)));
      auto text = json::as_text(answer.value);
      reply(shell::Answer::reject(text ? std::string(*text) : json::dump(answer.value)));
    });
    if (!known) reply(shell::Answer::reject("Command " + name + " not found"));
  };
  shell::Bridge bridge(store, std::move(hooks));

  struct BridgeCase {
    std::string name;
    std::string args;
    bool ok;
    std::string answer;  // the answer's text; for a refusal, a part of it
    const char* body;    // the body reached, or none
  };
  const std::string config = json::dump(app_config());
  const BridgeCase cases[] = {
      {"agent_state", "null", true, R"({"view":"agent_state"})", "agent_state"},
      {"agent_state", "[1]", true, R"({"view":"agent_state"})", "agent_state"},
      {"agent_state", "7", true, R"({"view":"agent_state"})", "agent_state"},
      {"agent_state", "not json", true, R"({"view":"agent_state"})", "agent_state"},
      {"agent_state", "", true, R"({"view":"agent_state"})", "agent_state"},
      {"app_config", "[1]", true, config, nullptr},
      {"app_config", "null", true, config, nullptr},
      {"agent_history", "\"x\"", true, R"({"view":"agent_history"})", "agent_history"},
      {"agent_sync", "null", true, R"({"view":"agent_sync"})", "agent_sync"},
      {"open_location_settings", "[]", true, "null", "open_location_settings"},
      {"block_close", "false", true, "null", "block_close"},
      {"captcha_close", "[1]", true, "null", "captcha_close"},
      {"agent_request", "[30]", false, "`minutes`", nullptr},
      {"agent_request", "{", false, "`minutes`", nullptr},
      {"captcha_open", "null", false, "`url`", nullptr},
      {"agent_own_add", "[\"a\",\"b\",5,true]", false, "`id`", nullptr},
      {"agent_request", R"({"minutes":30})", true, R"({"view":"agent_request"})", "agent_request"},
      {"plugin:store|load", "[1]", false, "invalid args", nullptr},
      {"plugin:store|load", "null", false, "invalid args", nullptr},
  };
  shell::Caller main{"main", "main", true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    std::promise<shell::Answer> got;
    bridge.call(main, c.name, c.args, [&](shell::Answer a) { got.set_value(std::move(a)); });
    auto answer = got.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    shell::Answer a = answer.get();
    EXPECT_EQ(a.ok, c.ok) << a.text;
    if (c.ok) EXPECT_EQ(a.text, c.answer);
    else EXPECT_NE(a.text.find(c.answer), std::string::npos) << a.text;
    auto calls = r.taken();
    if (!c.body) {
      EXPECT_TRUE(calls.empty()) << json::dump(calls);
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0]["body"], c.body);
    }
  }
}

// One web domain: the site that app_config reports is the one the URL opener allows and the
// one the update manifest is fetched from.
TEST(Dispatch, TheWebSiteTheOpenerAndTheUpdatesShareOneDomain) {
  std::string site = app_config()["websiteUrl"].get<std::string>();
  ASSERT_TRUE(site.starts_with("https://"));
  EXPECT_EQ(site.substr(8), shell::web_domain());
  EXPECT_TRUE(shell::may_open(site + "/", shell::web_domain()));
  EXPECT_EQ(updater::build_settings().endpoints,
            (std::vector<std::string>{site + "/updates/desktop/latest.json"}));
  EXPECT_EQ(updater::config_object()["endpoints"], Value::array({site + "/updates/desktop/latest.json"}));
}

TEST(Dispatch, AppConfigAndDiagnosticsSwitches) {
  Value config = app_config();
  EXPECT_EQ(json::dump(config),
            std::string(R"({"build":"14","diagnostics":true,"engineUrl":")") + std::string(engine::service_url()) +
                R"(","platform":"macos","version":"1.0.0","websiteUrl":"https://wexa.tarnilo.app"})");
  EXPECT_FALSE(std::string(engine::service_url()).ends_with("/"));
  EXPECT_EQ(app_config(), config);

  EXPECT_TRUE(diag::ENABLED.load());
  EXPECT_FALSE(diag::DECIDED.load());
  diagnostics_set(true);
  EXPECT_TRUE(diag::ENABLED.load());
  EXPECT_TRUE(diag::DECIDED.load());
  diagnostics_set(false);
  EXPECT_FALSE(diag::ENABLED.load());
  EXPECT_TRUE(diag::DECIDED.load());
}

}  // namespace
}  // namespace wexa_app::commands
