// Pairing end to end: the command from the page through the bridge and the dispatcher, the real service client against
// the fake family service over HTTP, the device secrets in a fake and in a real keyring
// (gnome-keyring in a private D-Bus session), and the log file read back for secrets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "app/agent/agent.hpp"
#include "app/agent/commands/page_test.hpp"
#include "app/agent/testing/fakes.hpp"
#include "app/agent/view.hpp"
#include "app/engine/engine.hpp"
#include "app/logs/logs.hpp"
#include "core/vault/testing/fake_keyring.hpp"
#include "platform/linux/secret/secret.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/files.hpp"
#include "tests/support/keyring_session.hpp"

namespace wexa_app::agent {
namespace {

namespace fs = std::filesystem;
namespace json = wexa_core::json;

// An answer as the page reads it: the value, or the rejection text as a JSON string.
struct Answer {
  bool ok = false;
  Value value;
};

wexa_tests::TempDir* g_logs = nullptr;

std::string log_text() {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(g_logs->path())) {
    if (entry.is_regular_file()) all += wexa_test::get(entry.path());
  }
  return all;
}

std::unique_ptr<engine::Engine> engine_on(wexa_core::vault::Vault store, const std::string& base) {
  engine::EngineSetup s;
  s.store = std::move(store);
  s.base = base;
  s.facts = [] { return engine::DeviceFacts{"Model", "Name", "1.0"}; };
  s.sleep = [](std::chrono::seconds) {};
  auto made = engine::Engine::open(std::move(s));
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
  return made ? std::move(*made) : nullptr;
}

// An agent on fake ports but for the service, which is the given client.
struct Paired {
  wexa_tests::TempDir dir;
  fake::Bundle f;
  std::unique_ptr<Agent> agent;
  std::unique_ptr<commands::testing::Page> page;

  explicit Paired(engine::Service& service) {
    fs::create_directories(dir.path() / "bridge");
    Ports p = f.ports(dir.path() / "bridge");
    p.service = &service;
    agent = std::make_unique<Agent>(std::move(p), dir.path() / "data");
    commands::Context c;
    c.agent = [this] { return agent.get(); };
    c.service = [&service]() -> engine::Service& { return service; };
    page = std::make_unique<commands::testing::Page>(std::move(c), 2);
  }
  Answer pair(std::string code, std::string token) {
    shell::Answer a =
        page->call("agent_pair", json::dump(Value{{"code", std::move(code)}, {"captchaToken", std::move(token)}}));
    if (!a.ok) return Answer{false, Value(a.text)};
    auto value = json::parse(a.text);
    EXPECT_TRUE(value.has_value()) << a.text;
    return Answer{true, value.value_or(Value())};
  }
};

TEST(PairEndToEnd, AgainstTheFakeServiceWithNothingSecretInTheLog) {
  wexa_tests::FakeService fake;
  auto e =
      engine_on(wexa_core::vault::Vault::keychain("Wexa device", std::make_shared<wexa_core::vault::FakeKeyring>()),
                fake.http_url());
  ASSERT_TRUE(e);
  Paired p(*e);
  p.agent->state.lock()->removed = true;
  const std::string token = "chl-7Qx9-vLr2pW8zK3mN5bT1yH6dF4sJ0aE";

  // Refused on this computer: the service sees nothing.
  Answer refused = p.pair("qx7r-z2k", token);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, engine::EngineError::key_json("pairing.code.invalid"));
  refused = p.pair("qx7r-z2kp", "");
  EXPECT_EQ(refused.value, engine::EngineError::key_json("auth.captcha.invalid"));
  EXPECT_TRUE(fake.requests("/pairing/public/1.0/redeem").empty());

  // An account that is not a child's is refused by the client; nothing changes here.
  fake.command({{"op", "set"}, {"role", "PARENT"}});
  refused = p.pair(" qx7r-z2kp ", token);
  EXPECT_FALSE(refused.ok);
  auto back = json::parse(refused.value.get<std::string>());
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["key"], "pairing.not.child");
  EXPECT_TRUE(p.agent->state.lock()->removed);
  EXPECT_FALSE(e->paired());
  fake.command({{"op", "set"}, {"role", "SLAVE"}});

  Answer ok = p.pair(" qx7r-z2kp ", token);
  ASSERT_TRUE(ok.ok) << json::dump(ok.value);
  auto redeems = fake.requests("/pairing/public/1.0/redeem");
  ASSERT_FALSE(redeems.empty());
  auto body = json::parse(redeems.back().body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["code"], "QX7RZ2KP");
  EXPECT_EQ((*body)["captcha"], token);
  EXPECT_TRUE(redeems.back().header("Authorization").empty());
  EXPECT_EQ(ok.value["paired"], true);
  EXPECT_EQ(ok.value["removed"], false);
  EXPECT_EQ(ok.value["child"]["displayName"], "Mia");
  EXPECT_EQ(ok.value, view(*p.agent));
  EXPECT_TRUE(e->paired());

  const std::string log = log_text();
  if (std::getenv("WEXA_SHOW_LOG")) std::cout << log;
  ASSERT_NE(log.find("/pairing/public/1.0/redeem"), std::string::npos) << log.substr(0, 2000);
  // The bodies are in the log, masked.
  ASSERT_NE(log.find(R"(\"captcha\":\"***\",\"code\":\"***\")"), std::string::npos);
  std::vector<std::string> secrets = {"QX7RZ2KP", "qx7r-z2kp", "qx7r", "z2kp", token};
  const Value state = fake.command({{"op", "state"}});
  for (const auto& t : state["issued"]) secrets.push_back(t.get<std::string>());
  ASSERT_GE(secrets.size(), 7u);
  for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(PairEndToEnd, TheSessionGoesIntoTheRealKeyring) {
  wexa_tests::FakeService fake;
  auto keychain = [] {
    return wexa_core::vault::Vault::keychain(std::string(engine::KEYCHAIN_SERVICE), wexa_platform::secret::keyring());
  };
  auto e = engine_on(keychain(), fake.http_url());
  ASSERT_TRUE(e);
  ASSERT_FALSE(e->paired());
  {
    Paired p(*e);
    Answer ok = p.pair("ab-cd efgh", "t0k3n");
    ASSERT_TRUE(ok.ok) << json::dump(ok.value);
    EXPECT_EQ(ok.value["paired"], true);
  }
  const engine::Secrets stored = e->secrets();
  ASSERT_TRUE(stored.session.has_value());
  e.reset();
  // A later start reads the session back from the keyring: still paired.
  auto again = engine_on(keychain(), fake.http_url());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->paired());
  EXPECT_EQ(again->secrets(), stored);
  EXPECT_EQ(again->user()["displayName"], "Mia");
}

}  // namespace
}  // namespace wexa_app::agent

int main(int argc, char** argv) {
  if (int status = wexa_tests::keyring_session(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  wexa_tests::TempDir logs;
  wexa_app::agent::g_logs = &logs;
  wexa_app::logs::init(logs.path());
  return RUN_ALL_TESTS();
}
