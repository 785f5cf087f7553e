// What the service client leaves in the log file: every exchange, and never a token or the
// device key, through pairing, token renewal, failures and registration.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "app/engine/engine.hpp"
#include "app/logs/logs.hpp"
#include "core/json/value.hpp"
#include "core/vault/testing/fake_keyring.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace wexa_app::engine {
namespace {

namespace json = wexa_core::json;

std::string everything_in(const std::filesystem::path& dir) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

TEST(ServiceLog, NoSecretInTheLogFile) {
  wexa_tests::TempDir logs_dir;
  logs::init(logs_dir.path());
  wexa_tests::FakeService fake;
  std::atomic<std::int64_t> now{1893456000 - 3600};
  fake.command({{"op", "set"}, {"expires_text", "2030-01-01T00:00:00Z"}});

  EngineSetup s;
  s.store = wexa_core::vault::Vault::keychain("Wexa device", std::make_shared<wexa_core::vault::FakeKeyring>());
  s.base = fake.http_url();
  s.facts = [] { return DeviceFacts{"MacBookPro18,3", "Mia", "14.5"}; };
  s.sleep = [](std::chrono::seconds) {};
  s.now = [&] { return now.load(); };
  auto made = Engine::open(std::move(s));
  ASSERT_TRUE(made.has_value());
  Engine& e = **made;

  ASSERT_TRUE(e.pair("ABCD2345", "captcha-secret").has_value());
  ASSERT_TRUE(e.call("/policy/public/1.0/mine", json::Value::object()).has_value());
  now = 1893456000;  // renewal before the next call
  ASSERT_TRUE(e.call("/usage/public/1.0/report", json::Value{{"day", "2026-12-15"}}).has_value());
  fake.command({{"op", "expire"}});  // the service ends the token early: renewed and repeated
  ASSERT_TRUE(e.register_device().has_value());
  fake.script(
      "/usage/public/1.0/report",
      json::Value::array({{{"drop", "before"}}, {{"status", 503}, {"errorCode", "90006"}}, {{"bodySize", 5000000}}}));
  EXPECT_FALSE(e.call("/usage/public/1.0/report", json::Value{{"day", 1}}).has_value());
  EXPECT_FALSE(e.call("/usage/public/1.0/report", json::Value{{"day", 2}}).has_value());

  const std::string log = everything_in(logs_dir.path());
  if (std::getenv("WEXA_SHOW_LOG")) std::cout << log;
  ASSERT_NE(log.find("/pairing/public/1.0/redeem -> 200"), std::string::npos) << log.substr(0, 2000);
  ASSERT_NE(log.find("/credential/public/1.0/refresh -> 200"), std::string::npos);
  ASSERT_NE(log.find("request failed"), std::string::npos);
  ASSERT_NE(log.find("reply not read"), std::string::npos);

  std::vector<std::string> secrets = {e.secrets().deviceKey, "captcha-secret"};
  const json::Value state = fake.command({{"op", "state"}});
  for (const auto& t : state["issued"]) secrets.push_back(t.get<std::string>());
  ASSERT_GE(secrets.size(), 8u);
  for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace wexa_app::engine
