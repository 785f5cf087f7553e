// The device secrets through a Secret Service whose answers the test decides: a stand-in
// (tests/support/secret_standin.py) owns org.freedesktop.secrets in a private D-Bus session.
// It makes on purpose what a real daemon does only by chance: searches that answer "no item"
// for a moment, and a default alias that lands between a search and a write.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "app/engine/engine.hpp"
#include "core/build/build.hpp"
#include "platform/linux/secret/secret.hpp"
#include "tests/support/secret_standin.hpp"
#include "tests/support/slowdown.hpp"

namespace wexa_app::engine {
namespace {

namespace standin = wexa_tests::standin;

// The attributes the program's items carry, as libsecret stores them for its schema.
standin::Attributes item_attributes(const std::string& service) {
  return {{"service", service}, {"account", "state"}, {"xdg:schema", WEXA_BUNDLE_ID ".Password"}};
}

std::unique_ptr<Engine> open_on(const std::string& service, bool paired_before) {
  EngineSetup s;
  s.store = wexa_core::vault::Vault::keychain(service, wexa_platform::secret::keyring());
  s.base = "http://127.0.0.1:9";  // nothing here talks to the family service
  s.facts = [] { return DeviceFacts{"Model", "Name", "1.0"}; };
  s.paired_before = [paired_before] { return paired_before; };
  auto made = Engine::open(std::move(s));
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
  return made ? std::move(*made) : nullptr;
}

std::string calls_text() {
  std::string out;
  for (const auto& c : standin::calls()) out += "\n  " + c;
  return out;
}

// A paired device whose pairing lives in a collection without the default alias, started
// with a data folder that shows no pairing (a new data folder): the keyring's searches miss
// the item at first, so the start makes a new identity, and while it stores it the daemon
// gives that very collection the default alias. However long the searches keep missing it,
// the pairing's item keeps its identity and session, an item made meanwhile is left beside
// it, and the engine ends with the pairing.
TEST(StandInKeyring, DefaultAliasLandingBeforeAFreshIdentityIsStored) {
  const std::string service = std::string(KEYCHAIN_SERVICE);
  // As the engine writes them, so that its own write at the start changes nothing.
  const std::string paired = secrets_text(*read_secrets(
      R"({"deviceId":"0b7d3c1e-3f52-4c1a-9d5e-6a2f8e1b4c70","deviceKey":"a2V5","session":{"access":"a","refresh":"r","user":{"displayName":"Ada"},"accessExpiresAt":"2099-01-01T00:00:00Z"}})"));
  // The start's read searches twice and the add of the new identity twice more; then come
  // the add's look for another item and the read-back's two searches.
  for (unsigned misses : {4u, 5u, 6u}) {
    SCOPED_TRACE("searches missing the item: " + std::to_string(misses));
    standin::reset();
    const std::string keyring = standin::add_collection("Old keyring", "", false);
    const std::string pairing = standin::add_item(keyring, service, item_attributes(service), paired,
                                                  static_cast<std::uint64_t>(std::time(nullptr)) - 3600);
    standin::miss_searches(misses);
    standin::alias_on_create("default", keyring);

    auto e = open_on(service, false);
    ASSERT_TRUE(e);
    EXPECT_TRUE(wexa_test::eventually([&] { return e->paired() && e->stored(); })) << calls_text();
    EXPECT_TRUE(standin::raced()) << "the alias never landed: the store made nothing" << calls_text();
    EXPECT_EQ(secrets_text(e->secrets()), paired);
    e.reset();

    bool found = false;
    for (const auto& item : standin::items()) {
      if (item.path != pairing) {
        // An item made meanwhile stays beside the pairing, never in its place.
        auto made = read_secrets(item.secret);
        ASSERT_TRUE(made.has_value()) << item.secret;
        EXPECT_NE(made->deviceId, read_secrets(paired)->deviceId);
        EXPECT_FALSE(made->session.has_value());
        continue;
      }
      found = true;
      EXPECT_EQ(item.secret, paired) << "the pairing's item was written over";
      EXPECT_EQ(item.attributes, item_attributes(service));
      EXPECT_EQ(item.collection, keyring);
    }
    EXPECT_TRUE(found) << "the pairing's item is gone";

    // A later start, on a data folder that now shows the pairing, reads it.
    auto again = open_on(service, true);
    ASSERT_TRUE(again);
    EXPECT_TRUE(wexa_test::eventually([&] { return !again->held() && again->stored(); }));
    EXPECT_EQ(secrets_text(again->secrets()), paired);
  }
}

}  // namespace
}  // namespace wexa_app::engine

int main(int argc, char** argv) {
  if (int status = wexa_tests::standin::session(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
