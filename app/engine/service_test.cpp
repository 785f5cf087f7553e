// The service client against the fake family service over real sockets on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/engine/engine.hpp"
#include "core/json/value.hpp"
#include "core/vault/testing/fake_keyring.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/slowdown.hpp"

namespace wexa_app::engine {
namespace {

namespace json = wexa_core::json;
using wexa_tests::FakeService;
using wexa_tests::LoggedRequest;

constexpr std::string_view kMine = "/policy/public/1.0/mine";
constexpr std::string_view kAway = "/device/public/1.0/away";
constexpr std::string_view kReport = "/usage/public/1.0/report";
constexpr std::string_view kRedeem = "/pairing/public/1.0/redeem";
constexpr std::string_view kRefresh = "/credential/public/1.0/refresh";
constexpr std::string_view kRelease = "/device/public/1.0/release";
constexpr std::string_view kRegister = "/device/public/1.0/register";

// 2030-01-01T00:00:00Z
constexpr std::int64_t kExpiry = 1893456000;
constexpr const char* kExpiryText = "2030-01-01T00:00:00Z";

const DeviceFacts kFacts{"MacBookPro18,3", "Mia\u2019s Mac", "14.5"};

struct Options {
  std::string base;  // the fake's plain origin when empty
  std::shared_ptr<HttpClient> client;
  DeviceFacts facts = kFacts;
  std::string zone = "Europe/Istanbul";
  bool paired_before = false;  // the data folder shows a pairing
};

class Service : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeService(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  void SetUp() override {
    fake().clear();
    fake().command(
        {{"op", "set"}, {"role", "SLAVE"}, {"user", nullptr}, {"access_ttl", 3600}, {"expires_text", nullptr}});
    keyring_ = std::make_shared<wexa_core::vault::FakeKeyring>();
    UPGRADE_REQUIRED = false;
  }
  void TearDown() override { engine_.reset(); }

  static FakeService& fake() { return *fake_; }

  Engine& open(Options o = {}) {
    EngineSetup s;
    s.store = wexa_core::vault::Vault::keychain("Wexa device", keyring_);
    s.base = o.base.empty() ? fake().http_url() : o.base;
    s.client = o.client ? o.client : http_agent(std::chrono::seconds(5), std::string(USER_AGENT));
    s.facts = [facts = o.facts] { return facts; };
    s.zone = [zone = o.zone] { return zone; };
    s.paired_before = [paired = o.paired_before] { return paired; };
    s.sleep = [this](std::chrono::seconds d) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d.count());
    };
    s.now = [this] {
      std::int64_t fixed = now_.load();
      if (fixed != 0) return fixed;
      return static_cast<std::int64_t>(std::time(nullptr));
    };
    auto made = Engine::open(std::move(s));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    engine_ = std::move(*made);
    return *engine_;
  }

  // Pairs with the fake's ordinary redeem answer; tokens expire at kExpiryText.
  void pair_child(Engine& e) {
    fake().command({{"op", "set"}, {"expires_text", kExpiryText}});
    now_ = kExpiry - 3600;
    auto user = e.pair("ABCD2345", "captcha-token");
    ASSERT_TRUE(user.has_value()) << user.error();
    ASSERT_TRUE(e.paired());
  }

  std::vector<std::int64_t> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

  static json::Value body_of(const LoggedRequest& r) { return *json::parse(r.body); }

  // The text in the keychain item of the device secrets.
  std::optional<std::string> stored() const { return keyring_->item("Wexa device", "state"); }
  // The next keychain writes answer these statuses (0: the write happens).
  void script_writes(std::initializer_list<std::int32_t> statuses) {
    for (auto st : statuses) keyring_->script.emplace_back(wexa_core::vault::FakeKeyring::Op::Update, st);
  }

  std::shared_ptr<wexa_core::vault::FakeKeyring> keyring_;
  std::unique_ptr<Engine> engine_;
  std::atomic<std::int64_t> now_{0};
  std::mutex mu_;
  std::vector<std::int64_t> sleeps_;
  static FakeService* fake_;
};
FakeService* Service::fake_ = nullptr;

std::vector<std::string> own_header_names(const LoggedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [n, v] : r.headers) {
    if (n == "Host" || n == "User-Agent" || n == "Accept" || n == "Content-Length") continue;
    names.push_back(n);
  }
  return names;
}

TEST_F(Service, HeadersOfEveryCall) {
  Engine& e = open();
  const Secrets ids = e.secrets();
  pair_child(e);
  ASSERT_TRUE(e.call(kReport, json::Value{{"day", "2026-12-15"}}).has_value());
  e.set_locale("", "America/New_York");
  ASSERT_TRUE(e.send(kMine, json::Value::object(), std::nullopt).has_value());

  auto all = fake().requests();
  ASSERT_EQ(all.size(), 3u);
  const std::vector<std::string> base = {
      "Content-Type",     "X-APP",         "X-CLIENT-VERSION", "X-APP-BUILD", "X-DEVICE-MODEL", "X-OPERATING-SYSTEM",
      "X-SYSTEM-VERSION", "X-DEVICE-NAME", "X-PLATFORM",       "X-DEVICE-ID", "X-DEVICE-KEY"};
  auto with = [&](std::vector<std::string> tail) {
    auto names = base;
    names.insert(names.end(), tail.begin(), tail.end());
    return names;
  };
  // The pairing: a kept key, no bearer.
  EXPECT_EQ(own_header_names(all[0]), with({"Accept-Language", "X-TIMEZONE", "Idempotency-Key"}));
  // An authenticated call: the bearer last.
  EXPECT_EQ(own_header_names(all[1]), with({"Accept-Language", "X-TIMEZONE", "Idempotency-Key", "Authorization"}));
  // An empty language sends no Accept-Language; a read path has no key.
  EXPECT_EQ(own_header_names(all[2]), with({"X-TIMEZONE"}));

  const LoggedRequest& r = all[1];
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-APP"), "DESKTOP_APPLICATION");
  EXPECT_EQ(r.header("X-CLIENT-VERSION"), "1.0.0");
  EXPECT_EQ(r.header("X-APP-BUILD"), "14");
  EXPECT_EQ(r.header("X-DEVICE-MODEL"), "MacBookPro18,3");
  EXPECT_EQ(r.header("X-OPERATING-SYSTEM"), "macOS");
  EXPECT_EQ(r.header("X-SYSTEM-VERSION"), "14.5");
  EXPECT_EQ(r.header("X-DEVICE-NAME"), "Mia%E2%80%99s%20Mac");
  EXPECT_EQ(r.header("X-PLATFORM"), "MACOS");
  EXPECT_EQ(r.header("X-DEVICE-ID"), ids.deviceId);
  EXPECT_EQ(r.header("X-DEVICE-KEY"), ids.deviceKey);
  EXPECT_EQ(r.header("Accept-Language"), "en");
  EXPECT_EQ(r.header("X-TIMEZONE"), "Europe/Istanbul");
  EXPECT_EQ(r.header("Authorization"), "Bearer " + e.secrets().session->access);
  EXPECT_EQ(r.header("User-Agent"), "Wexa/1.0.0");
  EXPECT_EQ(r.body, R"({"day":"2026-12-15"})");
  EXPECT_EQ(all[2].header("X-TIMEZONE"), "America/New_York");
  for (const auto& req : all)
    for (const auto& [n, v] : req.headers) EXPECT_FALSE(v.empty()) << n;
}

TEST_F(Service, HeaderValuesCannotSplitTheRequest) {
  Engine& e = open();
  const std::vector<std::string> languages = {"en\r\nX-Injected: 1", "en\n", std::string("e\0n", 3)};
  for (const auto& language : languages) {
    e.set_locale(language, "Europe/Istanbul");
    auto got = e.send(kMine, json::Value::object(), std::nullopt);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().status, 0);
  }
  EXPECT_TRUE(fake().requests().empty());
  e.set_locale("en", "Europe/Istanbul\r\nX-Injected: 1");
  EXPECT_FALSE(e.send(kReport, json::Value::object(), std::nullopt).has_value());
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(Service, IdempotencyClasses) {
  Engine& e = open();
  ASSERT_TRUE(e.send(kMine, json::Value::object(), std::nullopt).has_value());
  ASSERT_TRUE(e.send(kAway, json::Value::object(), std::nullopt).has_value());
  ASSERT_TRUE(e.send(kAway, json::Value::object(), std::nullopt).has_value());
  auto mine = fake().requests(kMine);
  auto away = fake().requests(kAway);
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(away.size(), 2u);
  EXPECT_FALSE(mine[0].has("Idempotency-Key"));
  EXPECT_FALSE(away[0].header("Idempotency-Key").empty());
  EXPECT_NE(away[0].header("Idempotency-Key"), away[1].header("Idempotency-Key"));
  EXPECT_TRUE(e.secrets().pending.empty());  // fresh keys are never stored
}

TEST_F(Service, KeptKeySurvivesALostConnectionAndIsReplayed) {
  Engine& e = open();
  const json::Value body = json::Value{{"b", 2}, {"a", 1}};
  // The service handles the first report, then the connection breaks before its answer.
  fake().script(kReport, json::Value::array({{{"drop", "after"}}}));
  auto first = e.send(kReport, body, std::nullopt);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), EngineError::make(0, "network"));
  const auto pending = e.secrets().pending;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.begin()->first, R"(["/usage/public/1.0/report",{"a":1,"b":2}])");
  // The key is in the keychain too, so it would survive a restart.
  EXPECT_NE(stored()->find(pending.begin()->second), std::string::npos);

  // The same report again, members in another order: the same key, answered from the
  // service's kept answer, and the entry goes.
  auto second = e.send(kReport, json::Value{{"a", 1}, {"b", 2}}, std::nullopt);
  ASSERT_TRUE(second.has_value()) << second.error();
  auto sent = fake().requests(kReport);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), pending.begin()->second);
  EXPECT_EQ(sent[1].header("Idempotency-Key"), pending.begin()->second);
  EXPECT_TRUE(sent[1].replayed);
  EXPECT_TRUE(e.secrets().pending.empty());
  EXPECT_EQ(stored()->find(pending.begin()->second), std::string::npos);
}

TEST_F(Service, KeptKeySurvivesARestart) {
  {
    Engine& e = open();
    fake().script(kReport, json::Value::array({{{"drop", "before"}}}));
    EXPECT_FALSE(e.send(kReport, json::Value{{"a", 1}}, std::nullopt).has_value());
    engine_.reset();
  }
  Engine& again = open();
  ASSERT_TRUE(again.send(kReport, json::Value{{"a", 1}}, std::nullopt).has_value());
  auto sent = fake().requests(kReport);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_FALSE(sent[1].replayed);  // the first never reached the handler
}

TEST_F(Service, RepeatsOnBusyAndUnavailable) {
  Engine& e = open();
  json::Value busy = {{"status", 409}, {"errorCode", "40002"}, {"messageKey", "busy"}, {"retryAfter", "2"}};
  fake().script(kReport, json::Value::array({busy, busy, busy, busy, busy}));
  auto got = e.send(kReport, json::Value{{"n", 1}}, std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().status, 409);
  EXPECT_EQ(got.error().code, "40002");
  EXPECT_EQ(got.error().retry_after, 2u);
  auto sent = fake().requests(kReport);
  ASSERT_EQ(sent.size(), 4u);  // the first attempt and three repeats
  for (const auto& r : sent) EXPECT_EQ(r.header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(sleeps(), (std::vector<std::int64_t>{2, 2, 2}));
  EXPECT_EQ(e.secrets().pending.size(), 1u);  // outcome unknown: the key stays

  // 503 with "90006" and no Retry-After: one repeat after 1 second, then the answer.
  fake().clear();
  sleeps_.clear();
  json::Value unavailable = {{"status", 503}, {"errorCode", "90006"}};
  fake().script(kReport, json::Value::array({unavailable}));
  ASSERT_TRUE(e.send(kReport, json::Value{{"n", 2}}, std::nullopt).has_value());
  EXPECT_EQ(fake().requests(kReport).size(), 2u);
  EXPECT_EQ(sleeps(), (std::vector<std::int64_t>{1}));

  // A read path is never repeated.
  fake().clear();
  sleeps_.clear();
  fake().script(kMine, json::Value::array({unavailable}));
  auto read = e.send(kMine, json::Value::object(), std::nullopt);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().status, 503);
  EXPECT_EQ(fake().requests(kMine).size(), 1u);
  EXPECT_TRUE(sleeps().empty());
}

TEST_F(Service, RetryAfterWaits) {
  Engine& e = open();
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"0", 1}, {"+3", 3}, {"3 ", 1}, {"soon", 1}, {"3600", 60}};
  for (const auto& [value, wait] : cases) {
    SCOPED_TRACE(value);
    sleeps_.clear();
    fake().script(kReport, json::Value::array({{{"status", 409}, {"errorCode", "40002"}, {"retryAfter", value}}}));
    ASSERT_TRUE(e.send(kReport, json::Value{{"v", value}}, std::nullopt).has_value());
    EXPECT_EQ(sleeps(), std::vector<std::int64_t>{wait});
  }
}

TEST_F(Service, RealWaitBeforeARepeat) {
  EngineSetup s;
  s.store = wexa_core::vault::Vault::keychain("Wexa device", keyring_);
  s.base = fake().http_url();
  s.facts = [] { return kFacts; };
  auto made = Engine::open(std::move(s));
  ASSERT_TRUE(made.has_value());
  fake().script(kReport, json::Value::array({{{"status", 503}, {"errorCode", "90006"}, {"retryAfter", "1"}}}));
  ASSERT_TRUE((*made)->send(kReport, json::Value{{"real", true}}, std::nullopt).has_value());
  auto sent = fake().requests(kReport);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[1].time - sent[0].time, 0.99);
}

TEST_F(Service, PendingEntriesByOutcome) {
  Engine& e = open();
  struct Case {
    const char* what;
    json::Value script;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"success", {{"status", 200}}, false},
      {"client error", {{"status", 400}, {"errorCode", "40000"}}, false},
      {"client error with a repeat code", {{"status", 404}, {"errorCode", "90006"}}, true},
      {"server error", {{"status", 500}, {"errorCode", "50000"}}, true},
      {"server error settled", {{"status", 502}, {"errorCode", "90004"}}, false},
      {"garbage under 200", {{"status", 200}, {"body", "<html>"}}, true},
      {"garbage under 500", {{"status", 500}, {"body", "<html>"}}, true},
      {"connection cut", {{"drop", "after"}}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Value body = {{"case", ++n}};
    fake().script(kReport, json::Value::array({c.script}));
    auto got = e.send(kReport, body, std::nullopt);
    EXPECT_EQ(e.secrets().pending.contains(pending_key(kReport, body)), c.kept);
    // A caller of a keyed request never sees a status-0 error other than "network".
    if (!got && got.error().status == 0) {
      EXPECT_EQ(got.error(), EngineError::make(0, "network"));
    }
  }
}

TEST_F(Service, FullPendingMapStartsOver) {
  Engine& e = open();
  for (int i = 0; i < 64; ++i) {
    fake().script(kReport, json::Value::array({{{"status", 500}}}));
    ASSERT_FALSE(e.send(kReport, json::Value{{"i", i}}, std::nullopt).has_value());
  }
  ASSERT_EQ(e.secrets().pending.size(), 64u);
  fake().script(kReport, json::Value::array({{{"status", 500}}}));
  ASSERT_FALSE(e.send(kReport, json::Value{{"i", 64}}, std::nullopt).has_value());
  auto pending = e.secrets().pending;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.begin()->first, pending_key(kReport, json::Value{{"i", 64}}));
}

TEST_F(Service, AnswerBodyCap) {
  Engine& e = open();
  // Exactly 4 MiB is read; one byte more is not, whether its length is announced or not.
  fake().script(kMine, json::Value::array({{{"bodySize", 4194304}}}));
  auto whole = e.send(kMine, json::Value::object(), std::nullopt);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->get<std::string>().size(), 4194304u - 38);

  const std::vector<json::Value> over = {{{"bodySize", 4194305}},
                                         {{"bodySize", 4194305}, {"chunked", true}},
                                         {{"bodySize", 64 * 1024 * 1024}, {"chunked", true}}};
  for (const auto& script : over) {
    SCOPED_TRACE(json::dump(script));
    fake().script(kMine, json::Value::array({script}));
    auto read = e.send(kMine, json::Value::object(), std::nullopt);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), EngineError::make(0, "network.lost"));
    fake().script(kReport, json::Value::array({script}));
    auto kept = e.send(kReport, json::Value::object(), std::nullopt);
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error(), EngineError::make(0, "network"));
    EXPECT_TRUE(e.secrets().pending.contains(pending_key(kReport, json::Value::object())));
  }
}

TEST_F(Service, RefusedPortVersusDroppedConnection) {
  Engine& refused = open({.base = "http://127.0.0.1:" + std::to_string(wexa_tests::closed_port())});
  auto read = refused.send(kMine, json::Value::object(), std::nullopt);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), EngineError::make(0, "network"));
  auto kept = refused.send(kReport, json::Value{{"x", 1}}, std::nullopt);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), EngineError::make(0, "network"));
  EXPECT_TRUE(refused.secrets().pending.empty());  // surely never sent: the key goes
  engine_.reset();

  Engine& e = open();
  for (const char* when : {"before", "after"}) {
    SCOPED_TRACE(when);
    fake().script(kMine, json::Value::array({{{"drop", when}}}));
    auto lost = e.send(kMine, json::Value::object(), std::nullopt);
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error(), EngineError::make(0, "network.lost"));
    const json::Value body = {{"when", when}};
    fake().script(kReport, json::Value::array({{{"drop", when}}}));
    auto keyed = e.send(kReport, body, std::nullopt);
    ASSERT_FALSE(keyed.has_value());
    EXPECT_EQ(keyed.error(), EngineError::make(0, "network"));
    EXPECT_TRUE(e.secrets().pending.contains(pending_key(kReport, body)));
  }
}

TEST_F(Service, StallPastTheTimeLimit) {
  Engine& e = open({.client = http_agent(std::chrono::seconds(1), std::string(USER_AGENT))});
  fake().script(kMine, json::Value::array({{{"stall", 3}}}));
  auto got = e.send(kMine, json::Value::object(), std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), EngineError::make(0, "network.lost"));
}

TEST_F(Service, UpgradeRequiredAndGarbage) {
  Engine& e = open();
  fake().script(kMine, json::Value::array({{{"status", 426}, {"messageKey", "app.upgrade"}}}));
  auto got = e.send(kMine, json::Value::object(), std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().status, 426);
  EXPECT_EQ(got.error().key, "app.upgrade");
  EXPECT_TRUE(UPGRADE_REQUIRED.load());

  fake().script(kMine, json::Value::array({{{"status", 502}, {"body", "Bad gateway"}, {"retryAfter", "4"}}}));
  auto garbage = e.send(kMine, json::Value::object(), std::nullopt);
  ASSERT_FALSE(garbage.has_value());
  EngineError want = EngineError::make(502, "engine.reply");
  want.message = "Unexpected answer from the server.";
  want.retry_after = 4;
  EXPECT_EQ(garbage.error(), want);
}

TEST_F(Service, NoSessionNoRequest) {
  Engine& e = open();
  auto got = e.call(kMine, json::Value::object());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), EngineError::make(401, "auth.session.ended"));
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(Service, RefreshBeforeExpiryWithRotation) {
  Engine& e = open();
  pair_child(e);
  const Session first = *e.secrets().session;

  // 31 seconds left: straight to the request.
  now_ = kExpiry - 31;
  ASSERT_TRUE(e.call(kMine, json::Value::object()).has_value());
  EXPECT_TRUE(fake().requests(kRefresh).empty());

  // 30 seconds left: renewed first, the new session stored, the call made with it.
  now_ = kExpiry - 30;
  fake().command({{"op", "set"}, {"expires_text", "2030-01-01T01:00:00+01:00"}});
  ASSERT_TRUE(e.call(kMine, json::Value::object()).has_value());
  auto refreshes = fake().requests(kRefresh);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(body_of(refreshes[0]), (json::Value{{"refreshToken", first.refresh}}));
  EXPECT_FALSE(refreshes[0].has("Authorization"));
  const Session second = *e.secrets().session;
  EXPECT_NE(second.access, first.access);
  EXPECT_NE(second.refresh, first.refresh);
  EXPECT_EQ(second.accessExpiresAt, "2030-01-01T01:00:00+01:00");  // kept as the service wrote it
  EXPECT_EQ(second.user, first.user);
  auto mine = fake().requests(kMine);
  EXPECT_EQ(mine.back().header("Authorization"), "Bearer " + second.access);
  EXPECT_NE(stored()->find(second.refresh), std::string::npos);

  // The same expiry in another offset is the same instant: still within the margin.
  fake().clear();
  ASSERT_TRUE(e.call(kMine, json::Value::object()).has_value());
  EXPECT_EQ(fake().requests(kRefresh).size(), 1u);
  // The rotated-out refresh token no longer works at the service.
  fake().command({{"op", "set"}, {"expires_text", kExpiryText}});
  auto state = fake().command({{"op", "state"}});
  for (const auto& t : state["refresh"]) EXPECT_NE(t.get<std::string>(), first.refresh);
}

TEST_F(Service, RefreshKeepsTheUserAndChecksTokens) {
  Engine& e = open();
  pair_child(e);
  const Session before = *e.secrets().session;
  now_ = kExpiry;

  struct Case {
    const char* what;
    json::Value content;
  };
  const std::vector<Case> bad = {
      {"empty refresh", {{"access", "a"}, {"refresh", ""}, {"accessExpiresAt", kExpiryText}}},
      {"no access", {{"refresh", "r"}, {"accessExpiresAt", kExpiryText}}},
      {"expiry not a timestamp", {{"access", "a"}, {"refresh", "r"}, {"accessExpiresAt", "2030-01-01"}}},
      {"expiry without offset", {{"access", "a"}, {"refresh", "r"}, {"accessExpiresAt", "2030-01-01T00:00:00"}}},
      {"access a number", {{"access", 5}, {"refresh", "r"}, {"accessExpiresAt", kExpiryText}}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    fake().script(kRefresh, json::Value::array({{{"content", c.content}}}));
    auto got = e.call(kMine, json::Value::object());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), EngineError::uncertain());
    EXPECT_EQ(*e.secrets().session, before);
  }
  EXPECT_TRUE(fake().requests(kMine).empty());

  // A refresh answer with a user of its own does not change the stored user.
  fake().script(kRefresh, json::Value::array({{{"content",
                                                {{"access", "a2"},
                                                 {"refresh", "r2"},
                                                 {"accessExpiresAt", kExpiryText},
                                                 {"user", {{"role", "PARENT"}}}}}}}));
  fake().script(kMine, json::Value::array({{{"status", 200}}}));
  ASSERT_TRUE(e.call(kMine, json::Value::object()).has_value());
  EXPECT_EQ(e.secrets().session->access, "a2");
  EXPECT_EQ(e.secrets().session->user, before.user);
}

TEST_F(Service, RefreshRefused) {
  Engine& e = open();
  pair_child(e);
  const Session before = *e.secrets().session;
  fake().command({{"op", "revoke"}});
  now_ = kExpiry - 10;
  auto got = e.call(kMine, json::Value::object());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().status, 401);
  EXPECT_EQ(got.error().key, "auth.refresh.invalid");
  EXPECT_EQ(*e.secrets().session, before);
  EXPECT_TRUE(fake().requests(kMine).empty());
}

TEST_F(Service, ClockSetBackDoesNotUnpair) {
  Engine& e = open();
  pair_child(e);
  const Session before = *e.secrets().session;
  // The service has let the token run out while this computer's clock says it has an hour.
  fake().command({{"op", "expire"}});
  now_ = kExpiry - 3600;
  auto got = e.call(kReport, json::Value{{"n", 1}});
  ASSERT_TRUE(got.has_value()) << got.error();
  auto reports = fake().requests(kReport);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].header("Authorization"), "Bearer " + before.access);
  EXPECT_EQ(reports[1].header("Authorization"), "Bearer " + e.secrets().session->access);
  EXPECT_EQ(fake().requests(kRefresh).size(), 1u);

  // A 401 right after a refresh goes to the caller: no second refresh.
  fake().clear();
  now_ = kExpiry;
  fake().script(kMine, json::Value::array({{{"status", 401}, {"messageKey", "auth.session.ended"}}}));
  auto refused = e.call(kMine, json::Value::object());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(fake().requests(kRefresh).size(), 1u);
  EXPECT_EQ(fake().requests(kMine).size(), 1u);
}

TEST_F(Service, ConcurrentCallsRefreshOnce) {
  Engine& e = open();
  pair_child(e);
  now_ = kExpiry - 5;
  fake().command({{"op", "set"}, {"expires_text", "2030-01-01T02:00:00Z"}});
  fake().script(kRefresh, json::Value::array({{{"stall", 0.3}}}));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      if (e.call(kReport, json::Value{{"thread", i}})) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(fake().requests(kRefresh).size(), 1u);
  auto reports = fake().requests(kReport);
  ASSERT_EQ(reports.size(), 4u);
  for (const auto& r : reports) EXPECT_EQ(r.header("Authorization"), "Bearer " + e.secrets().session->access);
}

TEST_F(Service, ForgetKeepsTheIdentity) {
  Engine& e = open();
  pair_child(e);
  fake().script(kReport, json::Value::array({{{"status", 500}}}));
  ASSERT_FALSE(e.call(kReport, json::Value::object()).has_value());
  ASSERT_FALSE(e.secrets().pending.empty());
  const Secrets before = e.secrets();
  e.forget();
  EXPECT_FALSE(e.paired());
  EXPECT_EQ(e.user(), json::Value());
  const Secrets after = e.secrets();
  EXPECT_EQ(after.deviceId, before.deviceId);
  EXPECT_EQ(after.deviceKey, before.deviceKey);
  EXPECT_TRUE(after.pending.empty());
  EXPECT_EQ(read_secrets(*stored()).value(), after);
}

TEST_F(Service, PairingAChild) {
  Engine& e = open({.facts = {"MacBookPro18,3", std::string(100, 'c'), ""}});
  // Keys pending from before are dropped by a new pairing.
  fake().script(kReport, json::Value::array({{{"status", 500}}}));
  ASSERT_FALSE(e.send(kReport, json::Value::object(), std::nullopt).has_value());
  ASSERT_EQ(e.secrets().pending.size(), 1u);

  auto user = e.pair("ABCD2345", "captcha-token");
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ(*user, (json::Value{{"id", "u-1"}, {"displayName", "Mia"}, {"role", "SLAVE"}}));
  EXPECT_TRUE(e.paired());
  EXPECT_EQ(e.user(), *user);
  EXPECT_TRUE(e.secrets().pending.empty());

  auto redeems = fake().requests(kRedeem);
  ASSERT_EQ(redeems.size(), 1u);
  EXPECT_FALSE(redeems[0].has("Authorization"));
  EXPECT_EQ(redeems[0].body, R"({"appVersion":"1.0.0","captcha":"captcha-token","code":"ABCD2345","deviceId":")" +
                                 e.secrets().deviceId + R"(","deviceName":")" + std::string(80, 'c') +
                                 R"(","model":"MacBookPro18,3","osVersion":""})");
  EXPECT_EQ(redeems[0].header("X-DEVICE-NAME"), std::string(80, 'c'));
  EXPECT_FALSE(redeems[0].has("X-SYSTEM-VERSION"));

  // The session is in the keychain: a restart is still paired.
  engine_.reset();
  Engine& again = open();
  EXPECT_TRUE(again.paired());
  EXPECT_EQ(again.user(), *user);
}

TEST_F(Service, PairingRefusesOtherAccounts) {
  const std::vector<std::pair<const char*, json::Value>> users = {
      {"parent", {{"role", "MASTER"}}}, {"lower case", {{"role", "slave"}}}, {"no role", {{"displayName", "Ann"}}},
      {"role not text", {{"role", 1}}}, {"user not an object", "SLAVE"},
  };
  for (const auto& [what, user] : users) {
    SCOPED_TRACE(what);
    fake().clear();
    keyring_ = std::make_shared<wexa_core::vault::FakeKeyring>();
    Engine& e = open();
    fake().command({{"op", "set"}, {"user", user}});
    auto got = e.pair("ABCD2345", "c");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), EngineError::make(0, "pairing.not.child"));
    EXPECT_FALSE(e.paired());
    auto releases = fake().requests(kRelease);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_FALSE(releases[0].has("Authorization"));
    EXPECT_EQ(releases[0].body, "{}");
    EXPECT_FALSE(releases[0].header("Idempotency-Key").empty());
    EXPECT_FALSE(releases[0].header("X-DEVICE-KEY").empty());
    engine_.reset();
  }

  // A redeem answer without any user is not a child's either.
  fake().clear();
  Engine& e = open();
  json::Value tokens = fake().command({{"op", "issue"}})["tokens"];
  fake().script(kRedeem, json::Value::array({{{"content", {{"tokens", tokens}}}}}));
  auto got = e.pair("ABCD2345", "c");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().key, "pairing.not.child");
  EXPECT_FALSE(e.paired());
}

TEST_F(Service, NonChildSessionIsNeverKept) {
  const std::vector<std::pair<const char*, json::Value>> releases = {
      {"release fails", {{"status", 500}, {"errorCode", "50000"}}},
      {"release unreachable", {{"drop", "before"}}},
      {"release answers 404", {{"status", 404}}},
  };
  for (const auto& [what, answer] : releases) {
    SCOPED_TRACE(what);
    fake().clear();
    keyring_ = std::make_shared<wexa_core::vault::FakeKeyring>();
    Engine& e = open();
    pair_child(e);  // an earlier pairing that the new code replaces
    fake().command({{"op", "set"}, {"role", "MASTER"}});
    fake().script(kRelease, json::Value::array({answer}));
    auto got = e.pair("WXYZ2345", "c");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), EngineError::make(0, "pairing.not.child"));
    EXPECT_FALSE(e.paired());
    EXPECT_EQ(e.user(), json::Value());
    EXPECT_TRUE(e.secrets().pending.empty());
    // The stored secrets hold no session and none of the refused account's tokens.
    auto kept = read_secrets(*stored());
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->session.has_value());
    auto state = fake().command({{"op", "state"}});
    for (const auto& t : state["access"]) {
      EXPECT_EQ(stored()->find(t.get<std::string>()), std::string::npos);
    }
    engine_.reset();
    fake().command({{"op", "set"}, {"role", "SLAVE"}});
  }
}

// Pairing with another account while paired: the earlier child session ends at once, not
// when the release has answered, so a call on another thread in the meantime cannot go out
// with its token.
TEST_F(Service, NonChildPairingEndsTheEarlierSessionBeforeTheRelease) {
  Engine& e = open();
  pair_child(e);
  fake().script(kReport, json::Value::array({{{"status", 500}}}));
  ASSERT_FALSE(e.call(kReport, json::Value::object()).has_value());
  ASSERT_FALSE(e.secrets().pending.empty());
  const std::size_t reports = fake().requests(kReport).size();

  fake().command({{"op", "set"}, {"role", "MASTER"}});
  fake().script(kRelease, json::Value::array({{{"stall", 1.5}}}));
  Outcome<json::Value> got = json::Value();
  std::jthread pairing([&] { got = e.pair("WXYZ2345", "c"); });  // joined also when a check stops the test
  wexa_test::eventually([&] { return !fake().requests(kRelease).empty(); }, std::chrono::seconds(10));
  ASSERT_EQ(fake().requests(kRelease).size(), 1u);

  // The release is still on its way; the only key pending is its own.
  auto only_release = [](const Secrets& s) {
    for (const auto& [key, idem] : s.pending) {
      if (!key.starts_with(R"([")" + std::string(kRelease) + "\"")) return false;
    }
    return true;
  };
  EXPECT_FALSE(e.paired());
  EXPECT_TRUE(only_release(e.secrets()));
  auto during = e.call(kReport, json::Value::object());
  ASSERT_FALSE(during.has_value());
  EXPECT_EQ(during.error().status, 401);
  auto kept = read_secrets(*stored());
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->session.has_value());
  EXPECT_TRUE(only_release(*kept));
  pairing.join();

  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), EngineError::make(0, "pairing.not.child"));
  EXPECT_FALSE(e.paired());
  // No call went out with the earlier session's token after the pairing began.
  EXPECT_EQ(fake().requests(kReport).size(), reports);
  for (const auto& r : fake().requests(kRelease)) EXPECT_FALSE(r.has("Authorization"));
}

TEST_F(Service, PairingFailures) {
  Engine& e = open();
  pair_child(e);
  const Session before = *e.secrets().session;

  // A refused code: the service's error, nothing stored.
  fake().script(
      kRedeem, json::Value::array({{{"status", 400}, {"messageKey", "pairing.code.invalid"}, {"errorCode", "40001"}}}));
  auto refused = e.pair("BADCODE1", "c");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().key, "pairing.code.invalid");
  EXPECT_EQ(refused.error().code, "40001");
  EXPECT_EQ(*e.secrets().session, before);

  // Tokens that do not serve: uncertain, the earlier session stays.
  json::Value tokens = {{"access", "a"}, {"refresh", "r"}, {"accessExpiresAt", "tomorrow"}};
  fake().script(kRedeem, json::Value::array({{{"content", {{"tokens", tokens}, {"user", {{"role", "SLAVE"}}}}}}}));
  auto unusable = e.pair("ABCD2345", "c");
  ASSERT_FALSE(unusable.has_value());
  EXPECT_EQ(unusable.error(), EngineError::uncertain());
  EXPECT_EQ(*e.secrets().session, before);
  EXPECT_TRUE(fake().requests(kRelease).empty());

  // Pairing again while paired replaces the session without a release.
  auto again = e.pair("ABCD2345", "c2");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(e.secrets().session->access, before.access);
  EXPECT_TRUE(fake().requests(kRelease).empty());
}

TEST_F(Service, ReleaseAnswered404CountsAsDone) {
  Engine& e = open();
  pair_child(e);
  fake().script(kRelease, json::Value::array({{{"status", 404}}}));
  ASSERT_TRUE(e.release().has_value());
  EXPECT_FALSE(e.paired());

  pair_child(e);
  fake().script(kRelease, json::Value::array({{{"status", 500}}}));
  auto failed = e.release();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().status, 500);
  EXPECT_TRUE(e.paired());
}

TEST_F(Service, Registration) {
  Engine& e = open({.facts = {"Model X", std::string(100, 'r'), ""}, .zone = "Asia/Tokyo"});
  auto unpaired = e.register_device();
  ASSERT_FALSE(unpaired.has_value());
  EXPECT_EQ(unpaired.error(), EngineError::make(401, "auth.session.ended"));

  pair_child(e);
  e.set_locale("tr", "Europe/Berlin");
  auto got = e.register_device();
  ASSERT_TRUE(got.has_value()) << got.error();
  auto sent = fake().requests(kRegister);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(body_of(sent[0]), (json::Value{{"deviceId", e.secrets().deviceId},
                                           {"name", std::string(80, 'r')},
                                           {"model", "Model X"},
                                           {"osVersion", ""},
                                           {"appVersion", "1.0.0"},
                                           {"tz", "Asia/Tokyo"}}));
  EXPECT_FALSE(sent[0].header("Idempotency-Key").empty());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + e.secrets().session->access);
  EXPECT_EQ(sent[0].header("X-TIMEZONE"), "Europe/Berlin");
  EXPECT_EQ(sent[0].header("Accept-Language"), "tr");
}

TEST_F(Service, TlsAgainstTheTestCa) {
  using wexa_app::engine::TrustForTests;
  const auto limit = std::chrono::milliseconds(5000);
  {
    Engine& e =
        open({.base = fake().https_url(), .client = TrustForTests::client(limit, "Wexa/1.0.0", fake().ca_file())});
    auto got = e.send(kMine, json::Value::object(), std::nullopt);
    ASSERT_TRUE(got.has_value()) << got.error();
    auto sent = fake().requests(kMine);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].tls);
    engine_.reset();
  }
  struct Case {
    const char* what;
    std::string base;
    std::shared_ptr<HttpClient> client;
  };
  const std::string port = std::to_string(fake().https_port());
  const std::vector<Case> refused = {
      {"a certificate from another CA", fake().https_url(), TrustForTests::client(limit, "", fake().other_ca_file())},
      {"the system's trust store", fake().https_url(), http_agent(limit, "")},
      {"a host name the certificate does not name", "https://localhost:" + port,
       TrustForTests::client(limit, "", fake().ca_file())},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    fake().clear();
    Engine& e = open({.base = c.base, .client = c.client});
    auto got = e.send(kMine, json::Value::object(), std::nullopt);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), EngineError::make(0, "network.lost"));
    EXPECT_TRUE(fake().requests().empty());  // nothing reached the service's handler
    engine_.reset();
  }
}

TEST_F(Service, TheCaFileIsReadOnceAndStillChecksEveryConnection) {
  using wexa_app::engine::TrustForTests;
  auto client = TrustForTests::client(std::chrono::milliseconds(5000), "Wexa/1.0.0", fake().ca_file());
  // Every opening of the CA file, seen by the kernel as it happens (with the closings in
  // between, as the kernel merges events that repeat back to back).
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fake().ca_file().c_str(), IN_OPEN | IN_CLOSE), 0);
  Engine& e = open({.base = fake().https_url(), .client = client});
  for (int i = 0; i < 3; ++i) {
    auto got = e.send(kMine, json::Value::object(), std::nullopt);
    ASSERT_TRUE(got.has_value()) << got.error();
  }
  EXPECT_EQ(fake().requests(kMine).size(), 3u);
  std::size_t opened = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
      if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ++opened;
  }
  ::close(watch);
  EXPECT_EQ(opened, 1u) << "three connections, one reading of the CA file";
  engine_.reset();

  // The same client, with its store read, still refuses a server that does not prove the
  // name it was asked by.
  fake().clear();
  Engine& other = open({.base = "https://localhost:" + std::to_string(fake().https_port()), .client = client});
  auto refused = other.send(kMine, json::Value::object(), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EngineError::make(0, "network.lost"));
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(Service, IdentityAtStart) {
  using wexa_core::vault::FakeKeyring;
  Engine& first = open();
  const Secrets made = first.secrets();
  EXPECT_EQ(made.deviceId.size(), 36u);
  EXPECT_EQ(made.deviceId[14], '4');
  EXPECT_EQ(made.deviceKey.size(), 43u);
  EXPECT_FALSE(made.session.has_value());
  EXPECT_EQ(stored(), secrets_text(made));
  engine_.reset();

  // The next start reads the same identity and saves it again, unchanged.
  keyring_->calls.clear();
  Engine& second = open();
  EXPECT_EQ(second.secrets(), made);
  ASSERT_EQ(keyring_->calls.size(), 3u);
  EXPECT_EQ(keyring_->calls[0].op, FakeKeyring::Op::Copy);
  EXPECT_EQ(keyring_->calls[0].account, "state");
  EXPECT_EQ(keyring_->calls[2].op, FakeKeyring::Op::Update);
  EXPECT_EQ(keyring_->calls[2].data, secrets_text(made));
  engine_.reset();

  // Older texts without "session" or "pending" start unpaired with nothing pending.
  keyring_->items[{"Wexa device", "state"}] = R"({"deviceId":"d-1","deviceKey":"k-1"})";
  Engine& third = open();
  EXPECT_FALSE(third.paired());
  EXPECT_EQ(stored(), R"({"deviceId":"d-1","deviceKey":"k-1","session":null,"pending":{}})");
}

TEST_F(Service, UnusableVaultAtStart) {
  struct Case {
    const char* what;
    std::optional<std::string> text;  // stored before the start
    std::int32_t copy_status = 0;
    std::int32_t write_status = 0;
    std::string failure;
  };
  const std::string ok = R"({"deviceId":"d","deviceKey":"k","session":null,"pending":{}})";
  const std::vector<Case> cases = {
      {"empty object", "{}", 0, 0, "Invalid device vault"},
      {"empty text", "", 0, 0, "Invalid device vault"},
      {"session without user",
       R"({"deviceId":"d","deviceKey":"k","session":{"access":"a","refresh":"r","accessExpiresAt":"x"}})", 0, 0,
       "Invalid device vault"},
      {"empty deviceId", R"({"deviceId":"","deviceKey":"k"})", 0, 0, "Missing device identity in vault"},
      {"empty deviceKey", R"({"deviceId":"d","deviceKey":""})", 0, 0, "Missing device identity in vault"},
      {"not UTF-8", std::string("{\"deviceId\":\"\xff\"}"), 0, 0, "Invalid device vault encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keyring_ = std::make_shared<wexa_core::vault::FakeKeyring>();
    if (c.text) keyring_->items[{"Wexa device", "state"}] = *c.text;
    if (c.copy_status != 0) keyring_->script.emplace_back(wexa_core::vault::FakeKeyring::Op::Copy, c.copy_status);
    if (c.write_status != 0) script_writes({c.write_status});
    EngineSetup s;
    s.store = wexa_core::vault::Vault::keychain("Wexa device", keyring_);
    s.base = fake().http_url();
    s.facts = [] { return kFacts; };
    auto made = Engine::open(std::move(s));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), c.failure);
    EXPECT_EQ(stored(), c.text);  // nothing repaired or overwritten
  }
  (void)ok;
}

// Waits for a condition on another thread: at most 5 s on an idle machine.
bool eventually(const std::function<bool()>& done) {
  return wexa_test::eventually(done, std::chrono::milliseconds(5000), std::chrono::milliseconds(5));
}

TEST_F(Service, KeyringThatCannotBeReadAtStartHoldsTheSecrets) {
  // Paired and with a pending key, as a running program leaves the keychain.
  Engine& first = open();
  pair_child(first);
  fake().script(kReport, json::Value::array({{{"status", 500}}}));
  ASSERT_FALSE(first.call(kReport, json::Value::object()).has_value());
  const std::string text = *stored();
  engine_.reset();
  const EngineError unavailable = EngineError::make(0, "vault.unavailable");

  struct Case {
    const char* what;
    std::int32_t status;  // every keychain call answers this until the keyring opens
  };
  for (const Case& c : {Case{"locked", -25308}, Case{"unreachable", -25291}, Case{"refused", -25293}}) {
    SCOPED_TRACE(c.what);
    fake().clear();
    keyring_->down = c.status;
    Options o;
    o.paired_before = true;
    Engine& e = open(o);
    // Taken as paired, with nothing to show and nothing to send; nothing is written.
    EXPECT_TRUE(e.held());
    EXPECT_TRUE(e.paired());
    EXPECT_EQ(e.user(), json::Value());
    EXPECT_EQ(e.call(kMine, json::Value::object()), Outcome<json::Value>(std::unexpected(unavailable)));
    EXPECT_EQ(e.send(kReport, json::Value{{"n", 1}}, std::nullopt), Outcome<json::Value>(std::unexpected(unavailable)));
    EXPECT_EQ(e.send(kMine, json::Value::object(), std::nullopt), Outcome<json::Value>(std::unexpected(unavailable)));
    EXPECT_EQ(e.pair("ABCD2345", "c"), Outcome<json::Value>(std::unexpected(unavailable)));
    EXPECT_TRUE(fake().requests().empty());
    EXPECT_EQ(stored(), text);

    // The keyring opens and says so: the stored secrets are read as they were, the device is
    // still paired, and the calls go out.
    std::atomic<int> opened{0};
    e.on_keyring_open([&] { ++opened; });
    keyring_->down = 0;
    keyring_->changed();
    ASSERT_TRUE(eventually([&] { return !e.held() && e.stored(); }));
    EXPECT_EQ(keyring_->item("Wexa device", "state"), text);
    EXPECT_EQ(secrets_text(e.secrets()), text);
    EXPECT_TRUE(e.paired());
    EXPECT_TRUE(eventually([&] { return opened.load() == 1; }));
    EXPECT_TRUE(e.call(kMine, json::Value::object()).has_value());
    engine_.reset();
    keyring_->items[{"Wexa device", "state"}] = text;
  }
}

// A keyring that answers "absent" for a moment although the item is there (a keyring daemon
// that is starting or unlocking): the identity made on that answer never replaces the
// stored one, which is read as soon as the item shows.
TEST_F(Service, KeyringThatReadsEmptyForAMomentKeepsTheStoredPairing) {
  using wexa_core::vault::FakeKeyring;
  namespace status = wexa_core::vault::status;
  Engine& first = open();
  pair_child(first);
  const std::string text = *stored();
  engine_.reset();

  struct Case {
    const char* what;
    std::vector<std::pair<FakeKeyring::Op, std::int32_t>> script;
  };
  const std::vector<Case> cases = {
      {"the item shows at the first write", {{FakeKeyring::Op::Copy, status::not_found}}},
      {"the first write not taken, the item shows at the next",
       {{FakeKeyring::Op::Copy, status::not_found}, {FakeKeyring::Op::Add, status::not_available}}},
      {"absent twice in a row",
       {{FakeKeyring::Op::Copy, status::not_found}, {FakeKeyring::Op::Copy, status::not_found}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keyring_->calls.clear();
    keyring_->script.assign(c.script.begin(), c.script.end());
    Engine& e = open();
    keyring_->changed();  // the keyring's sign that it may be usable again
    ASSERT_TRUE(eventually([&] { return !e.held() && e.stored() && secrets_text(e.secrets()) == text; }))
        << secrets_text(e.secrets());
    EXPECT_TRUE(e.paired());
    EXPECT_EQ(stored(), text);
    for (const auto& call : keyring_->calls) {
      if (call.op == FakeKeyring::Op::Update) {
        EXPECT_EQ(call.data, text);
      }
    }
    engine_.reset();
  }
}

TEST_F(Service, StartDoesNotWaitForTheKeyring) {
  // The keyring answers nothing (a prompt that nobody answers): the start goes on after its
  // wait with the secrets held back, and takes them once the keyring answers.
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool gate_open = false;
  keyring_->items[{"Wexa device", "state"}] = R"({"deviceId":"d-1","deviceKey":"k-1","session":null,"pending":{}})";
  keyring_->delay = [&] {
    std::unique_lock lock(gate_mu);
    gate_cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate_open; });
  };
  EngineSetup s;
  s.store = wexa_core::vault::Vault::keychain("Wexa device", keyring_);
  s.base = fake().http_url();
  s.facts = [] { return kFacts; };
  s.start_wait = std::chrono::milliseconds(50);
  s.paired_before = [] { return true; };
  auto opened = std::async(std::launch::async, [&] { return Engine::open(std::move(s)); });
  ASSERT_EQ(opened.wait_for(wexa_test::ceiling(std::chrono::milliseconds(2000))), std::future_status::ready);
  auto made = opened.get();
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE((*made)->held());
  EXPECT_TRUE((*made)->paired());
  {
    std::lock_guard lock(gate_mu);
    gate_open = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(eventually([&] { return !(*made)->held() && (*made)->stored(); }));
  EXPECT_EQ((*made)->secrets().deviceId, "d-1");
  EXPECT_FALSE((*made)->paired());
  // They came before the program asked to hear of it: asking now tells at once, and once.
  int told = 0;
  (*made)->on_keyring_open([&] { ++told; });
  EXPECT_EQ(told, 1);
  (*made)->on_keyring_open([&] { ++told; });
  EXPECT_EQ(told, 1);
  made->reset();
  keyring_->delay = nullptr;
}

// A stored text that turns out unusable only after the start went on without it: the
// engine stays held for the run, says why, and never writes over the item.
TEST_F(Service, UnusableTextFoundAfterTheStartsWait) {
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool gate_open = false;
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {Case{"not json", "Invalid device vault"},
                        Case{R"({"deviceId":"","deviceKey":"k"})", "Missing device identity in vault"}}) {
    SCOPED_TRACE(c.text);
    gate_open = false;
    keyring_->calls.clear();
    keyring_->items[{"Wexa device", "state"}] = c.text;
    keyring_->delay = [&] {
      std::unique_lock lock(gate_mu);
      gate_cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate_open; });
    };
    EngineSetup s;
    s.store = wexa_core::vault::Vault::keychain("Wexa device", keyring_);
    s.base = fake().http_url();
    s.facts = [] { return kFacts; };
    s.start_wait = std::chrono::milliseconds(50);
    s.retry = std::chrono::milliseconds(20);
    s.paired_before = [] { return true; };
    auto made = Engine::open(std::move(s));
    ASSERT_TRUE(made.has_value());
    EXPECT_TRUE((*made)->held());
    EXPECT_EQ((*made)->unusable(), std::nullopt);
    {
      std::lock_guard lock(gate_mu);
      gate_open = true;
    }
    gate_cv.notify_all();
    ASSERT_TRUE(eventually([&] { return (*made)->unusable().has_value(); }));
    EXPECT_EQ((*made)->unusable(), std::optional<std::string>(c.error));
    keyring_->changed();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE((*made)->held());
    EXPECT_TRUE((*made)->paired());
    EXPECT_EQ(keyring_->item("Wexa device", "state"), std::optional<std::string>(c.text));
    for (const auto& call : keyring_->calls) EXPECT_EQ(call.op, wexa_core::vault::FakeKeyring::Op::Copy);
    made->reset();
    keyring_->delay = nullptr;
  }
}

TEST_F(Service, HeldSecretsAreTriedAgainWithoutASign) {
  keyring_->down = -25308;
  EngineSetup s;
  s.store = wexa_core::vault::Vault::keychain("Wexa device", keyring_);
  s.base = fake().http_url();
  s.facts = [] { return kFacts; };
  s.retry = std::chrono::milliseconds(20);
  auto made = Engine::open(std::move(s));
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE((*made)->held());
  // Nothing in the data folder shows a pairing: held, it counts as never paired.
  EXPECT_FALSE((*made)->paired());
  EXPECT_FALSE(stored().has_value());  // no identity is made over an item not read
  keyring_->down = 0;                  // the keyring opens without a word
  ASSERT_TRUE(eventually([&] { return !(*made)->held() && (*made)->stored(); }));
  // Absent from an open keyring: only now is this a first start.
  EXPECT_FALSE((*made)->paired());
  EXPECT_EQ(stored(), secrets_text((*made)->secrets()));
}

TEST_F(Service, WritesTheKeyringRefusesAreMadeWhenItOpens) {
  Engine& e = open();
  pair_child(e);
  const std::string paired_text = *stored();

  // The keyring locks; the pairing ends here: unpaired in memory at once, the store keeps
  // the older text until it can take the newer one.
  keyring_->down = -25308;
  e.forget();
  EXPECT_FALSE(e.paired());
  EXPECT_FALSE(e.stored());
  EXPECT_EQ(keyring_->item("Wexa device", "state"), paired_text);
  // Kept-class calls wait for the store; nothing goes out without its key stored.
  EXPECT_FALSE(e.send(kReport, json::Value{{"n", 1}}, std::nullopt).has_value());
  EXPECT_TRUE(fake().requests(kReport).empty());

  keyring_->down = 0;
  keyring_->changed();
  ASSERT_TRUE(eventually([&] { return e.stored(); }));
  auto now_stored = read_secrets(*keyring_->item("Wexa device", "state"));
  ASSERT_TRUE(now_stored.has_value());
  EXPECT_EQ(*now_stored, e.secrets());
  EXPECT_FALSE(now_stored->session.has_value());
  EXPECT_TRUE(e.send(kReport, json::Value{{"n", 1}}, std::nullopt).has_value());
}

TEST_F(Service, ManyThreadsCallWhileTheKeyringIsLocked) {
  // The real-time channel, the worker and the command pool call at once while the keyring
  // is locked: each answers, none waits for another's keyring, and once it opens all go.
  Engine& e = open();
  pair_child(e);
  keyring_->down = -25308;
  std::atomic<int> refused{0};
  auto calls = [&](int who) {
    for (int i = 0; i < 5; ++i) {
      auto keyed = e.send(kReport, json::Value{{"who", who}, {"i", i}}, std::nullopt);
      if (!keyed && keyed.error().key == "vault.unavailable") ++refused;
      (void)e.call(kMine, json::Value::object());
      (void)e.paired();
      (void)e.user();
    }
  };
  std::vector<std::thread> threads;
  for (int who = 0; who < 3; ++who) threads.emplace_back(calls, who);
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 15);
  EXPECT_TRUE(fake().requests(kReport).empty());
  EXPECT_TRUE(e.paired());
  keyring_->down = 0;
  keyring_->changed();
  threads.clear();
  std::atomic<int> sent{0};
  for (int who = 0; who < 3; ++who)
    threads.emplace_back([&, who] { sent += e.send(kReport, json::Value{{"who", who}}, std::nullopt).has_value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sent.load(), 3);
  EXPECT_TRUE(e.stored());
}

TEST_F(Service, SlowKeyringNeverHoldsTheAccessors) {
  Engine& e = open();
  pair_child(e);
  e.set_locale("de", "Europe/Berlin");
  // From now on every keychain call waits until the test lets it go (as a keyring whose
  // unlock prompt stays open would).
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open_gate = false;
  std::atomic<int> waiting{0};
  keyring_->delay = [&] {
    ++waiting;
    std::unique_lock lock(gate_mu);
    gate_cv.wait_for(lock, std::chrono::seconds(10), [&] { return open_gate; });
  };
  // A kept-class call stores its new key first: it waits in the keyring.
  std::thread call([&] { (void)e.call(kReport, json::Value{{"n", 1}}); });
  ASSERT_TRUE(eventually([&] { return waiting.load() > 0; }));

  auto answered = std::async(std::launch::async, [&] {
    return std::tuple{e.paired(), e.user(), e.language(), e.held()};
  });
  EXPECT_EQ(answered.wait_for(wexa_test::ceiling(std::chrono::milliseconds(1000))), std::future_status::ready);
  {
    std::lock_guard lock(gate_mu);
    open_gate = true;
  }
  gate_cv.notify_all();
  call.join();
  auto [paired, user, language, held] = answered.get();
  EXPECT_TRUE(paired);
  EXPECT_EQ(json::find(user, "displayName") ? *json::find(user, "displayName") : json::Value(), "Mia");
  EXPECT_EQ(language, "de");
  EXPECT_FALSE(held);
  keyring_->delay = nullptr;
}

TEST_F(Service, FailingKeychainWriteChangesNothing) {
  Engine& e = open();
  pair_child(e);
  const Secrets before = e.secrets();
  const std::string text = *stored();
  const EngineError unavailable = EngineError::make(0, "vault.unavailable");

  // A new pending key that cannot be stored: nothing is sent.
  script_writes({-25291});
  auto keyed = e.send(kReport, json::Value{{"n", 1}}, std::nullopt);
  ASSERT_FALSE(keyed.has_value());
  EXPECT_EQ(keyed.error(), unavailable);
  EXPECT_EQ(e.secrets(), before);
  EXPECT_TRUE(fake().requests(kReport).empty());

  // A renewed session that cannot be stored: the old one stays; the request is not sent.
  now_ = kExpiry;
  script_writes({0, -25291});  // the refresh's key is stored, the renewed session is not
  auto renewed = e.call(kMine, json::Value::object());
  ASSERT_FALSE(renewed.has_value());
  EXPECT_EQ(renewed.error(), unavailable);
  EXPECT_EQ(e.secrets().session, before.session);
  EXPECT_TRUE(fake().requests(kMine).empty());
  // The next call refreshes again with the old refresh token and the same key, and the
  // service answers with the tokens it issued the first time.
  auto again = e.call(kMine, json::Value::object());
  ASSERT_TRUE(again.has_value()) << again.error();
  auto refreshes = fake().requests(kRefresh);
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(refreshes[0].body, refreshes[1].body);
  EXPECT_EQ(refreshes[0].header("Idempotency-Key"), refreshes[1].header("Idempotency-Key"));
  EXPECT_TRUE(refreshes[1].replayed);
  EXPECT_NE(e.secrets().session->access, before.session->access);
  EXPECT_TRUE(e.secrets().pending.empty());

  // A pairing whose session cannot be stored leaves the device as it was.
  const Secrets paired = e.secrets();
  script_writes({0, -25291});
  auto pairing = e.pair("ABCD2345", "c");
  ASSERT_FALSE(pairing.has_value());
  EXPECT_EQ(pairing.error(), unavailable);
  EXPECT_EQ(e.secrets().session, paired.session);

  // A success whose settled key cannot be dropped from the store reports the store.
  e.forget();
  script_writes({0, -25291});
  auto settled = e.send(kReport, json::Value{{"n", 2}}, std::nullopt);
  ASSERT_FALSE(settled.has_value());
  EXPECT_EQ(settled.error(), unavailable);
  (void)text;
}

}  // namespace
}  // namespace wexa_app::engine
