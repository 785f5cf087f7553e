// The device secrets through a real Secret Service: gnome-keyring in a private D-Bus
// session with its files in a temporary home, and the fake family service for the pairing.
// main() sets that up and runs the tests inside it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/engine.hpp"
#include "app/engine/paths.hpp"
#include "core/build/build.hpp"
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
    s.paired_before = [] { return true; };  // the data folder shows the pairing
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

// ---------------------------------------------------------------------------------------
// An item that the keyring does not show for a while. The test changes the item's
// "account" attribute, so that the daemon's own search misses it as a daemon that is
// starting, or a collection that is opening, may miss it, and puts it back later; its
// object path and its secret stay as they are.

// One item that carries the service's attributes (any account), as the keyring holds it.
struct Stored {
  std::string path;
  std::string account;
  std::string text;
  bool locked = false;
};

std::vector<Stored> items_of(const std::string& service) {
  GError* error = nullptr;
  SecretService* svc =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  EXPECT_NE(svc, nullptr) << (error ? error->message : "");
  if (!svc) return {};
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  GList* found = secret_service_search_sync(
      svc, nullptr, query, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  std::vector<Stored> out;
  for (GList* l = found; l; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    Stored s;
    s.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    s.locked = secret_item_get_locked(item);
    GHashTable* attrs = secret_item_get_attributes(item);
    if (auto* a = static_cast<const char*>(g_hash_table_lookup(attrs, "account"))) s.account = a;
    g_hash_table_unref(attrs);
    if (SecretValue* v = secret_item_get_secret(item)) {
      s.text = secret_value_get_text(v) ? secret_value_get_text(v) : "";
      secret_value_unref(v);
    }
    out.push_back(std::move(s));
  }
  g_list_free_full(found, g_object_unref);
  g_hash_table_unref(query);
  g_object_unref(svc);
  std::sort(out.begin(), out.end(), [](const Stored& a, const Stored& b) { return a.path < b.path; });
  return out;
}

// Gives every item of the service that has account `from` the account `to`.
void set_account(const std::string& service, const char* from, const char* to) {
  GError* error = nullptr;
  SecretService* svc = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(svc, nullptr) << (error ? error->message : "");
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(query, const_cast<char*>("account"), const_cast<char*>(from));
  GList* found = secret_service_search_sync(svc, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  for (GList* l = found; l; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    GHashTable* attrs = secret_item_get_attributes(item);
    g_hash_table_replace(attrs, g_strdup("account"), g_strdup(to));
    EXPECT_TRUE(secret_item_set_attributes_sync(item, nullptr, attrs, nullptr, &error))
        << (error ? error->message : "");
    if (error) g_clear_error(&error);
    g_hash_table_unref(attrs);
  }
  g_list_free_full(found, g_object_unref);
  g_hash_table_unref(query);
  g_object_unref(svc);
}
void hide(const std::string& service) { set_account(service, "state", "hidden"); }
void unhide(const std::string& service) { set_account(service, "hidden", "state"); }

std::string device_of(const std::string& text) {
  auto s = read_secrets(text);
  return s ? s->deviceId : "";
}
bool has_session(const std::string& text) {
  auto s = read_secrets(text);
  return s && s->session.has_value();
}

std::unique_ptr<Engine> open_named(const std::string& service, const std::string& base, bool paired_before,
                                   std::chrono::milliseconds retry = std::chrono::minutes(1),
                                   std::shared_ptr<wexa_core::vault::Keyring> ring = nullptr) {
  EngineSetup s;
  s.store = wexa_core::vault::Vault::keychain(service, ring ? ring : wexa_platform::secret::keyring());
  s.base = base;
  s.facts = [] { return DeviceFacts{"Model", "Name", "1.0"}; };
  s.retry = retry;
  s.paired_before = [paired_before] { return paired_before; };
  auto made = Engine::open(std::move(s));
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
  return made ? std::move(*made) : nullptr;
}

// A paired device: its item holds the identity and a session. Its text.
std::string pair_device(const std::string& service, wexa_tests::FakeService& fake) {
  auto e = open_named(service, fake.http_url(), false);
  EXPECT_TRUE(e);
  if (!e) return {};
  EXPECT_TRUE(e->pair("ABCD2345", "c").has_value());
  EXPECT_TRUE(eventually([&] { return e->stored(); }));
  auto items = items_of(service);
  EXPECT_EQ(items.size(), 1u);
  return items.empty() ? std::string() : items[0].text;
}

// A start on a paired device whose keyring does not show the item: the data folder shows
// the pairing, so the engine is held (no new identity, nothing written) until the item
// shows, and then reads it.
TEST(RealKeyringAbsent, PairedDeviceWaitsForItsItem) {
  wexa_tests::FakeService fake;
  const std::string service = "Wexa absent paired";
  const std::string paired = pair_device(service, fake);
  ASSERT_TRUE(has_session(paired));
  hide(service);
  auto e = open_named(service, fake.http_url(), true);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->held());
  EXPECT_TRUE(e->paired());
  auto items = items_of(service);
  ASSERT_EQ(items.size(), 1u) << "a second item was made while the first was not shown";
  EXPECT_EQ(items[0].text, paired);
  unhide(service);
  ASSERT_TRUE(eventually([&] { return !e->held() && e->stored(); }));
  EXPECT_EQ(secrets_text(e->secrets()), paired);
  EXPECT_TRUE(e->paired());
  items = items_of(service);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, paired);
}

// With no sign of a pairing in the data folder the hidden item's absence is a first start:
// an identity is made and stored as a new item, the device is not paired, and it counts as
// never paired while held. Once the keyring shows the stored pairing (its signal), that
// pairing takes the new identity's place in memory; the item made here is left alone, and
// what the engine writes from then on goes to the pairing's item.
TEST(RealKeyringAbsent, StoredPairingReplacesAnIdentityMadeMeanwhile) {
  wexa_tests::FakeService fake;
  const std::string service = "Wexa absent fresh";
  const std::string paired = pair_device(service, fake);
  ASSERT_TRUE(has_session(paired));
  hide(service);
  auto e = open_named(service, fake.http_url(), false);
  ASSERT_TRUE(e);
  ASSERT_FALSE(e->held());
  EXPECT_FALSE(e->paired());
  ASSERT_TRUE(eventually([&] { return e->stored(); }));
  const std::string made = secrets_text(e->secrets());
  ASSERT_NE(device_of(made), device_of(paired));
  ASSERT_EQ(items_of(service).size(), 2u);

  unhide(service);
  ASSERT_TRUE(eventually([&] { return e->paired(); }));
  EXPECT_EQ(secrets_text(e->secrets()), paired);
  // A request with a kept key is written to the pairing's item, never to the other.
  fake.script("/usage/public/1.0/report", json::Value::array({{{"status", 500}}}));
  ASSERT_FALSE(e->call("/usage/public/1.0/report", json::Value{{"day", 3}}).has_value());
  ASSERT_TRUE(eventually([&] { return e->stored(); }));
  auto items = items_of(service);
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) {
    if (device_of(item.text) == device_of(made)) {
      EXPECT_EQ(item.text, made);
    } else {
      EXPECT_EQ(item.text, secrets_text(e->secrets()));
      EXPECT_TRUE(has_session(item.text));
    }
  }
  e.reset();
  // The next start reads the pairing: of two items, the one holding a session.
  auto again = open_named(service, fake.http_url(), true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->paired());
  EXPECT_EQ(device_of(secrets_text(again->secrets())), device_of(paired));
}

// The keyring read the item made here while the pairing's item was hidden; then the
// pairing's item shows again and the daemon restarts (the kept item handle goes). Writes go
// on to the item that was read, by its object path: the pairing's item keeps its text.
TEST(RealKeyringAbsent, WritesGoToTheItemReadNotTheOldest) {
  const std::string service = "Wexa absent writes";
  const std::string paired =
      R"({"deviceId":"d-paired","deviceKey":"k","session":{"access":"a","refresh":"r","user":{},"accessExpiresAt":"2099-01-01T00:00:00Z"}})";
  auto first = wexa_core::vault::Vault::keychain(service, wexa_platform::secret::keyring());
  ASSERT_TRUE(first.store(paired));
  hide(service);
  auto vault = wexa_core::vault::Vault::keychain(service, wexa_platform::secret::keyring());
  auto none = vault.load();
  ASSERT_TRUE(none.has_value());
  ASSERT_FALSE(none->has_value());
  const std::string made = R"({"deviceId":"d-made","deviceKey":"k2"})";
  ASSERT_TRUE(vault.create(made));
  auto read = vault.load();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, made);
  unhide(service);
  kill_keyring_daemon();
  unlock_login();
  ASSERT_FALSE(login_locked());
  const std::string later = R"({"deviceId":"d-made","deviceKey":"k2","pending":{"x":"y"}})";
  auto stored = vault.store(later);
  ASSERT_TRUE(stored) << stored.error();
  const std::string last = R"({"deviceId":"d-made","deviceKey":"k2"})";
  stored = vault.store(last);
  ASSERT_TRUE(stored) << stored.error();
  auto items = items_of(service);
  ASSERT_EQ(items.size(), 2u);
  int pairing = 0, mine = 0;
  for (const auto& item : items) {
    if (item.text == paired) ++pairing;
    if (item.text == last) ++mine;
  }
  EXPECT_EQ(pairing, 1) << "the pairing's item was written over";
  EXPECT_EQ(mine, 1);
}

// gnome-keyring's own call that makes a collection with a password, without a prompt.
std::string make_collection(const char* label, const char* password) {
  GVariant* opened = bus_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                              g_variant_new("(sv)", "plain", g_variant_new_string("")));
  if (!opened) return {};
  const char* session = nullptr;
  GVariant* output = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* secret =
      g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string(label));
  GVariant* r =
      bus_call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
               "CreateWithMasterPassword", g_variant_new("(@a{sv}@(oayays))", g_variant_builder_end(&props), secret));
  std::string path;
  if (r) {
    const char* p = nullptr;
    g_variant_get(r, "(&o)", &p);
    path = p ? p : "";
    g_variant_unref(r);
  }
  g_variant_unref(output);
  g_variant_unref(opened);
  return path;
}

void set_locked(const std::string& collection, bool locked, const char* password) {
  if (locked) {
    const char* path = collection.c_str();
    GVariant* r = bus_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(@ao)", g_variant_new_objv(&path, 1)));
    if (r) g_variant_unref(r);
    return;
  }
  GVariant* opened = bus_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                              g_variant_new("(sv)", "plain", g_variant_new_string("")));
  ASSERT_NE(opened, nullptr);
  const char* session = nullptr;
  GVariant* output = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* secret =
      g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
  GVariant* r = bus_call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                         "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret));
  if (r) g_variant_unref(r);
  g_variant_unref(output);
  g_variant_unref(opened);
}

// An item of the secrets' schema in a collection, made as the program makes it.
void put_item(const std::string& collection, const std::string& service, const std::string& text) {
  static const SecretSchema schema = {
      WEXA_BUNDLE_ID ".Password",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  GError* error = nullptr;
  SecretService* svc = secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr,
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &error);
  ASSERT_NE(svc, nullptr);
  SecretCollection* c = nullptr;
  GList* all = secret_service_get_collections(svc);
  for (GList* l = all; l; l = l->next)
    if (collection == g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data))) c = SECRET_COLLECTION(g_object_ref(l->data));
  g_list_free_full(all, g_object_unref);
  ASSERT_NE(c, nullptr) << collection;
  GHashTable* attrs = secret_attributes_build(&schema, "service", service.c_str(), "account", "state", nullptr);
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  SecretItem* item =
      secret_item_create_sync(c, &schema, attrs, service.c_str(), value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
  EXPECT_NE(item, nullptr) << (error ? error->message : "");
  if (item) g_object_unref(item);
  if (error) g_error_free(error);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  g_object_unref(c);
  g_object_unref(svc);
}

// The pairing's item lives in a collection that is not the default one and is locked,
// while the default collection is open and holds an item of the same name without a
// session (one made on a start that did not see the pairing). The keyring answers locked
// until that collection opens, and then gives the pairing.
TEST(RealKeyringAbsent, LockedCollectionBesideAnOpenDefault) {
  const std::string service = "Wexa absent other";
  // As the engine writes them, so that its write at the start changes nothing.
  const std::string paired = secrets_text(*read_secrets(
      R"({"deviceId":"d-other","deviceKey":"k","session":{"access":"a","refresh":"r","user":{},"accessExpiresAt":"2099-01-01T00:00:00Z"}})"));
  const std::string made = secrets_text(*read_secrets(R"({"deviceId":"d-default","deviceKey":"k2"})"));
  const std::string other = make_collection("Other", "other-pass");
  ASSERT_FALSE(other.empty());
  put_item(other, service, paired);
  put_item(kLogin, service, made);
  set_locked(other, true, "other-pass");
  auto ring = wexa_platform::secret::keyring();
  auto got = ring->copy(service, "state");
  EXPECT_EQ(got.status, wexa_core::vault::status::locked);
  // A start on it is held, and reads the pairing once the collection opens.
  wexa_tests::FakeService fake;
  auto e = open_named(service, fake.http_url(), true, std::chrono::minutes(1), ring);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->held());
  set_locked(other, false, "other-pass");
  ASSERT_TRUE(eventually([&] { return !e->held(); }));
  EXPECT_EQ(secrets_text(e->secrets()), paired);
  e.reset();
  auto items = items_of(service);
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) EXPECT_TRUE(item.text == paired || item.text == made) << item.text;
}

// Fifty ends of the keyring daemon at random moments while a paired engine writes its
// secrets (the version check's kept keys, twice a request), some of them right after a
// pairing and some during a start: the stored device id and session are the engine's own
// every time, and never replaced.
TEST(RealKeyringAbsent, DaemonKilledAtRandomMoments) {
  wexa_tests::FakeService fake;
  const std::string service = "Wexa kills";
  auto e = open_named(service, fake.http_url(), false, std::chrono::milliseconds(200));
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->pair("ABCD2345", "c").has_value());
  ASSERT_TRUE(eventually([&] { return e->stored(); }));
  const std::string device = e->secrets().deviceId;
  std::mt19937 random(std::random_device{}());
  std::atomic<bool> stop{false};
  std::mutex engine_mu;  // the engine is replaced at a restart
  std::thread checks([&] {
    while (!stop) {
      {
        std::lock_guard lock(engine_mu);
        if (e) (void)e->send(paths::version, json::Value{{"appVersion", "1"}}, std::nullopt);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int moment = static_cast<int>(random() % 4);
    if (moment == 1) {
      // Right after a pairing.
      std::lock_guard lock(engine_mu);
      e->forget();
      ASSERT_TRUE(e->pair("ABCD2345", "c").has_value());
    } else if (moment == 2) {
      // During a start.
      std::lock_guard lock(engine_mu);
      e.reset();
      std::thread later([&, wait = random() % 300] {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        kill_keyring_daemon();
      });
      e = open_named(service, fake.http_url(), true, std::chrono::milliseconds(200));
      later.join();
      ASSERT_TRUE(e);
    }
    if (moment != 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
      kill_keyring_daemon();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
    unlock_login();  // the daemon started again by D-Bus opens locked
    Secrets memory;
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(engine_mu);
      if (e->held() || !e->stored()) return false;
      memory = e->secrets();
      return true;
    }));
    EXPECT_EQ(memory.deviceId, device);
    ASSERT_TRUE(memory.session.has_value());
    auto items = items_of(service);
    ASSERT_EQ(items.size(), 1u);
    auto stored = read_secrets(items[0].text);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->deviceId, device);
    ASSERT_TRUE(stored->session.has_value());
    {
      std::lock_guard lock(engine_mu);
      EXPECT_EQ(*stored->session, *e->secrets().session);
    }
  }
  stop = true;
  checks.join();
}

}  // namespace
}  // namespace wexa_app::engine

int main(int argc, char** argv) {
  if (int status = wexa_tests::keyring_session(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
