// The commands as a page calls them: one table of call -> answer rows, each sent as a page of
// the embedded front end sends it, through the command bridge (the permissions, the arguments
// read once) and the dispatcher to the real agent on fakes. Besides the answer, each row says
// what the fakes saw of the call, so that the arguments are seen to reach the body as read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/agent/commands/bodies.hpp"
#include "app/agent/commands/dispatch.hpp"
#include "app/agent/commands/page_test.hpp"
#include "app/agent/history.hpp"
#include "app/agent/testing/rig.hpp"
#include "app/agent/view.hpp"
#include "app/diag/diag.hpp"
#include "app/engine/engine.hpp"
#include "app/updater/component.hpp"
#include "tests/support/files.hpp"
#include "tests/support/slowdown.hpp"

namespace wexa_app::commands {
namespace {

namespace json = wexa_core::json;
using agent::testing::Rig;

// One record of what a fake saw: a JSON array of these values.
template <class... T>
Value rec(T&&... parts) {
  // Each part turns into one element, so rec("login", true) is ["login",true] and a nullptr
  // becomes a null element. A row's expected record and a fake's own record are built here alike,
  // which lets starts() compare them element by element.
  return Value::array({Value(std::forward<T>(parts))...});
}
// The first records a row expects.
Value first(std::initializer_list<Value> records) {
  // Begins as an explicit array, because run_rows tells null from an array: null demands that
  // nothing was seen, while an array is matched as a prefix.
  Value out = Value::array();
  for (const auto& r : records) out.push_back(r);
  return out;
}

// The answer of a row whose answer is the agent's view text after the call.
const std::string kView = "<the view>";
// The answer of a row whose answer is the agent's history.
const std::string kHistory = "<the history>";

// A program in PATH that stands in for the desktop's settings: it writes its arguments to a
// file beside itself, so that nothing real opens.
struct Settings {
  // Declared before path, so the directory is created before PATH names it and is removed only
  // after the override is gone.
  wexa_test::TempDir dir;
  // Missing until the script has begun to write, so a reader has to check that it exists first.
  std::filesystem::path said() const { return dir.path() / "said"; }
  // Optional because PATH is replaced only at the end of the constructor, once the program is
  // written and executable.
  std::optional<wexa_test::EnvVar> path;
  Settings() {
    auto program = dir.path() / "gnome-control-center";
    wexa_test::put(program, "#!/bin/sh\necho \"$@\" > \"${0%/*}/said\"\n");
    ::chmod(program.c_str(), 0755);
    // PATH then holds this one directory, so a lookup by name cannot reach the desktop's real
    // program. The script itself needs nothing from PATH: its interpreter is named absolutely and
    // echo is built into the shell.
    path.emplace("PATH", dir.path().c_str());
  }
};

// The diagnostics switches are the process's own: a test that moves them puts them back as it
// found them, so that every test (and the next round of a repeated run) finds them as the
// program starts with them.
struct KeepSwitches {
  // Read at construction, so the object has to exist before the test's first store to either
  // switch.
  const bool enabled = diag::ENABLED.load(), decided = diag::DECIDED.load();
  ~KeepSwitches() {
    // As a destructor this also runs when an ASSERT leaves the test early.
    diag::ENABLED.store(enabled);
    diag::DECIDED.store(decided);
  }
};

// The rig's agent, paired, behind a page; the desktop's operations record what they are
// asked, and so do the agent's icon and self-test ports.
struct OnAgent {
  // Declared before page and so destroyed after it: the context's lambdas inside the page reach
  // into the rig until the dispatcher has waited for its calls.
  Rig rig;
  std::unique_ptr<testing::Page> page;
  // Guards noted and last_thread, which pool threads write while the test's thread reads them. The
  // remembered values below belong to the test's thread alone and need no lock.
  std::mutex mu;
  std::vector<Value> noted;  // what the context's and the ports' fakes were asked
  // The thread of the latest note, which shows whether a body ran on the caller's thread or on the
  // pool.
  std::thread::id last_thread;
  // This and the three values below hold what seen() last reported; it records a value again only
  // when it differs from the one kept here.
  std::string language;
  std::uint64_t break_min = 0;
  bool enabled = false, decided = false;

  // Runs on whichever thread the body runs on, so the record and its thread are stored under one
  // lock and belong together.
  void note(Value what) {
    std::lock_guard lock(mu);
    noted.push_back(std::move(what));
    last_thread = std::this_thread::get_id();
  }

  explicit OnAgent(std::size_t threads = 4) {
    // The clock stands still at a known second, set before the agent is made, so that times
    // derived from it can be compared exactly: a block of 60 minutes set now ends at 06:46:40Z.
    rig.f.clock->set_wall(wexa_core::time::Instant{1'765'000'000, 0});  // 2025-12-06T05:46:40Z
    rig.make();
    rig.f.service.set_paired(true);
    // One id has an icon and every other has none, so both answers of agent_app_icon can be
    // provoked. The note comes before the choice, so a miss is recorded too. The five bytes appear
    // in the command's answer as the base64 text iVBORwE=.
    rig.a().ports.icon = [this](std::string_view id) -> std::optional<std::vector<std::uint8_t>> {
      note(rec("icon", id));
      if (id == "org.gnome.Chess") return std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1};
      return std::nullopt;
    };
    rig.a().ports.self_test = [this]() -> std::optional<std::string> {
      note(rec("self_test"));
      return std::nullopt;
    };
    // Lets a change of the login item show up among the records, with the value it was set to.
    rig.f.login->during_set = [this](bool on) { note(rec("login", on)); };
    Context c;
    // Asks the rig on each call instead of keeping the pointer, so the commands get the agent the
    // rig holds at that moment.
    c.agent = [this] { return rig.agent.get(); };
    c.service = [this]() -> engine::Service& { return rig.f.service; };
    // An absent slot is recorded as null and a given one as an array of four numbers, so a row can
    // tell the two apart.
    c.captcha_open = [this](std::string url, std::optional<Slot> slot) -> std::expected<void, std::string> {
      note(rec("captcha_open", url, slot ? rect(*slot) : Value(nullptr)));
      // The one address that fails. The call is noted beforehand, so its row checks both that the
      // body ran and that this text reaches the page unchanged.
      if (url == "https://x/not-there") return std::unexpected(std::string("the challenge page is not on the service"));
      return {};
    };
    c.captcha_place = [this](Slot slot, bool visible) { note(rec("captcha_place", rect(slot), visible)); };
    c.captcha_close = [this] { note(rec("captcha_close")); };
    // Goes to the shell fake and not through note(), so it appears in seen() as
    // ["shell","hide","main"], ahead of the noted records.
    c.hide_main = [this] { rig.f.shell->hide("main"); };
    page = std::make_unique<testing::Page>(std::move(c), threads);
    // The icon rows expect the port to be asked, so no icon remembered from an earlier test in
    // this process may answer in its place.
    agent::forget_icons();
    // Discards what the setup itself caused and takes the current language, break interval and
    // switches as the baseline. Without it the first row would be charged with them.
    seen();
  }

  // The order x, y, width, height is also that of a slot sent as an array, so [1,2,3,4] comes back
  // as the same four numbers.
  static Value rect(const Slot& r) { return Value::array({r.x, r.y, r.width, r.height}); }

  // What the fakes saw since the last look, in order: the service's requests, the shell's
  // window operations (not its events), the context's and the ports' calls, and the greeting's
  // language, the break interval and the diagnostics switches when they changed.
  Value seen() {
    // The records are grouped by source, not sorted by time: requests, window operations, notes,
    // then changed values. A row has to list its expectations in this order; agent_pair, for
    // example, names the request before the login item.
    Value out = Value::array();
    for (const auto& r : rig.f.service.requests()) out.push_back(rec(r.kind, r.path, r.body));
    rig.f.service.clear();
    // An emitted event is left out, since it would otherwise make a row fail that expects nothing
    // to be seen.
    for (const auto& c : rig.f.shell->calls())
      if (c.what != "emit" && c.what != "emit_to") out.push_back(rec("shell", c.what, c.label));
    rig.f.shell->clear();
    {
      // Held just while the notes are moved out and cleared, as a pool thread may be adding one.
      std::lock_guard lock(mu);
      for (auto& n : noted) out.push_back(std::move(n));
      noted.clear();
    }
    // The assignment inside the record reports the new value and remembers it in one step. After
    // connect_hello with de_DE this yields ["language","de-DE"] once, and nothing more until the
    // language changes again.
    if (std::string now = rig.f.service.language(); now != language) out.push_back(rec("language", language = now));
    // Zero is a value like any other here: breakMin 0 differs from the baseline and is recorded as
    // ["break",0].
    if (std::uint64_t now = rig.a().break_min.load(); now != break_min) out.push_back(rec("break", break_min = now));
    bool e = diag::ENABLED.load(), d = diag::DECIDED.load();
    // A change of either switch records both, so turning diagnostics off for the first time reads
    // ["diagnostics",false,true].
    if (e != enabled || d != decided) out.push_back(rec("diagnostics", enabled = e, decided = d));
    return out;
  }
};

// One call: the name, the arguments as the page sends them, and what must come of it: the
// exact answer (kView: the view text after the call), and what the fakes saw, in order
// (null: nothing at all; an array: the first things seen, each record compared as far as the
// row spells it out).
struct Row {
  std::string name;
  // Raw text and not a parsed value, so that a row can also send an empty string, broken JSON or a
  // number too large for its type.
  std::string args;
  bool ok;
  // The whole text of the answer: JSON on success, on failure either a refusal, an error record or
  // a plain message.
  std::string answer;
  // A row that leaves this out claims that the call had no visible effect. For a refused call this
  // is how the test shows that the body did not run.
  Value seen = nullptr;
};

// The full text for an argument that could not be read. With key id, command agent_cancel and
// "missing required key" it gives the exact sentence the page receives, so a change of wording
// fails the rows.
std::string refusal(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}
// The error of a body that did run and turned the call down, as opposed to refusal(), where
// reading the arguments already failed. Minutes 0 is a valid number and ends in a record; minutes
// -1 ends in a refusal.
std::string record(std::string_view key) { return engine::EngineError::key_json(key); }

// A prefix match on two levels. The expected records must be the first ones seen, and each may
// stop early: ["call","/policy/public/1.0/mine"] matches a request whose third element is any
// body.
bool starts(const Value& actual, const Value& expected) {
  // The size is checked first, so that indexing actual below stays in range.
  if (!actual.is_array() || actual.size() < expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Value& e = expected[i];
    const Value& a = actual[i];
    // The same check one level down. An expected entry that is not an array counts as a mismatch,
    // never as a wildcard.
    if (!e.is_array() || !a.is_array() || a.size() < e.size()) return false;
    for (std::size_t k = 0; k < e.size(); ++k)
      if (a[k] != e[k]) return false;
  }
  // Further records are accepted, since a command may go on to do more than its row spells out.
  return true;
}

// The rows share one agent and run in order, so a row starts from the state its predecessors left.
// Inserting or moving a row can change what later ones see.
void run_rows(OnAgent& on, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " " + row.args);
    shell::Answer a = on.page->call(row.name, row.args);
    // EXPECT and not ASSERT: a failed row is reported with its trace and the remaining rows still
    // run.
    EXPECT_EQ(a.ok, row.ok) << a.text;
    // The view is rendered here, after the answer, and must match the text the command returned.
    // The fixed clock keeps the times in both equal.
    if (row.answer == kView)
      EXPECT_EQ(a.text, view_text(on.rig.a()));
    else if (row.answer == kHistory)
      EXPECT_EQ(a.text, json::dump(history(on.rig.a())));
    else
      EXPECT_EQ(a.text, row.answer);
    // Taken for every row, even one that expects nothing, because it also empties the fakes for
    // the next row.
    Value seen = on.seen();
    if (row.seen.is_null())
      EXPECT_TRUE(seen.empty()) << json::dump(seen);
    else
      EXPECT_TRUE(starts(seen, row.seen)) << json::dump(seen);
  }
}

// The limit is the largest unsigned 32-bit number. The rows append what was found instead, such as
// "a string".
const std::string kU32 = "expected a whole number from 0 to 4294967295, got ";
// The same for unsigned 64-bit arguments; breakMin is read this way.
const std::string kU64 = "expected a whole number from 0 to 18446744073709551615, got ";
const std::string kCreate = "/request/public/1.0/create";

// Names match exactly: case, surrounding blanks, a cut-off end or a trailing newline make a
// different name.
TEST(Commands, NamesOutsideTheTableAreNotFoundAndRunNothing) {
  OnAgent on;
  std::vector<Row> rows;
  // The explicit length 11 keeps the trailing NUL in the last name. A comparison that stopped at
  // the NUL would take it for agent_pair, and as the arguments sent are complete for pairing, a
  // request would then show up in seen().
  for (std::string name : std::vector<std::string>{"agent_State", "AGENT_STATE", "agent_state ", " agent_state",
                                                   "agent_stat", "agent_state\n", "", std::string("agent_pair\0", 11)})
    rows.push_back({name, R"({"code":"ABCD2345","captchaToken":"t"})", false, "Command " + name + " not found"});
  run_rows(on, rows);
  EXPECT_EQ(command_names().size(), 23u);
  for (auto name : command_names()) EXPECT_TRUE(runs(name).has_value()) << name;
}

TEST(Commands, HowEachCommandRuns) {
  // Lists just the commands that leave the calling thread; a name not found here is expected to be
  // inline.
  const std::map<std::string, Runs> expected = {{"agent_sync", Runs::Runner},       {"agent_self_test", Runs::Runner},
                                                {"agent_login_item", Runs::Runner}, {"agent_game", Runs::Runner},
                                                {"agent_cancel", Runs::Runner},     {"agent_request", Runs::Runner},
                                                {"agent_pair", Runs::Runner},       {"captcha_open", Runs::Task}};
  int inline_count = 0;
  for (auto name : command_names()) {
    auto it = expected.find(std::string(name));
    Runs want = it == expected.end() ? Runs::Inline : it->second;
    EXPECT_EQ(runs(name), want) << name;
    inline_count += want == Runs::Inline;
  }
  // Follows from 23 names less seven runner commands and one task. It also catches a misspelt name
  // in the map: that entry would match nothing and the count would rise to 16.
  EXPECT_EQ(inline_count, 15);
}

TEST(Commands, RunnerCommandsNeverRunOnTheCallingThread) {
  OnAgent on;
  // agent_sync calls none of the noting ports, so its requests to the service are noted to learn
  // which thread made them.
  on.rig.f.service.during = [&](const engine::ScriptedService::Request&) { on.note(rec("service")); };
  on.rig.paired_with(agent::testing::mine_json());
  for (std::string name : {"agent_sync", "agent_self_test", "agent_login_item"}) {
    shell::Answer a = on.page->call(name);
    ASSERT_TRUE(a.ok) << name << " " << a.text;
    std::lock_guard lock(on.mu);
    // Without a new note last_thread would still hold the previous command's thread and the
    // comparison would prove nothing. Hence the assertion here and the clearing at the end of the
    // round.
    ASSERT_FALSE(on.noted.empty()) << name;
    EXPECT_NE(on.last_thread, std::this_thread::get_id()) << name;
    on.noted.clear();
  }
  // An inline one runs on the thread that delivers the call.
  ASSERT_TRUE(on.page->call("captcha_place", R"({"slot":[1,2,3,4],"visible":true})").ok);
  std::lock_guard lock(on.mu);
  EXPECT_EQ(on.last_thread, std::this_thread::get_id());
}

TEST(Commands, RequestsAndTheirNumbers) {
  OnAgent on;
  const std::string c = "agent_request";
  // Two limits meet here. 4294967295 fits the argument type and is turned down by the body, while
  // 4294967296 is refused on reading. The JSON notation counts too: 30.0 and 3e1 are floating
  // point and refused although whole. Arrays are not matched by position, so [30] lacks minutes;
  // unknown keys are ignored.
  run_rows(
      on,
      {
          {c, R"({"minutes":4294967295})", false, record("request.minutes.invalid")},
          {c, R"({"minutes":30,"reason":null})", true, kView,
           first({rec("call", kCreate, Value{{"minutes", 30}, {"reason", nullptr}})})},
          {c, R"({"minutes":0,"reason":"bitte"})", false, record("request.minutes.invalid")},
          {c, R"({"minutes":30,"reason":"bitte"})", true, kView,
           first({rec("call", kCreate, Value{{"minutes", 30}, {"reason", "bitte"}})})},
          {c, R"({"minutes":30,"reason":"x","extra":1})", true, kView,
           first({rec("call", kCreate, Value{{"minutes", 30}, {"reason", "x"}})})},
          {c, R"({"minutes":4294967296})", false, refusal("minutes", c, kU32 + "an integer 4294967296")},
          {c, R"({"minutes":-1})", false, refusal("minutes", c, kU32 + "an integer -1")},
          {c, R"({"minutes":30.5})", false, refusal("minutes", c, kU32 + "a floating point number 30.5")},
          {c, R"({"minutes":30.0})", false, refusal("minutes", c, kU32 + "a floating point number 30.0")},
          {c, R"({"minutes":3e1})", false, refusal("minutes", c, kU32 + "a floating point number 30.0")},
          {c, R"({"minutes":"30"})", false, refusal("minutes", c, kU32 + "a string")},
          {c, R"({"minutes":null})", false, refusal("minutes", c, kU32 + "null")},
          {c, R"({"minutes":true})", false, refusal("minutes", c, kU32 + "a boolean")},
          {c, R"({"Minutes":30})", false, refusal("minutes", c, "missing required key")},
          {c, R"({"minutes":30,"reason":5})", false, refusal("reason", c, "expected a string, got an integer")},
          {c, R"([30,"x"])", false, refusal("minutes", c, "missing required key")},
          {c, R"([30])", false, refusal("minutes", c, "missing required key")},
          {c, "not json", false, refusal("minutes", c, "the arguments are not JSON")},
          {c, "{", false, refusal("minutes", c, "the arguments are not JSON")},
          {"agent_cancel", R"({"id":"r1"})", true, kView,
           first({rec("call", "/request/public/1.0/cancel", Value{{"id", "r1"}})})},
          {"agent_cancel", R"({"id":7})", false, refusal("id", "agent_cancel", "expected a string, got an integer")},
          {"agent_cancel", R"({})", false, refusal("id", "agent_cancel", "missing required key")},
      });
}

TEST(Commands, PairingGameSyncSelfTestLoginItem) {
  OnAgent on;
  const std::string p = "agent_pair";
  const std::string g = "agent_game";
  // The code reaches the service in capitals without blanks or hyphen: " ab-cd efgh " is sent as
  // ABCDEFGH. Keys are exact, so captcha_token does not stand in for captchaToken. The game's id
  // travels as taskId. Commands without arguments accept any text, even broken JSON, because no
  // key of theirs is looked up.
  run_rows(
      on,
      {
          {p, R"({"code":" ab-cd efgh ","captchaToken":"t"})", true, kView,
           first({rec("pair", "/pairing/public/1.0/redeem", Value{{"captchaToken", "t"}, {"code", "ABCDEFGH"}}),
                  rec("login", true)})},
          {p, R"({"code":"ABCDEFGH"})", false, refusal("captchaToken", p, "missing required key")},
          {p, R"({"captchaToken":"t"})", false, refusal("code", p, "missing required key")},
          {p, R"({"code":"ABCDEFGH","captcha_token":"t"})", false, refusal("captchaToken", p, "missing required key")},
          {p, R"({"code":12345678,"captchaToken":"t"})", false,
           refusal("code", p, "expected a string, got an integer")},
          {g, R"({"action":"done","id":"t1"})", true, kView,
           first({rec("call", "/task/public/1.0/done", Value{{"taskId", "t1"}})})},
          {g, R"({"id":"t1"})", false, refusal("action", g, "missing required key")},
          {g, R"({"action":"done","id":null})", false, refusal("id", g, "expected a string, got null")},
          {"agent_sync", R"(null)", true, kView, first({rec("call", "/policy/public/1.0/mine")})},
          {"agent_sync", "", true, kView, first({rec("call", "/policy/public/1.0/mine")})},
          {"agent_sync", "not json", true, kView, first({rec("call", "/policy/public/1.0/mine")})},
          {"agent_login_item", R"([])", true, kView, first({rec("login", true)})},
          {"agent_self_test", R"({"x":1})", true, kView, first({rec("self_test")})},
      });
}

TEST(Commands, OwnBlocksAndRulesHere) {
  OnAgent on;
  const std::string a = "agent_own_add";
  // What the view shows of a block afterwards is the test of the arguments: it goes into the
  // last column as the view's "own" member.
  const std::string since = "2025-12-06T05:46:40Z";
  // Reads the view anew on each call, so it shows the blocks after the latest row.
  auto own = [&] { return view(on.rig.a())["own"]; };
  struct OwnRow {
    Row row;
    Value own;  // the view's "own" after the call
  };
  const Value chess = {{"id", "org.gnome.Chess"},
                       {"label", "Chess"},
                       {"locked", true},
                       {"since", since},
                       {"until", "2025-12-06T06:46:40Z"}};
  // The rows send the label "x" for the id "*", yet the view shows "*". Without minutes, or with
  // null, the block has no end.
  const Value every = {{"id", "*"}, {"label", "*"}, {"locked", false}, {"since", since}, {"until", nullptr}};
  // 1440 minutes are one day, so the end is the same time on the next date.
  const Value day = {
      {"id", "*"}, {"label", "*"}, {"locked", false}, {"since", since}, {"until", "2025-12-07T05:46:40Z"}};
  // Each row builds on the one before. Adding "*" again replaces its block and does not add a
  // second, so its end moves from none to the next day and back to none. A refused row must leave
  // the list as it was, which is why it repeats the previous value.
  const OwnRow rows[] = {
      {{a, R"({"id":"org.gnome.Chess","label":"Chess","minutes":60,"locked":true})", true, kView}, {chess}},
      {{a, R"({"id":"*","label":"x","locked":false})", true, kView}, {chess, every}},
      {{a, R"({"id":"*","label":"x","minutes":1440,"locked":false})", true, kView}, {chess, day}},
      {{a, R"({"id":"*","label":"x","minutes":null,"locked":false})", true, kView}, {chess, every}},
      {{a, R"({"id":"*","label":"x","minutes":4294967295,"locked":false})", false, record("own.minutes.invalid")},
       {chess, every}},
      {{a, R"({"id":"*","label":"x","minutes":60})", false, refusal("locked", a, "missing required key")},
       {chess, every}},
      {{a, R"({"id":"*","label":"x","minutes":60,"locked":1})", false,
        refusal("locked", a, "expected a boolean, got an integer")},
       {chess, every}},
      {{a, R"({"id":"*","label":"x","minutes":60,"locked":"true"})", false,
        refusal("locked", a, "expected a boolean, got a string")},
       {chess, every}},
      {{a, R"({"minutes":60,"locked":true})", false, refusal("id", a, "missing required key")}, {chess, every}},
      {{a, R"({"id":"*","label":"x","minutes":-5,"locked":false})", false,
        refusal("minutes", a, kU32 + "an integer -5")},
       {chess, every}},
      {{a, R"({"id":"*","label":"x","minutes":"60","locked":false})", false, refusal("minutes", a, kU32 + "a string")},
       {chess, every}},
      {{a, R"(["a","b",5,true])", false, refusal("id", a, "missing required key")}, {chess, every}},
      {{"agent_own_remove", R"({"id":"*"})", true, kView}, {chess}},
      {{"agent_own_remove", R"({"id":["*"]})", false,
        refusal("id", "agent_own_remove", "expected a string, got an array")},
       {chess}},
      // A locked block refuses with the record of its own key.
      {{"agent_own_remove", R"({"id":"org.gnome.Chess"})", false, record("own.locked")}, {chess}},
  };
  for (const auto& r : rows) {
    // One row at a time, so that the list of blocks can be checked after every call and not just
    // at the end.
    run_rows(on, {r.row});
    EXPECT_EQ(own(), r.own) << r.row.name << " " << r.row.args;
  }

  const std::string h = "agent_rules_here";
  run_rows(on, {{h, R"({"on":false})", false, record("rules.here.invalid")}});  // not the owner's computer
  Value self = agent::testing::mine_json();
  self["kind"] = "SELF";
  // Swaps in a policy of kind SELF, under which the rows below may switch the rules. The lock
  // lives until the end of this statement, so the commands can take it again afterwards.
  on.rig.a().state.lock()->mine = agent::testing::mine_of(self).for_this_device();
  run_rows(on, {
                   {h, R"({"on":false})", true, kView},
                   {h, R"({"on":0})", false, refusal("on", h, "expected a boolean, got an integer")},
                   {h, R"({"on":"false"})", false, refusal("on", h, "expected a boolean, got a string")},
               });
  // Still true after the two refused rows: a value of the wrong type did not change the setting.
  EXPECT_EQ(view(on.rig.a())["rulesOff"], true);
  run_rows(on, {{h, R"({"on":true})", true, kView}});
  EXPECT_EQ(view(on.rig.a())["rulesOff"], false);
}

TEST(Commands, SmallCommands) {
  Settings settings;
  OnAgent on;
  const std::string h = "connect_hello";
  const std::string config = json::dump(app_config());
  // The switches as at the program's start.
  KeepSwitches keep;
  diag::ENABLED.store(true);
  diag::DECIDED.store(false);
  // Absorbs the two stores above; otherwise the first agent_state row, which expects nothing,
  // could see a diagnostics record.
  on.seen();
  // The language is normalised, de_DE to de-DE. A bad locale changes nothing, not even a break
  // interval that was itself readable: the row with fr and the largest 64-bit number expects no
  // record. One more than that number no longer fits an integer, is read as floating point and
  // refused. diagnostics_set appears twice because the second call flips the switch back.
  run_rows(on, {
                   {"agent_state", "", true, kView},
                   {"agent_state", "null", true, kView},
                   {"agent_state", "[1]", true, kView},
                   {"agent_state", "7", true, kView},
                   {"agent_state", "not json", true, kView},
                   {"agent_history", R"({"a":1})", true, kHistory},
                   {"agent_history", "\"x\"", true, kHistory},
                   {"agent_app_icon", R"({"id":"org.gnome.Chess"})", true, R"("data:image/png;base64,iVBORwE=")",
                    first({rec("icon", "org.gnome.Chess")})},
                   {"agent_app_icon", R"({"id":"none"})", true, "null", first({rec("icon", "none")})},
                   {"agent_app_icon", R"({})", false, refusal("id", "agent_app_icon", "missing required key")},
                   {h, R"({"language":"de_DE","timeZone":"Europe/Berlin"})", true, "null",
                    first({rec("language", "de-DE")})},
                   {h, R"({"language":"de","timeZone":"Europe/Berlin","breakMin":0})", true, "null",
                    first({rec("language", "de"), rec("break", 0)})},
                   {h, R"({"language":"fr","timeZone":"Europe/Berlin","breakMin":18446744073709551615})", false,
                    record("bad.locale")},
                   {h, R"({"language":"de","timeZone":"x y"})", false, record("bad.locale")},
                   {h, R"({"language":"de","timeZone":"Europe/Berlin","breakMin":-5})", false,
                    refusal("breakMin", h, kU64 + "an integer -5")},
                   {h, R"({"language":"de","timeZone":"Europe/Berlin","breakMin":45.5})", false,
                    refusal("breakMin", h, kU64 + "a floating point number 45.5")},
                   {h, R"({"language":"de","timeZone":"Europe/Berlin","breakMin":18446744073709551616})", false,
                    refusal("breakMin", h, kU64 + "a floating point number 1.8446744073709552e+19")},
                   {h, R"({"language":"de","time_zone":"Europe/Berlin"})", false,
                    refusal("timeZone", h, "missing required key")},
                   {"block_close", R"({})", true, "null", first({rec("shell", "close", "block")})},
                   {"block_close", "false", true, "null", first({rec("shell", "close", "block")})},
                   {"app_config", "", true, config},
                   {"app_config", "[1]", true, config},
                   {"app_config", "null", true, config},
                   {"diagnostics_log", R"({"level":"warn","message":"m"})", true, "null"},
                   {"diagnostics_log", R"({"level":"warn"})", false,
                    refusal("message", "diagnostics_log", "missing required key")},
                   {"diagnostics_report", R"({"kind":"k","message":"m","critical":false})", true, "null"},
                   {"diagnostics_report", R"({"kind":"k","message":"m","stack":"s","critical":true})", true, "null"},
                   {"diagnostics_report", R"({"kind":"k","message":"m","stack":1,"critical":true})", false,
                    refusal("stack", "diagnostics_report", "expected a string, got an integer")},
                   {"diagnostics_set", R"({"enabled":null})", false,
                    refusal("enabled", "diagnostics_set", "expected a boolean, got null")},
                   {"diagnostics_set", R"({"enabled":false})", true, "null", first({rec("diagnostics", false, true)})},
                   {"diagnostics_set", R"({"enabled":true})", true, "null", first({rec("diagnostics", true, true)})},
               });
  // Done here and not left to the destructor, because the rows below expect no change; the seen()
  // that follows swallows the record this causes.
  diag::ENABLED.store(keep.enabled);
  diag::DECIDED.store(keep.decided);
  on.seen();

  // The location settings open without being waited for.
  run_rows(on, {{"open_location_settings", "", true, "null"}, {"open_location_settings", "[]", true, "null"}});
  // The program runs on its own after the answer, so the file is polled. It may be missing or
  // still empty at first, hence the check for existence before the exact text.
  EXPECT_TRUE(wexa_test::eventually(
      [&] { return std::filesystem::exists(settings.said()) && wexa_test::get(settings.said()) == "location\n"; }));
}

TEST(Commands, ChallengeWindowCommands) {
  OnAgent on;
  // A slot may be an object with four fields or an array of four numbers, and whole numbers arrive
  // as floating point. Negative and huge values pass unchanged, 1e308 included. The slot may be
  // left out for captcha_open but not for captcha_place. A failure of the view is answered as its
  // plain text, not as a JSON record.
  run_rows(
      on, {
              {"captcha_open", R"({"url":"https://x/captcha"})", true, "null",
               first({rec("captcha_open", "https://x/captcha", nullptr)})},
              {"captcha_open", R"({"url":"u","slot":{"x":1,"y":2.5,"width":300,"height":-4}})", true, "null",
               first({rec("captcha_open", "u", Value::array({1.0, 2.5, 300.0, -4.0}))})},
              {"captcha_open", R"({"url":"u","slot":[1,2,3,4]})", true, "null",
               first({rec("captcha_open", "u", Value::array({1.0, 2.0, 3.0, 4.0}))})},
              {"captcha_open", R"({"url":"https://x/not-there"})", false, "the challenge page is not on the service",
               first({rec("captcha_open", "https://x/not-there", nullptr)})},
              {"captcha_open", R"({"url":"u","slot":[1,2,3]})", false,
               refusal("slot", "captcha_open", "expected an array of 4 numbers")},
              {"captcha_open", R"({"url":"u","slot":{"x":1,"y":2,"width":3}})", false,
               refusal("slot", "captcha_open", "missing field `height`")},
              {"captcha_open", R"({"url":"u","slot":{"x":"1","y":2,"width":3,"height":4}})", false,
               refusal("slot", "captcha_open", "`x` is not a number")},
              {"captcha_open", R"({"slot":[1,2,3,4]})", false, refusal("url", "captcha_open", "missing required key")},
              {"captcha_open", "null", false, refusal("url", "captcha_open", "missing required key")},
              {"captcha_place", R"({"slot":[1e308,-1e308,0,0],"visible":true})", true, "null",
               first({rec("captcha_place", Value::array({1e308, -1e308, 0.0, 0.0}), true)})},
              {"captcha_place", R"({"slot":[1,2,3,4]})", false,
               refusal("visible", "captcha_place", "missing required key")},
              {"captcha_place", R"({"visible":true})", false, refusal("slot", "captcha_place", "missing required key")},
              {"captcha_close", "", true, "null", first({rec("captcha_close")})},
              {"captcha_close", "[1]", true, "null", first({rec("captcha_close")})},
          });
}

// The shell's own plug-ins take objects only; the program's commands pass from any window of
// the front end, and from nothing else.
TEST(Commands, ThePermissionsComeFirst) {
  OnAgent on;
  run_rows(on, {
                   {"plugin:store|load", "[1]", false, "invalid args for command plugin:store|load"},
                   {"plugin:store|load", "null", false, "invalid args for command plugin:store|load"},
               });
  // The first stranger bears the label main and is still turned away, so a label alone does not
  // grant a command. The arguments are complete for pairing, which leaves the permission as the
  // reason, and no request may be seen.
  for (shell::Caller stranger : {shell::Caller{"main", "main", false}, shell::Caller{"captcha", "captcha", false}}) {
    on.page->caller = stranger;
    run_rows(on, {{"agent_pair", R"({"code":"ABCD2345","captchaToken":"t"})", false,
                   "Command agent_pair not allowed by ACL"}});
  }
  // The caller stays set on the page until replaced, so the accepted one has to be put in before
  // the last row.
  on.page->caller = shell::Caller{"block", "block", true};
  run_rows(on, {{"block_close", "{}", true, "null", first({rec("shell", "close", "block")})}});
}

TEST(Commands, ManyLongCallsAtOnceEachAnswerOnce) {
  // Eight pool threads for sixteen calls: enough to overlap, and few enough that the upper bound
  // at the end means something.
  OnAgent on(8);
  std::mutex mu;
  std::condition_variable cv;
  // inside counts the calls on the wire now, entered those that ever came, and most is the highest
  // value inside has reached.
  int inside = 0, entered = 0, most = 0;
  // Each call waits on the wire until another is there too (or every call has come), so calls
  // that can overlap do.
  on.rig.f.service.during = [&](const engine::ScriptedService::Request& r) {
    // Other requests pass straight through; holding them too would upset the counts.
    if (r.path != "/request/public/1.0/cancel") return;
    std::unique_lock lock(mu);
    ++entered;
    most = std::max(most, ++inside);
    cv.notify_all();
    // The wait gives up the lock, so another call can enter. A first call waits with inside at 1;
    // the second makes it 2 and goes on. If it leaves before the first wakes, the first waits for
    // the next arrival. The last call may find itself alone, and entered == 16 then frees it; the
    // ceiling bounds the wait if calls cannot overlap.
    cv.wait_for(lock, wexa_test::ceiling(std::chrono::seconds(10)), [&] { return inside >= 2 || entered == 16; });
    --inside;
  };
  // One counter per call, so a lost answer shows as 0 and a doubled one as 2, which a single total
  // could hide.
  std::vector<int> answers(16, 0);
  int ok = 0;
  {
    for (int i = 0; i < 16; ++i) {
      // Returns without waiting for the answer, which is what lets the calls pile up. The index is
      // captured by value because the loop goes on before the answer comes.
      on.page->bridge.call(on.page->caller, "agent_cancel", R"({"id":"r)" + std::to_string(i) + R"("})",
                           [&, i](shell::Answer a) {
                             // Answers arrive on several pool threads, so the counters share the
                             // lock of the wire hook.
                             std::lock_guard lock(mu);
                             ++answers[i];
                             ok += a.ok;
                           });
    }
    // Must come before the counters are read and before the locals go out of scope, since the
    // callbacks hold references to them. After it no call is running and no lock is needed.
    on.page.reset();  // the dispatcher waits for its calls
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(answers[i], 1) << i;
  EXPECT_EQ(ok, 16);
  EXPECT_GT(most, 1);  // calls overlap: one slow call does not hold up the others
  // No more calls can be on the wire than the pool has threads.
  EXPECT_LE(most, 8);
}

TEST(Commands, WindowEvents) {
  OnAgent on;
  // Window events do not pass through the bridge, so the test hands them to the dispatcher
  // directly.
  Dispatcher& d = on.page->dispatcher;
  // Puts a block notice into the state, so that the one event that clears it can be told from
  // those that must not.
  on.rig.a().state.lock()->blocked = agent::Blocked{"Chess", Value{{"reason", "DAILY_LIMIT"}}, "2025-12-06T05:46:40Z"};
  // Closing main is the one request that is prevented, and the window is hidden in its place.
  EXPECT_EQ(d.on_window_event("main", WindowEvent::CloseRequested), WindowAction::PreventClose);
  EXPECT_EQ(on.seen(), first({rec("shell", "hide", "main")}));
  EXPECT_EQ(d.on_window_event("block", WindowEvent::CloseRequested), WindowAction::Default);
  EXPECT_EQ(d.on_window_event("captcha", WindowEvent::CloseRequested), WindowAction::Default);
  // Labels are compared exactly: "Main" here and "block " with a blank below get the default
  // handling and have no effect.
  EXPECT_EQ(d.on_window_event("Main", WindowEvent::CloseRequested), WindowAction::Default);
  EXPECT_EQ(d.on_window_event("main", WindowEvent::Destroyed), WindowAction::Default);
  EXPECT_EQ(d.on_window_event("block ", WindowEvent::Destroyed), WindowAction::Default);
  EXPECT_TRUE(on.seen().empty());
  // The notice has survived the close request for block and the destruction of other labels.
  EXPECT_FALSE(view(on.rig.a())["blocked"].is_null());
  // Only the actual end of the window block clears the notice. The shell still handles the event
  // itself, so the answer stays Default.
  EXPECT_EQ(d.on_window_event("block", WindowEvent::Destroyed), WindowAction::Default);
  EXPECT_TRUE(view(on.rig.a())["blocked"].is_null());
}

// One web domain: the site that app_config reports is the one the URL opener allows and the
// one the update manifest is fetched from.
TEST(Commands, TheWebSiteTheOpenerAndTheUpdatesShareOneDomain) {
  std::string site = app_config()["websiteUrl"].get<std::string>();
  // An assertion, because the next line cuts off these eight characters and relies on their being
  // there.
  ASSERT_TRUE(site.starts_with("https://"));
  EXPECT_EQ(site.substr(8), shell::web_domain());
  // The site carries no slash at its end, so the slash is added here and the manifest path below
  // can be joined directly.
  EXPECT_TRUE(shell::may_open(site + "/", shell::web_domain()));
  // Compared as a whole list, so a second endpoint on another domain would fail as well.
  EXPECT_EQ(updater::build_settings().endpoints, (std::vector<std::string>{site + "/updates/desktop/latest.json"}));
  EXPECT_EQ(updater::config_object()["endpoints"], Value::array({site + "/updates/desktop/latest.json"}));
}

TEST(Commands, AppConfigAndDiagnosticsSwitches) {
  Value config = app_config();
  // Compared as text, which pins the sorted order of the keys and the types too: build is a
  // string, diagnostics a boolean.
  EXPECT_EQ(json::dump(config),
            std::string(R"({"build":"14","diagnostics":true,"engineUrl":")") + std::string(engine::service_url()) +
                R"(","platform":"macos","version":"1.0.0","websiteUrl":"https://wexa.tarnilo.app"})");
  // The request paths begin with a slash, so one at the end of the address would double it.
  EXPECT_FALSE(std::string(engine::service_url()).ends_with("/"));
  EXPECT_EQ(app_config(), config);

  KeepSwitches keep;
  // The two checks hold only if earlier tests in the process put the switches back, which is what
  // KeepSwitches is for.
  EXPECT_TRUE(diag::ENABLED.load());
  EXPECT_FALSE(diag::DECIDED.load());
  // Diagnostics are on already, so this call changes nothing but the mark: choosing the preset
  // value counts as a decision too.
  diagnostics_set(true);
  EXPECT_TRUE(diag::ENABLED.load());
  EXPECT_TRUE(diag::DECIDED.load());
  // Turning diagnostics off keeps the mark, so a refusal stays distinguishable from no choice at
  // all.
  diagnostics_set(false);
  EXPECT_FALSE(diag::ENABLED.load());
  EXPECT_TRUE(diag::DECIDED.load());
}

}  // namespace
}  // namespace wexa_app::commands
