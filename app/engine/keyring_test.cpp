// The device secrets through a real Secret Service: gnome-keyring in a private D-Bus
// session with its files in a temporary home, and the fake family service for the pairing.
// main() sets that up and runs the tests inside it.
#include <gtest/gtest.h>

#include <string>

#include "app/engine/engine.hpp"
#include "core/json/value.hpp"
#include "platform/linux/secret/secret.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/keyring_session.hpp"

namespace wexa_app::engine {
namespace {

namespace json = wexa_core::json;

std::unique_ptr<Engine> open_with(const std::string& base) {
  EngineSetup s;
  s.store = wexa_core::vault::Vault::keychain(std::string(KEYCHAIN_SERVICE), wexa_platform::secret::keyring());
  s.base = base;
  s.facts = [] { return DeviceFacts{"Model", "Name", "1.0"}; };
  auto made = Engine::open(std::move(s));
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
  return made ? std::move(*made) : nullptr;
}

TEST(RealKeyring, SecretsRoundTrip) {
  // init() makes the identity in the keychain and sets the process's engine.
  ASSERT_FALSE(ENGINE.ready());
  EngineSetup setup;
  setup.keyring = wexa_platform::secret::keyring();
  auto started = init(std::move(setup));
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(ENGINE.ready());
  const Secrets first = ENGINE->secrets();
  EXPECT_FALSE(ENGINE->paired());
  EXPECT_EQ(ENGINE->base(), service_url());

  // Another engine on the same item reads the same identity; it pairs with the fake
  // service and keeps a pending key.
  wexa_tests::FakeService fake;
  auto e = open_with(fake.http_url());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->secrets(), first);
  ASSERT_TRUE(e->pair("ABCD2345", "c").has_value());
  fake.script("/usage/public/1.0/report", json::Value::array({{{"status", 500}}}));
  ASSERT_FALSE(e->call("/usage/public/1.0/report", json::Value{{"day", 1}}).has_value());
  const Secrets paired = e->secrets();
  ASSERT_TRUE(paired.session.has_value());
  ASSERT_EQ(paired.pending.size(), 1u);
  e.reset();

  // A later start reads back exactly what was stored: identity, session and pending keys.
  auto again = open_with(fake.http_url());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->secrets(), paired);
  again->forget();
  again.reset();
  auto last = open_with(fake.http_url());
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->paired());
  EXPECT_EQ(last->secrets().deviceId, first.deviceId);
  EXPECT_EQ(last->secrets().deviceKey, first.deviceKey);
}

}  // namespace
}  // namespace wexa_app::engine

int main(int argc, char** argv) {
  if (int status = wexa_tests::keyring_session(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
