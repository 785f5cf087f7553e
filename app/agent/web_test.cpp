// Browser site requests from the bridge folders: what is sent, kept or dropped by the
// service's answer, and which entries never reach the service.
#include <gtest/gtest.h>

#include "app/agent/block.hpp"
#include "app/agent/requests.hpp"
#include "app/agent/saved.hpp"
#include "app/agent/testing/rig.hpp"
#include "app/agent/view.hpp"
#include "app/agent/web.hpp"
#include "core/web/web.hpp"
#include "safari-extension/web.hpp"

namespace wexa_app::agent {
namespace {

using engine::EngineError;
using testing::Rig;
namespace web = wexa_core::web;
namespace fs = std::filesystem;

constexpr std::string_view CREATE = "/request/public/1.0/create";
constexpr std::string_view BLOCKED = "/policy/public/1.0/blocked";

struct Requests {
  Rig r;
  fs::path second;
  Agent* a = nullptr;
  Requests() {
    r.f.service.set_paired(true);
    second = r.dir.path() / "container";
    fs::create_directories(second);
    fs::create_directories(r.bridge());
    auto ports = r.f.ports(r.bridge());
    ports.bridge_dirs = {r.bridge(), second};
    r.agent = std::make_unique<Agent>(std::move(ports), r.data());
    a = r.agent.get();
  }
  // The bridge's queue ages its entries by the system's clock.
  std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void queue(const fs::path& dir, std::string_view domain, std::string_view type = "site-request") {
    std::string line =
        web::request_line(web::SiteRequest{now() - 5, std::string(domain), std::nullopt, std::string(type)});
    std::string old = fs::exists(dir / "site-requests.jsonl") ? wexa_test::get(dir / "site-requests.jsonl") : "";
    wexa_test::put(dir / "site-requests.jsonl", old + line);
  }
  // The domains in a folder's sending file, in order.
  std::vector<std::string> sending(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir / "site-requests.sending")) return out;
    for (const auto& v : web::recent_lines(wexa_test::get(dir / "site-requests.sending"), now()))
      out.push_back(v.value("domain", ""));
    return out;
  }
};

TEST(SiteRequests, NoAnswerKeepsEveryEntryAfterOneCall) {
  Requests t;
  for (auto d : {"a.test", "b.test", "c.test"}) t.queue(t.r.bridge(), d);
  for (auto d : {"d.test", "e.test", "f.test"}) t.queue(t.second, d);
  t.r.f.service.standing(CREATE, std::unexpected(EngineError::make(0, "network")));
  site_requests(*t.a);
  EXPECT_EQ(t.r.f.service.requests().size(), 1u);
  EXPECT_EQ(t.sending(t.r.bridge()), (std::vector<std::string>{"a.test", "b.test", "c.test"}));
  EXPECT_EQ(t.sending(t.second), (std::vector<std::string>{"d.test", "e.test", "f.test"}));
  EXPECT_FALSE(fs::exists(t.r.bridge() / "site-requests.jsonl"));
  EXPECT_TRUE(view(*t.a)["error"].is_null());
}

TEST(SiteRequests, EachAnswerDecidesItsEntry) {
  Requests t;
  for (auto d : {"busy.test", "ok.test", "bad.test", "gone.test", "many.test"}) t.queue(t.r.bridge(), d);
  t.r.f.service.script(CREATE, std::unexpected(EngineError::make(503, "busy")));
  t.r.f.service.script(CREATE, Value::object());
  t.r.f.service.script(CREATE, std::unexpected(EngineError::make(400, "bad")));
  t.r.f.service.script(CREATE, std::unexpected(EngineError::make(401, "auth.session.ended")));
  t.r.f.service.script(CREATE, std::unexpected(EngineError::make(429, "slow.down")));
  t.r.f.service.standing(paths::request_list, Value{{"content", Value::array({1})}});
  site_requests(*t.a);
  EXPECT_EQ(t.sending(t.r.bridge()), (std::vector<std::string>{"busy.test", "many.test"}));
  // A 401 to a site request drops it and keeps the pairing; one delivery refreshes the list once.
  EXPECT_TRUE(t.r.f.service.paired());
  EXPECT_EQ(t.r.f.service.requests(paths::request_list).size(), 1u);
  EXPECT_EQ(t.a->state.lock()->requests, Value::array({1}));
  EXPECT_EQ(t.r.f.shell->views().size(), 1u);
  auto sent = t.r.f.service.requests(CREATE);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].body,
            (Value{{"minutes", 0},
                   {"reason", nullptr},
                   {"target", {{"id", "ok.test"}, {"kind", "DOMAIN"}, {"label", "ok.test"}, {"platform", "ANY"}}}}));

  // The kept entries go on the worker's next step.
  t.r.f.service.clear();
  site_requests(*t.a);
  EXPECT_EQ(t.r.f.service.requests(CREATE).size(), 2u);
  EXPECT_FALSE(fs::exists(t.r.bridge() / "site-requests.sending"));
}

TEST(SiteRequests, BlockedNoticesAloneNeitherRefreshNorEmit) {
  Requests t;
  t.queue(t.r.bridge(), "x.test", "blocked");
  t.queue(t.second, "y.test", "blocked");
  site_requests(*t.a);
  EXPECT_EQ(t.r.f.service.requests(BLOCKED).size(), 2u);
  EXPECT_EQ(t.r.f.service.requests(BLOCKED)[0].body["reason"], "WEB_FILTER");
  EXPECT_TRUE(t.r.f.service.requests(paths::request_list).empty());
  EXPECT_TRUE(t.r.f.shell->views().empty());
  EXPECT_TRUE(t.r.f.service.requests(CREATE).empty());
}

TEST(SiteRequests, A400IsDroppedWithoutARefresh) {
  Requests t;
  t.queue(t.r.bridge(), "a.test");
  t.r.f.service.script(CREATE, std::unexpected(EngineError::make(400, "bad")));
  site_requests(*t.a);
  EXPECT_TRUE(t.sending(t.r.bridge()).empty());
  EXPECT_TRUE(t.r.f.service.requests(paths::request_list).empty());
}

TEST(SiteRequests, EntriesThatTheBridgeWouldNeverWriteAreDropped) {
  Requests t;
  std::int64_t at = t.now() - 5;
  auto line = [&](Value v) { return wexa_core::json::dump(v) + "\n"; };
  std::string text =
      line(Value{{"at", at}, {"domain", "ok.test"}, {"reason", "for school"}, {"type", "site-request"}}) +
      line(Value{{"at", at}, {"domain", 42}, {"type", "site-request"}}) +
      line(Value{{"at", at}, {"domain", "NOT A DOMAIN/../x"}, {"type", "site-request"}}) +
      line(Value{{"at", at}, {"domain", "Upper.Test"}, {"type", "site-request"}}) +
      line(Value{{"at", at}, {"domain", "r.test"}, {"reason", std::string(201, 'r')}}) +
      line(Value{{"at", at}, {"domain", "c.test"}, {"reason", "a\u0007b"}}) +
      line(Value{{"at", at}, {"domain", "t.test"}, {"type", Value::array()}}) +
      line(Value{{"at", at}, {"domain", std::string(300, 'a') + ".test"}}) +
      line(Value{{"at", at}, {"domain", "fine.test"}, {"reason", nullptr}});
  wexa_test::put(t.r.bridge() / "site-requests.jsonl", text);
  site_requests(*t.a);
  auto sent = t.r.f.service.requests(CREATE);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body["target"]["id"], "ok.test");
  EXPECT_EQ(sent[0].body["reason"], "for school");
  EXPECT_EQ(sent[1].body["target"]["id"], "fine.test");
  EXPECT_TRUE(t.sending(t.r.bridge()).empty());
}

// Round trip: every site name that the native-messaging host or the Safari handler accepts
// and queues reaches the service, as queued, once. The queued forms are the site-name rules'
// results worked out by hand: trimmed, small letters, one leading "www." dropped (so a
// second one stays), labels of a-z, 0-9 and "-", a top-level label of letters or "xn--"
// (63 bytes at most at the host, 64 at Safari, which also lower-cases the Kelvin sign).
TEST(SiteRequests, EverySiteTheBridgesQueueIsSentAsQueued) {
  const std::string label63(63, 'a');
  const std::string long_name = label63 + "." + label63 + "." + label63 + "." + std::string(57, 'b') + ".com";  // 253
  const std::string xn63 = "xn--" + std::string(58, 'p') + "1";  // 63 bytes
  const std::string xn64 = "xn--" + std::string(59, 'p') + "1";  // 64 bytes
  using Site = std::optional<std::string>;
  struct Form {
    std::string typed;
    Site host;    // what the native-messaging host queues, none when it refuses
    Site safari;  // what the Safari handler queues
  };
  const Form forms[] = {
      {"example.com", "example.com", "example.com"},
      {"  Example.COM\t", "example.com", "example.com"},
      {"WWW.example.com", "example.com", "example.com"},
      {"www.www.example.com", "www.example.com", "www.example.com"},
      {"WWW.Www.Example.com", "www.example.com", "www.example.com"},
      {"www.www.www.example.com", "www.www.example.com", "www.www.example.com"},
      {"www.co.uk", "co.uk", "co.uk"},
      {"wwwexample.com", "wwwexample.com", "wwwexample.com"},
      {"\u2028www.example.com\u00a0", "example.com", "example.com"},
      {"a-b.c1.example.xn--p1ai", "a-b.c1.example.xn--p1ai", "a-b.c1.example.xn--p1ai"},
      {"example.xn---p1ai", "example.xn---p1ai", "example.xn---p1ai"},
      {long_name, long_name, long_name},
      {"www." + long_name, long_name, long_name},
      {"example." + xn63, "example." + xn63, "example." + xn63},
      {"example." + xn64, std::nullopt, "example." + xn64},
      {"\u212aelvin.example", std::nullopt, "kelvin.example"},
      {"www.example", std::nullopt, std::nullopt},
      {"example.xn--p", std::nullopt, std::nullopt},
      {"a..com", std::nullopt, std::nullopt},
      {long_name + "x", std::nullopt, std::nullopt},
  };

  Requests t;
  wexa_test::put(t.r.bridge() / "web.json", "{}");
  wexa_test::put(t.second / "web.json", "{}");
  std::vector<std::string> expected_host, expected_safari;
  for (const auto& f : forms) {
    Value message{{"type", "site-request"}, {"domain", f.typed}, {"reason", "for school"}};
    Value host = web::answer(t.r.bridge(), message, t.now());
    EXPECT_EQ(host["ok"], f.host.has_value()) << f.typed << " " << wexa_core::json::dump(host);
    if (f.host) expected_host.push_back(*f.host);
    Value safari = wexa_safari::Web::answer(message, t.second, std::chrono::system_clock::now());
    EXPECT_EQ(safari["ok"], f.safari.has_value()) << f.typed << " " << wexa_core::json::dump(safari);
    if (f.safari) expected_safari.push_back(*f.safari);
  }
  site_requests(*t.a);

  std::vector<std::string> sent;
  for (const auto& q : t.r.f.service.requests(CREATE)) {
    sent.push_back(q.body["target"]["id"].get<std::string>());
    EXPECT_EQ(q.body["reason"], "for school");
  }
  std::vector<std::string> expected = expected_host;
  expected.insert(expected.end(), expected_safari.begin(), expected_safari.end());
  EXPECT_EQ(sent, expected);
  EXPECT_TRUE(t.sending(t.r.bridge()).empty());
  EXPECT_TRUE(t.sending(t.second).empty());
}

TEST(SiteRequests, TheWorkerSendsWhenAQueueWaits) {
  Requests t;
  Worker w(*t.a);
  w.step();
  t.r.f.service.clear();
  t.queue(t.second, "a.test");
  w.step();
  EXPECT_EQ(t.r.f.service.requests(CREATE).size(), 1u);
}

// ---- the web rules and blocked-app reports ----

TEST(WebRules, WhatIsPublished) {
  using testing::mine_json;
  Value strict{{"level", "STRICT"}, {"allow", {"a.test"}}, {"block", {"b.test"}}, {"categories", {"ADULT", "SOCIAL"}}};
  Value eased{{"level", "STANDARD"}, {"allow", {"a.test"}}, {"block", Value::array()}, {"categories", {"ADULT"}}};
  Value off{{"level", "OFF"}, {"allow", Value::array()}, {"block", Value::array()}, {"categories", Value::array()}};
  struct Case {
    const char* what;
    std::string kind;
    bool rules_off;
    std::optional<std::string> free_until;
    Value expected;
  };
  const Case cases[] = {
      {"no free time", "CHILD", false, std::nullopt, strict},
      {"free time now", "CHILD", false, "2099-01-01T00:00:00Z", eased},
      {"free time over", "CHILD", false, "2020-01-01T00:00:00Z", strict},
      {"free time unreadable", "CHILD", false, "tomorrow", strict},
      {"owner switched off", "SELF", true, std::nullopt, off},
      {"owner switched off, free time", "SELF", true, "2099-01-01T00:00:00Z", off},
      {"a child's device ignores the switch", "CHILD", true, std::nullopt, strict},
  };
  for (const auto& c : cases) {
    Requests t;
    Value rules = mine_json();
    rules["kind"] = c.kind;
    rules["policy"]["webFilter"] = strict;
    if (c.free_until) rules["policy"]["free"] = Value{{"until", *c.free_until}};
    auto s = t.a->state.lock();
    s->mine = testing::mine_of(rules).for_this_device();
    s->rules_off = c.rules_off;
    s->sources = {Value{{"id", "src"}}};
    publish_web(*t.a, *s);
    for (const auto& dir : {t.r.bridge(), t.second}) {
      auto web = wexa_core::json::parse(wexa_test::get(dir / "web.json"));
      ASSERT_TRUE(web) << c.what;
      EXPECT_EQ((*web)["webFilter"], c.expected) << c.what;
      EXPECT_EQ((*web)["child"], "Ada") << c.what;
      EXPECT_EQ((*web)["sources"], Value::array({Value{{"id", "src"}}})) << c.what;
    }
  }
}

TEST(WebRules, NoRulesLeaveWebJsonAsItIsAndNoNameIsEmpty) {
  Requests t;
  wexa_test::put(t.r.bridge() / "web.json", "{\"old\":1}");
  publish_web(*t.a, *t.a->state.lock());
  EXPECT_EQ(wexa_test::get(t.r.bridge() / "web.json"), "{\"old\":1}");
  EXPECT_FALSE(fs::exists(t.second / "web.json"));

  t.r.f.service.set_paired(true, Value{{"displayName", 42}});
  auto s = t.a->state.lock();
  s->mine = testing::mine_of(testing::mine_json()).for_this_device();
  publish_web(*t.a, *s);
  EXPECT_EQ((*wexa_core::json::parse(wexa_test::get(t.second / "web.json")))["child"], "");
}

// The keyring holds the session back (no user known to the engine) while free time starts
// or ends: web.json names the child kept in the saved state, or, with none kept, stays as it
// was. The home page greets the kept child too.
TEST(WebRules, HeldByTheKeyringTheChildsNameStays) {
  Requests t;
  const auto web = t.r.bridge() / "web.json";
  t.r.f.service.set_paired(true, Value{{"displayName", "Mia"}, {"id", "c1"}});
  {
    auto s = t.a->state.lock();
    s->mine = testing::mine_of(testing::mine_json()).for_this_device();
    keep_child(*t.a, *s);
    EXPECT_EQ(s->user, (Value{{"displayName", "Mia"}}));  // the name alone is kept
  }
  EXPECT_EQ(read_saved(wexa_test::get(t.r.data() / "agent.json")).user, (Value{{"displayName", "Mia"}}));

  t.r.f.service.set_paired(false);
  t.r.f.service.set_held(true);
  publish_web(*t.a, *t.a->state.lock());
  EXPECT_EQ((*wexa_core::json::parse(wexa_test::get(web)))["child"], "Mia");
  EXPECT_EQ(view(*t.a)["child"]["displayName"], "Mia");

  t.a->state.lock()->user = Value();
  wexa_test::put(web, "{\"old\":1}");
  publish_web(*t.a, *t.a->state.lock());
  EXPECT_EQ(wexa_test::get(web), "{\"old\":1}");
}

TEST(BlockedAppReport, AnUnreachableServiceShowsTheErrorAndTheReportIsLost) {
  Requests t;
  t.r.f.service.script(BLOCKED, std::unexpected(EngineError::make(0, "network")));
  Value body{{"reason", "APP_LIMIT"},
             {"target", {{"id", "g"}, {"kind", "APP"}, {"label", "G"}, {"platform", "MACOS"}}}};
  act(*t.a, body);
  EXPECT_EQ(view(*t.a)["error"]["key"], "network");
  EXPECT_EQ(t.r.f.service.requests(BLOCKED).size(), 1u);
  EXPECT_EQ(t.r.f.service.requests(BLOCKED)[0].body, body);
  Worker w(*t.a);
  w.step();
  EXPECT_EQ(t.r.f.service.requests(BLOCKED).size(), 1u);  // nothing queued, nothing sent again
}

}  // namespace
}  // namespace wexa_app::agent
