// The command bodies on a real agent with fake ports, called as a page calls them: through
// the command bridge into the dispatcher: what each family of commands answers, stores and
// sends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/agent/commands/bodies.hpp"
#include "app/agent/commands/checks.hpp"
#include "app/agent/commands/page_test.hpp"
#include "app/agent/testing/rig.hpp"
#include "app/agent/view.hpp"

namespace wexa_app::agent {
namespace {

namespace json = wexa_core::json;
using commands::Dispatcher;
using engine::EngineError;
using testing::Rig;

std::string refusal(std::string_view key) { return EngineError::key_json(key); }

// An answer as the page reads it: the value, or the rejection text as a JSON string.
struct Answer {
  bool ok = false;
  Value value;
};

// The rig's agent behind the dispatcher, as a page reaches it.
struct Commands {
  Rig rig;
  std::unique_ptr<commands::testing::Page> page;
  Dispatcher* d = nullptr;

  Commands() {
    rig.make();
    commands::Context s;
    s.agent = [this] { return rig.agent.get(); };
    s.service = [this]() -> engine::Service& { return rig.f.service; };
    s.hide_main = [this] { rig.f.shell->hide("main"); };
    page = std::make_unique<commands::testing::Page>(std::move(s), 4);
    d = &page->dispatcher;
  }
  Agent& a() { return rig.a(); }
  engine::ScriptedService& service() { return rig.f.service; }

  Answer call(std::string name, Value args = Value::object()) {
    shell::Answer got = page->call(name, json::dump(args));
    if (!got.ok) return Answer{false, Value(got.text)};
    auto value = json::parse(got.text);
    EXPECT_TRUE(value.has_value()) << got.text;
    return Answer{true, value.value_or(Value())};
  }
  // A call that must be refused with exactly this text.
  void refused(std::string name, Value args, std::string_view key) {
    SCOPED_TRACE(name + " " + json::dump(args));
    Answer got = call(std::move(name), std::move(args));
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, refusal(key));
  }
  // A call that must answer with the view as it is after the call.
  Value viewed(std::string name, Value args) {
    SCOPED_TRACE(name + " " + json::dump(args));
    Answer got = call(std::move(name), std::move(args));
    EXPECT_TRUE(got.ok) << json::dump(got.value);
    EXPECT_EQ(got.value, view(a()));
    return got.value;
  }
  std::vector<engine::ScriptedService::Request> sent(std::string_view kind) {
    std::vector<engine::ScriptedService::Request> out;
    for (auto& r : service().requests())
      if (r.kind == kind) out.push_back(r);
    return out;
  }
};

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// ---- pairing -----------------------------------------------------------------------------

TEST(PairCommand, RefusedCodesAndTokensMakeNoServiceCall) {
  Commands c;
  const std::string ok_token = "tok";
  struct Case {
    std::string code;
    std::string token;
    std::string_view key;
  };
  const Case cases[] = {
      {"ABCD234", ok_token, commands::keys::pairing_code},
      {"ABCD23456", ok_token, commands::keys::pairing_code},
      {"ABCD_345", ok_token, commands::keys::pairing_code},
      {"ABC_2345", ok_token, commands::keys::pairing_code},
      {"ABC\t2345", ok_token, commands::keys::pairing_code},
      {"ABC\xE2\x80\x93"
       "2345",
       ok_token, commands::keys::pairing_code},
      {"\xC3\x89"
       "BCD2345",
       ok_token, commands::keys::pairing_code},
      {"ABCD2345", "", commands::keys::captcha},
      {"ABCD2345", std::string(2049, 'x'), commands::keys::captcha},
      {"ABCD2345", "a b", commands::keys::captcha},
      {"ABCD2345", "a\r\nX: 1", commands::keys::captcha},
      {"ABCD", "", commands::keys::pairing_code},  // both wrong: the code decides
  };
  for (const auto& k : cases) c.refused("agent_pair", Value{{"code", k.code}, {"captchaToken", k.token}}, k.key);
  EXPECT_TRUE(c.service().requests().empty());
  EXPECT_TRUE(c.rig.drain().empty());
  EXPECT_TRUE(c.rig.f.login->sets.empty());
}

TEST(PairCommand, PairsWithTheNormalisedCodeAndClearsRemoved) {
  Commands c;
  c.a().state.lock()->removed = true;
  const std::string token(2048, '~');
  Value view = c.viewed("agent_pair", Value{{"code", " ab-cd efgh "}, {"captchaToken", token}});
  auto pairs = c.sent("pair");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].body, (Value{{"captchaToken", token}, {"code", "ABCDEFGH"}}));
  EXPECT_EQ(view["paired"], true);
  EXPECT_EQ(view["removed"], false);
  EXPECT_EQ(view["loginItem"], true);
  EXPECT_EQ(c.rig.f.login->sets, std::vector<bool>{true});
  EXPECT_EQ(c.rig.drain(), std::vector<std::uint8_t>{0});  // a full refresh
  // The answer and the last event carry the same view.
  auto views = c.rig.f.shell->views();
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(json::parse(views.back()), view);
}

TEST(PairCommand, TheServiceRefusalIsTheAnswerAndChangesNothing) {
  Commands c;
  c.a().state.lock()->removed = true;
  c.rig.f.login->refuse = "no";
  c.service().script("/pairing/public/1.0/redeem",
                     std::unexpected(EngineError{400, "pairing.code.invalid", "Invalid code", "40001", 0}));
  Answer got = c.call("agent_pair", Value{{"code", "ABCD2345"}, {"captchaToken", "t"}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(
      got.value,
      R"({"code":"engine","errorCode":"40001","key":"pairing.code.invalid","message":"Invalid code","retryAfter":0,"status":400})");
  EXPECT_TRUE(c.a().state.lock()->removed);
  EXPECT_TRUE(c.rig.f.login->sets.empty());
  EXPECT_TRUE(c.rig.drain().empty());
  EXPECT_TRUE(c.a().state.lock()->error == std::nullopt);  // not recorded in the view
}

TEST(PairCommand, ALoginItemThatCannotBeSetIsIgnored) {
  Commands c;
  c.rig.f.login->refuse = "not allowed";
  Value view = c.viewed("agent_pair", Value{{"code", "ABCD2345"}, {"captchaToken", "t"}});
  EXPECT_EQ(view["paired"], true);
  EXPECT_EQ(view["loginItem"], false);
}

// ---- own blocks and rules here -------------------------------------------------------------

Value add(std::string id, std::string label, std::optional<std::uint32_t> minutes, bool locked) {
  Value v{{"id", id}, {"label", label}, {"locked", locked}};
  if (minutes) v["minutes"] = *minutes;
  return v;
}

TEST(OwnCommands, RefusalsTable) {
  Commands c;
  c.service().set_paired(true);
  struct Case {
    Value args;
    std::string_view key;
  };
  const std::string cat = "\xF0\x9F\x90\x88";
  const Case cases[] = {
      {add("org.gnome.Chess", "Chess", 0, false), commands::keys::own_minutes},
      {add("org.gnome.Chess", "Chess", 1441, false), commands::keys::own_minutes},
      {add("org.gnome.Chess", "Chess", 4294967295u, false), commands::keys::own_minutes},
      {add("org.gnome.Chess", "Chess", std::nullopt, true), commands::keys::own_minutes},
      {add("org.gnome.Chess", times(cat, 81), 5, false), commands::keys::own},
      {add("org.gnome.Chess", "   ", 5, false), commands::keys::own},
      {add("org.gnome.Chess", "Ch\ness", 5, false), commands::keys::own},
      {add("org.gnome\n.Chess", "Chess", 5, false), commands::keys::own},
      {add(" ", "Chess", 5, false), commands::keys::own},
      {add(times("x", 257), "Chess", 5, false), commands::keys::own},
      {add("tarnilo.app.wexa", "Wexa", 5, false), commands::keys::own},  // this program
      {add("", "Chess", 0, false), commands::keys::own},                 // the id decides first
  };
  for (const auto& k : cases) c.refused("agent_own_add", k.args, k.key);
  EXPECT_TRUE(c.a().own.lock()->blocks().empty());
  EXPECT_FALSE(std::filesystem::exists(c.rig.data() / "own.json"));

  c.service().set_paired(false);
  c.refused("agent_own_add", add("org.gnome.Chess", "Chess", 5, false), commands::keys::own);
}

TEST(OwnCommands, AddedBlocksAsStoredAndShown) {
  Commands c;
  c.service().set_paired(true);
  const std::string cat = "\xF0\x9F\x90\x88";
  // 2025-12-06T05:46:40.250Z: since keeps the fraction, until is whole seconds.
  c.rig.f.clock->set_wall(wexa_core::time::Instant{1'765'000'000, 250'000'000});
  Value view = c.viewed("agent_own_add", add("org.gnome.Chess", "  Chess  ", 60, true));
  ASSERT_EQ(view["own"].size(), 1u);
  EXPECT_EQ(view["own"][0], (Value{{"id", "org.gnome.Chess"},
                                   {"label", "Chess"},
                                   {"locked", true},
                                   {"since", "2025-12-06T05:46:40.250Z"},
                                   {"until", "2025-12-06T06:46:40Z"}}));
  c.viewed("agent_own_add", add("a.one", times(cat, 80), 1, false));
  c.viewed("agent_own_add", add("a.day", "Day", 1440, false));
  view = c.viewed("agent_own_add", add("*", "anything", std::nullopt, false));
  EXPECT_EQ(
      view["own"].back(),
      (Value{
          {"id", "*"}, {"label", "*"}, {"locked", false}, {"since", "2025-12-06T05:46:40.250Z"}, {"until", nullptr}}));
  EXPECT_EQ(view["own"][1]["label"], times(cat, 80));
  // The id is kept as given, blanks and all; only the label is trimmed.
  Value spaced = c.viewed("agent_own_add", add(" a.spaced ", " Spaced ", 5, false));
  EXPECT_EQ(spaced["own"].back()["id"], " a.spaced ");
  EXPECT_EQ(spaced["own"].back()["label"], "Spaced");
  view = c.viewed("agent_own_remove", Value{{"id", " a.spaced "}});
  EXPECT_EQ(view["own"][2]["until"], "2025-12-07T05:46:40Z");
  // The file holds what the view shows.
  auto reread = wexa_core::own::Own::open(c.rig.data() / "own.json");
  EXPECT_EQ(reread.to_json_value(), view["own"]);

  // A locked block for the same id refuses, until it has ended.
  c.refused("agent_own_add", add("org.gnome.Chess", "Chess", 5, false), "own.locked");
  c.refused("agent_own_remove", Value{{"id", "org.gnome.Chess"}}, "own.locked");
  c.rig.f.clock->advance(std::chrono::seconds(3600));
  view = c.viewed("agent_own_add", add("org.gnome.Chess", "Chess", 5, false));
  EXPECT_EQ(view["own"].back()["until"], "2025-12-06T06:51:40Z");
}

TEST(OwnCommands, FiftyBlocksAtMost) {
  Commands c;
  c.service().set_paired(true);
  for (int i = 0; i < 50; ++i) c.viewed("agent_own_add", add("app." + std::to_string(i), "A", 30, false));
  const std::string before = wexa_core::own::Own::open(c.rig.data() / "own.json").to_text();
  c.refused("agent_own_add", add("app.new", "A", 30, false), "own.limit");
  EXPECT_EQ(wexa_core::own::Own::open(c.rig.data() / "own.json").to_text(), before);
  // Replacing one of the fifty is fine.
  Value view = c.viewed("agent_own_add", add("app.7", "Seven", 30, false));
  EXPECT_EQ(view["own"].size(), 50u);
  EXPECT_EQ(view["own"].back()["label"], "Seven");
}

TEST(OwnCommands, ConcurrentAddsKeepTheLimitAndTheFile) {
  Commands c;
  c.service().set_paired(true);
  std::atomic<int> accepted{0};
  std::atomic<int> full{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Answer got = c.call("agent_own_add", add("app." + std::to_string(t) + "." + std::to_string(i), "A", 30, false));
        if (got.ok)
          ++accepted;
        else if (got.value == refusal("own.limit"))
          ++full;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(accepted.load(), 50);
  EXPECT_EQ(full.load(), 10);
  EXPECT_EQ(wexa_core::own::Own::open(c.rig.data() / "own.json").to_json_value(), view(c.a())["own"]);
  EXPECT_EQ(view(c.a())["own"].size(), 50u);
}

TEST(OwnCommands, Remove) {
  Commands c;
  c.service().set_paired(true);
  c.viewed("agent_own_add", add("a.b", "A", 30, false));
  c.refused("agent_own_remove", Value{{"id", ""}}, "own.invalid");
  c.refused("agent_own_remove", Value{{"id", times("x", 257)}}, "own.invalid");
  Value view = c.viewed("agent_own_remove", Value{{"id", "a.b"}});
  EXPECT_TRUE(view["own"].empty());
  // An id without a block answers with the view and writes the file again.
  std::filesystem::remove(c.rig.data() / "own.json");
  c.viewed("agent_own_remove", Value{{"id", times("x", 256)}});
  EXPECT_TRUE(std::filesystem::exists(c.rig.data() / "own.json"));
}

TEST(RulesHere, OnlyOnADeviceOfItsOwner) {
  Commands c;
  c.refused("agent_rules_here", Value{{"on", false}}, "rules.here.invalid");  // no rules
  Value child = testing::mine_json();
  c.rig.paired_with(child);
  c.refused("agent_rules_here", Value{{"on", false}}, "rules.here.invalid");
  EXPECT_FALSE(c.a().state.lock()->rules_off);

  Value self = testing::mine_json();
  self["kind"] = "SELF";
  c.a().state.lock()->mine = testing::mine_of(self).for_this_device();
  c.rig.drain();
  Value view = c.viewed("agent_rules_here", Value{{"on", false}});
  EXPECT_EQ(view["rulesOff"], true);
  EXPECT_EQ(c.rig.drain(), std::vector<std::uint8_t>{2});
  auto saved = json::parse(wexa_test::get(c.rig.data() / "agent.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["rulesOff"], true);
  view = c.viewed("agent_rules_here", Value{{"on", true}});
  EXPECT_EQ(view["rulesOff"], false);
}

// ---- time requests -------------------------------------------------------------------------

TEST(RequestCommands, LocalRefusals) {
  Commands c;
  c.service().set_paired(true);
  const std::string greek = "\xCE\xB1";
  struct Case {
    Value args;
    std::string_view key;
  };
  const Case cases[] = {
      {Value{{"minutes", 4}}, commands::keys::request_minutes},
      {Value{{"minutes", 241}}, commands::keys::request_minutes},
      {Value{{"minutes", 4294967295u}}, commands::keys::request_minutes},
      {Value{{"minutes", 0}, {"reason", std::string(300, 'x')}}, commands::keys::request_minutes},
      {Value{{"minutes", 30}, {"reason", times(greek, 201)}}, commands::keys::request_reason},
      {Value{{"minutes", 30}, {"reason", "a\nb"}}, commands::keys::request_reason},
      {Value{{"minutes", 30}, {"reason", "a\x7f"}}, commands::keys::request_reason},
  };
  for (const auto& k : cases) c.refused("agent_request", k.args, k.key);
  c.refused("agent_cancel", Value{{"id", ""}}, commands::keys::request);
  c.refused("agent_cancel", Value{{"id", std::string(65, 'r')}}, commands::keys::request);
  EXPECT_TRUE(c.service().requests().empty());
}

TEST(RequestCommands, SentAndTheListRefreshed) {
  Commands c;
  c.service().set_paired(true);
  const std::string greek = "\xCE\xB1";
  Value list = Value::array({{{"id", "r1"}, {"minutes", 30}, {"status", "PENDING"}}});
  c.service().standing("/request/public/1.0/list", Value{{"content", list}});
  struct Case {
    Value args;
    Value body;
  };
  const Case cases[] = {
      {Value{{"minutes", 5}}, Value{{"minutes", 5}, {"reason", nullptr}}},
      {Value{{"minutes", 240}, {"reason", nullptr}}, Value{{"minutes", 240}, {"reason", nullptr}}},
      {Value{{"minutes", 30}, {"reason", "   "}}, Value{{"minutes", 30}, {"reason", nullptr}}},
      {Value{{"minutes", 30}, {"reason", " homework \n"}}, Value{{"minutes", 30}, {"reason", "homework"}}},
      {Value{{"minutes", 30}, {"reason", times(greek, 200)}}, Value{{"minutes", 30}, {"reason", times(greek, 200)}}},
  };
  for (const auto& k : cases) {
    c.service().clear();
    Value view = c.viewed("agent_request", k.args);
    EXPECT_EQ(c.service().paths(),
              (std::vector<std::string>{"/request/public/1.0/create", "/request/public/1.0/list"}));
    EXPECT_EQ(c.service().requests()[0].body, k.body);
    EXPECT_EQ(view["requests"], list);
  }
  c.service().clear();
  c.viewed("agent_cancel", Value{{"id", std::string(64, 'r')}});
  EXPECT_EQ(c.service().paths(), (std::vector<std::string>{"/request/public/1.0/cancel", "/request/public/1.0/list"}));
  EXPECT_EQ(c.service().requests()[0].body, (Value{{"id", std::string(64, 'r')}}));
}

TEST(RequestCommands, AServiceFailureIsRecordedAndAnswered) {
  Commands c;
  c.service().set_paired(true);
  EngineError limit{422, "request.limit", "Too many", "42200", 0};
  c.service().script("/request/public/1.0/create", std::unexpected(limit));
  Answer got = c.call("agent_request", Value{{"minutes", 30}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, limit.to_json());
  EXPECT_EQ(view(c.a())["error"], limit.to_value());
  // Unpaired, the client refuses at once with 401, which unpairs through failed().
  c.service().set_paired(false);
  got = c.call("agent_cancel", Value{{"id", "r1"}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, EngineError::make(401, "auth.session.ended").to_json());
}

TEST(RequestCommands, AServiceFailureThatNamesNoKeyIsStillAnErrorRecord) {
  // The page tells a record from a plain text by its form, never by its key: a failure of the
  // service without a message key is a record all the same, with its status.
  Commands c;
  c.service().set_paired(true);
  c.service().script("/request/public/1.0/create", std::unexpected(EngineError{503, "", "", "", 7}));
  Answer got = c.call("agent_request", Value{{"minutes", 30}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, R"({"code":"engine","errorCode":"","key":"","message":"","retryAfter":7,"status":503})");
}

// ---- tasks and rewards, self-test, login item ------------------------------------------------

TEST(JobCommands, GameActions) {
  Commands c;
  c.service().set_paired(true);
  c.refused("agent_game", Value{{"action", "done"}, {"id", std::string(65, 't')}}, "game.invalid");
  c.refused("agent_game", Value{{"action", "done"}, {"id", ""}}, "game.invalid");
  c.refused("agent_game", Value{{"action", "delete"}, {"id", "t1"}}, "game.invalid");
  c.refused("agent_game", Value{{"action", "Done"}, {"id", "t1"}}, "game.invalid");
  EXPECT_TRUE(c.service().requests().empty());
  struct Case {
    std::string action;
    std::string path;
    Value body;
  };
  const std::string id(64, 'g');
  const Case cases[] = {
      {"done", "/task/public/1.0/done", Value{{"taskId", id}}},
      {"undo", "/task/public/1.0/undo", Value{{"entryId", id}}},
      {"redeem", "/reward/public/1.0/redeem", Value{{"rewardId", id}}},
      {"cancel", "/reward/public/1.0/cancel", Value{{"id", id}}},
  };
  for (const auto& k : cases) {
    c.service().clear();
    c.viewed("agent_game", Value{{"action", k.action}, {"id", id}});
    auto sent = c.service().requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].path, k.path);
    EXPECT_EQ(sent[0].body, k.body);
  }
  EngineError stars{422, "reward.stars.insufficient", "", "42201", 0};
  c.service().script("/reward/public/1.0/redeem", std::unexpected(stars));
  Answer got = c.call("agent_game", Value{{"action", "redeem"}, {"id", "r1"}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, stars.to_json());
  EXPECT_EQ(view(c.a())["error"], stars.to_value());
}

TEST(JobCommands, SelfTestStoresItsResult) {
  Commands c;
  c.rig.f.clock->set_wall(wexa_core::time::Instant{1'765'000'000, 500'000'000});
  std::optional<std::string> outcome;
  c.a().ports.self_test = [&] { return outcome; };
  Value view = c.viewed("agent_self_test", Value::object());
  EXPECT_EQ(view["selfTest"], (Value{{"at", "2025-12-06T05:46:40.500Z"}, {"passed", true}, {"reason", nullptr}}));
  EXPECT_EQ(c.rig.drain(), std::vector<std::uint8_t>{2});
  outcome = "quit";
  c.rig.f.clock->set_wall(wexa_core::time::Instant{1'765'000'060, 0});
  view = c.viewed("agent_self_test", Value::object());
  EXPECT_EQ(view["selfTest"], (Value{{"at", "2025-12-06T05:47:40Z"}, {"passed", false}, {"reason", "quit"}}));
  auto saved = json::parse(wexa_test::get(c.rig.data() / "agent.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["selfTest"]["reason"], "quit");
}

TEST(JobCommands, LoginItem) {
  Commands c;
  c.rig.f.login->refuse = "The login item is managed by the administrator";
  Answer got = c.call("agent_login_item");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(
      got.value,
      R"({"code":"engine","errorCode":"","key":"login.item","message":"The login item is managed by the administrator","retryAfter":0,"status":0})");
  EXPECT_TRUE(c.rig.drain().empty());
  c.rig.f.login->refuse.reset();
  c.rig.f.shell->clear();
  got = c.call("agent_login_item");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.value["loginItem"], false);  // read again by the queued report, not here
  EXPECT_TRUE(c.rig.f.login->on);
  EXPECT_EQ(c.rig.drain(), std::vector<std::uint8_t>{2});
  EXPECT_TRUE(c.rig.f.shell->views().empty());
}

// ---- small commands ------------------------------------------------------------------------

TEST(SmallCommands, HelloSetsLocaleAndBreak) {
  Commands c;
  EXPECT_EQ(c.call("connect_hello", Value{{"language", "de_DE"}, {"timeZone", "Europe/Berlin"}}).value, nullptr);
  EXPECT_EQ(c.service().language(), "de-DE");
  EXPECT_EQ(c.a().break_min.load(), 45u);
  const Value bad[] = {
      Value{{"language", std::string(17, 'a')}, {"timeZone", "UTC"}},
      Value{{"language", "fr"}, {"timeZone", ""}},
      Value{{"language", "fr"}, {"timeZone", "Europe/New York"}},
      Value{{"language", "fr"}, {"timeZone", "UTC\r\nX-Evil: 1"}},
      Value{{"language", "fr"}, {"timeZone", "UTC"}, {"breakMin", 241}},
  };
  for (const auto& args : bad) c.refused("connect_hello", args, "bad.locale");
  EXPECT_EQ(c.service().language(), "de-DE");
  EXPECT_EQ(c.a().break_min.load(), 45u);
  c.call("connect_hello", Value{{"language", "tr"}, {"timeZone", "UTC"}, {"breakMin", 240}});
  EXPECT_EQ(c.a().break_min.load(), 240u);
  c.call("connect_hello", Value{{"language", "tr"}, {"timeZone", "UTC"}, {"breakMin", 0}});
  EXPECT_EQ(c.a().break_min.load(), 0u);
  c.call("connect_hello", Value{{"language", "tr"}, {"timeZone", "UTC"}});
  EXPECT_EQ(c.a().break_min.load(), 0u);
}

TEST(SmallCommands, HelloBeforeTheAgentStarted) {
  engine::ScriptedService service;
  auto ok = connect_hello(service, nullptr, "pt_BR", "America/Sao_Paulo", 30);
  EXPECT_TRUE(ok.has_value());
  EXPECT_EQ(service.language(), "pt-BR");
}

TEST(SmallCommands, IconsAreCachedPerId) {
  forget_icons();
  Commands c;
  int drawn = 0;
  c.a().ports.icon = [&](std::string_view id) -> std::optional<std::vector<std::uint8_t>> {
    ++drawn;
    if (id == "org.gnome.Chess") return std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1};
    return std::nullopt;
  };
  EXPECT_EQ(c.call("agent_app_icon", Value{{"id", "org.gnome.Chess"}}).value, "data:image/png;base64,iVBORwE=");
  EXPECT_EQ(c.call("agent_app_icon", Value{{"id", "org.gnome.Chess"}}).value, "data:image/png;base64,iVBORwE=");
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(c.call("agent_app_icon", Value{{"id", "not.installed"}}).value, nullptr);
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(c.call("agent_app_icon", Value{{"id", "not.installed"}}).value, nullptr);
  EXPECT_EQ(drawn, 2);
  forget_icons();
}

TEST(SmallCommands, BlockCloseAndTheBlockWindowsEnd) {
  Commands c;
  c.a().state.lock()->blocked = Blocked{"Chess", Value{{"reason", "DAILY_LIMIT"}}, "2025-12-06T05:46:40Z"};
  EXPECT_FALSE(view(c.a())["blocked"].is_null());
  c.rig.f.shell->clear();
  Answer got = c.call("block_close");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.value, nullptr);
  EXPECT_TRUE(view(c.a())["blocked"].is_null());
  auto calls = c.rig.f.shell->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].what, "close");
  EXPECT_EQ(calls[0].label, "block");
  ASSERT_FALSE(c.rig.f.shell->views().empty());
  EXPECT_TRUE(json::parse(c.rig.f.shell->views().back()).value()["blocked"].is_null());
  // The destruction of the window clears again: nothing left, nothing breaks.
  EXPECT_EQ(c.d->on_window_event("block", commands::WindowEvent::Destroyed), commands::WindowAction::Default);
  EXPECT_TRUE(view(c.a())["blocked"].is_null());
  // A close of "main" becomes a hide.
  EXPECT_EQ(c.d->on_window_event("main", commands::WindowEvent::CloseRequested), commands::WindowAction::PreventClose);
  EXPECT_EQ(c.rig.f.shell->calls().back().what, "hide");
}

TEST(SmallCommands, SyncAnswersTheViewEvenWhenTheServiceFails) {
  Commands c;
  c.rig.paired_with(testing::mine_json());
  c.service().script("/policy/public/1.0/mine", std::unexpected(EngineError::make(0, "network")));
  Answer got = c.call("agent_sync");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.value, view(c.a()));
  EXPECT_EQ(got.value["error"]["key"], "network");
}

}  // namespace
}  // namespace wexa_app::agent
