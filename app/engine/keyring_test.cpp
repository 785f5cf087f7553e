// The device secrets through a real Secret Service: gnome-keyring in a private D-Bus
// session with its files in a temporary home, and the fake family service for the pairing.
// main() sets that up and runs the tests inside it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "app/engine/engine.hpp"
#include "core/json/value.hpp"
#include "platform/linux/secret/secret.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/slowdown.hpp"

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

// The private session's keyring, driven as a user (or a child) would drive it.
GVariant* bus_call(const char* path, const char* iface, const char* method, GVariant* args,
                   const char* dest = "org.freedesktop.secrets") {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            10000, nullptr, &error);
  if (error) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  g_object_unref(bus);
  return r;
}

constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

void lock_login() {
  GVariant* r = bus_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                         g_variant_new("(@ao)", g_variant_new_objv(&kLogin, 1)));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
}

// Unlocks the login collection with its password, without a prompt (gnome-keyring's own
// interface for this; the session lives on the shared connection).
void unlock_login() {
  GVariant* opened = bus_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                              g_variant_new("(sv)", "plain", g_variant_new_string("")));
  ASSERT_NE(opened, nullptr);
  const char* session = nullptr;
  GVariant* output = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  static const char password[] = "wexa-test";
  GVariant* secret =
      g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1), "text/plain");
  GVariant* r = bus_call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                         "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, secret));
  if (r) g_variant_unref(r);
  g_variant_unref(output);
  g_variant_unref(opened);
}

bool login_locked() {
  GVariant* r = bus_call(kLogin, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  if (!r) return false;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  bool locked = g_variant_get_boolean(v);
  g_variant_unref(v);
  g_variant_unref(r);
  return locked;
}

// Ends the session's keyring daemon (started by this test's session) by its process id.
void kill_keyring_daemon() {
  GVariant* r = bus_call("/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                         g_variant_new("(s)", "org.freedesktop.secrets"), "org.freedesktop.DBus");
  ASSERT_NE(r, nullptr);
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  ASSERT_GT(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
  for (int i = 0; i < 500 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

using wexa_test::ceiling;

bool eventually(const std::function<bool()>& done) {
  return wexa_test::eventually(done, std::chrono::milliseconds(10000), std::chrono::milliseconds(20));
}

std::optional<std::string> stored_text() {
  auto copy = wexa_platform::secret::keyring()->copy(KEYCHAIN_SERVICE, "state");
  if (copy.status != 0) return std::nullopt;
  return copy.data;
}

// The login collection locked while the device is paired, then at a start, then the daemon
// ended and started again by D-Bus: the identity and the session are never replaced, the
// device stays paired, nothing waits without end, and what could not be written lands once
// the keyring opens.
TEST(RealKeyring, LockedKeyringNeverEndsThePairing) {
  wexa_tests::FakeService fake;
  auto ring = wexa_platform::secret::keyring();
  auto open_on = [&](std::chrono::milliseconds retry = std::chrono::minutes(1)) {
    EngineSetup s;
    s.store = wexa_core::vault::Vault::keychain(std::string(KEYCHAIN_SERVICE), ring);
    s.base = fake.http_url();
    s.facts = [] { return DeviceFacts{"Model", "Name", "1.0"}; };
    s.retry = retry;
    auto made = Engine::open(std::move(s));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return made ? std::move(*made) : nullptr;
  };
  auto e = open_on();
  ASSERT_TRUE(e);
  if (!e->paired() || e->held()) {
    e->forget();
    ASSERT_TRUE(e->pair("ABCD2345", "c").has_value());
  }
  ASSERT_TRUE(e->paired());
  const std::string paired_text = *stored_text();

  // Locked while paired: an item that is there but locked reads as locked, never as absent;
  // the engine answers at once and the calls that need the store wait.
  lock_login();
  ASSERT_TRUE(login_locked());
  EXPECT_EQ(ring->copy(KEYCHAIN_SERVICE, "state").status, wexa_core::vault::status::locked);
  EXPECT_EQ(ring->update(KEYCHAIN_SERVICE, "state", "x"), wexa_core::vault::status::locked);
  // With nothing to see, a locked default collection may still hold the item: not absent.
  EXPECT_EQ(ring->copy("Wexa nothing", "state").status, wexa_core::vault::status::locked);
  EXPECT_EQ(ring->add("Wexa nothing", "state", "x"), wexa_core::vault::status::locked);
  EXPECT_TRUE(e->paired());
  auto keyed = e->call("/usage/public/1.0/report", json::Value{{"day", 2}});
  ASSERT_FALSE(keyed.has_value());
  EXPECT_EQ(keyed.error().key, "vault.unavailable");
  EXPECT_TRUE(fake.requests("/usage/public/1.0/report").empty());
  // A call without a new key still goes out with the session in memory.
  EXPECT_TRUE(e->call("/policy/public/1.0/mine", json::Value::object()).has_value());
  e.reset();

  // A start while it is locked: no new identity, the device counts as paired, and the
  // start does not wait for the keyring.
  auto before = std::chrono::steady_clock::now();
  auto held = open_on();
  ASSERT_TRUE(held);
  EXPECT_LT(std::chrono::steady_clock::now() - before, KEYRING_START_WAIT + ceiling(std::chrono::milliseconds(3000)));
  EXPECT_TRUE(held->held());
  EXPECT_TRUE(held->paired());
  // Unlocked: the Secret Service says so and the stored secrets are read as they were.
  unlock_login();
  ASSERT_FALSE(login_locked());
  ASSERT_TRUE(eventually([&] { return !held->held() && held->stored(); }));
  EXPECT_EQ(secrets_text(held->secrets()), paired_text);
  EXPECT_EQ(stored_text(), paired_text);
  EXPECT_TRUE(held->paired());

  // Locked again, a change that cannot be written is kept, then written once it opens.
  lock_login();
  held->forget();
  EXPECT_FALSE(held->paired());
  EXPECT_FALSE(held->stored());
  unlock_login();
  ASSERT_TRUE(eventually([&] { return held->stored(); }));
  auto forgotten = read_secrets(*stored_text());
  ASSERT_TRUE(forgotten.has_value());
  EXPECT_FALSE(forgotten->session.has_value());
  ASSERT_TRUE(held->pair("ABCD2345", "c").has_value());
  const std::string repaired = *stored_text();
  held.reset();

  // The daemon ends; D-Bus starts it again on the next call, with the login keyring locked.
  kill_keyring_daemon();
  auto again = open_on(std::chrono::milliseconds(200));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->held());
  EXPECT_TRUE(again->paired());
  ASSERT_TRUE(login_locked());
  unlock_login();
  ASSERT_TRUE(eventually([&] { return !again->held() && again->stored(); }));
  EXPECT_EQ(secrets_text(again->secrets()), repaired);
  EXPECT_EQ(stored_text(), repaired);
}

}  // namespace
}  // namespace wexa_app::engine

int main(int argc, char** argv) {
  if (int status = wexa_tests::keyring_session(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
