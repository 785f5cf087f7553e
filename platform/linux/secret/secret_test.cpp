// The vault's keychain variant against a real Secret Service: gnome-keyring in a private
// D-Bus session (dbus-run-session), with its files in a temporary home. main() sets that
// up and runs the tests inside it.
#include "platform/linux/secret/secret.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/slowdown.hpp"

#include "core/build/build.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wexa_platform::secret {
namespace {

using wexa_core::vault::Vault;
namespace status = wexa_core::vault::status;

std::string shown(const wexa_core::vault::Result<std::optional<std::string>>& r) {
  if (!r) return "error: " + r.error();
  if (!*r) return "none";
  return "text: " + **r;
}

// Every item of the keyring that carries these attributes, with all its attributes.
std::vector<GHashTable*> items_with(const char* service, const char* account) {
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(query, const_cast<char*>("account"), const_cast<char*>(account));
  GError* error = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  GList* found = secret_service_search_sync(svc, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  std::vector<GHashTable*> out;
  for (GList* l = found; l; l = l->next) {
    out.push_back(secret_item_get_attributes(SECRET_ITEM(l->data)));
  }
  g_list_free_full(found, g_object_unref);
  g_object_unref(svc);
  g_hash_table_unref(query);
  return out;
}

TEST(SecretServiceVault, FirstStartStoreReplaceAndLoad) {
  auto vault = Vault::keychain("Wexa device", keyring());
  EXPECT_EQ(shown(vault.load()), "none");

  const std::string first = R"({"deviceId":"d-1","deviceKey":"k-1"})";
  auto stored = vault.store(first);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(shown(vault.load()), "text: " + first);

  const std::string second = R"({"deviceId":"d-1","deviceKey":"k-2","session":null})";
  stored = vault.store(second);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(shown(vault.load()), "text: " + second);

  // One item, found by its service and account, and nothing secret among its attributes.
  auto items = items_with("Wexa device", "state");
  ASSERT_EQ(items.size(), 1u);
  GHashTableIter it;
  gpointer key = nullptr, value = nullptr;
  g_hash_table_iter_init(&it, items[0]);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    std::string k = static_cast<const char*>(key), v = static_cast<const char*>(value);
    EXPECT_TRUE(k == "service" || k == "account" || k == "xdg:schema") << k;
    EXPECT_EQ(v.find("k-2"), std::string::npos) << k;
  }
  for (auto* t : items) g_hash_table_unref(t);

  // Another service is another item.
  auto other = Vault::keychain("Wexa other", keyring());
  EXPECT_EQ(shown(other.load()), "none");
  ASSERT_TRUE(other.store(""));
  EXPECT_EQ(shown(other.load()), "text: ");
  EXPECT_EQ(shown(vault.load()), "text: " + second);
}

TEST(SecretServiceVault, ItemStatusesAndRawBytes) {
  auto ring = keyring();
  EXPECT_EQ(ring->update("Wexa statuses", "state", "x"), status::not_found);
  EXPECT_EQ(ring->add("Wexa statuses", "state", "\xff\xfe"), status::ok);
  EXPECT_EQ(ring->add("Wexa statuses", "state", "y"), status::duplicate);
  auto copy = ring->copy("Wexa statuses", "state");
  EXPECT_EQ(copy.status, status::ok);
  EXPECT_EQ(copy.data, std::optional<std::string>("\xff\xfe"));  // the duplicate add changed nothing
  EXPECT_EQ(shown(Vault::keychain("Wexa statuses", ring).load()), "error: Invalid device vault encoding");
  EXPECT_EQ(ring->update("Wexa statuses", "state", "z"), status::ok);
  EXPECT_EQ(ring->copy("Wexa statuses", "state").data, std::optional<std::string>("z"));
}

// D-Bus calls of the test's own, beside the store's.
GVariant* bus_call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(bus, nullptr) << (error ? error->message : "");
  if (!bus) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                -1, nullptr, &error);
  EXPECT_EQ(error, nullptr) << method << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  g_object_unref(bus);
  return reply;
}

// The service's owner now; empty while no process owns the name (a daemon being replaced).
// Makes an item with these attributes in the default collection the way a second writer
// would, never replacing one that is there.
void make_item(const char* service, const char* account, const char* secret) {
  static const SecretSchema schema = {
      WEXA_BUNDLE_ID ".Password",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  GError* error = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  SecretCollection* collection =
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(collection, nullptr);
  GHashTable* attrs = secret_attributes_build(&schema, "service", service, "account", account, nullptr);
  SecretValue* value = secret_value_new(secret, -1, "text/plain");
  SecretItem* item =
      secret_item_create_sync(collection, &schema, attrs, service, value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (item) g_object_unref(item);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  g_object_unref(collection);
  g_object_unref(svc);
}

// Two items of one name (a keyring that hid the first for a moment let a second be made):
// the older is the stored one for reading and writing, and adding never replaces either.
TEST(SecretServiceVault, TwoItemsOfOneNameTheOlderIsTheStoredOne) {
  make_item("Wexa twice", "state", "older");
  // Items carry their creation time in seconds: the second one is made a second later.
  const std::time_t made = std::time(nullptr);
  while (std::time(nullptr) == made) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  make_item("Wexa twice", "state", "newer");
  ASSERT_EQ(items_with("Wexa twice", "state").size(), 2u);

  auto ring = keyring();
  EXPECT_EQ(ring->copy("Wexa twice", "state").data, std::optional<std::string>("older"));
  EXPECT_EQ(ring->add("Wexa twice", "state", "third"), status::duplicate);
  EXPECT_EQ(ring->update("Wexa twice", "state", "changed"), status::ok);
  EXPECT_EQ(ring->copy("Wexa twice", "state").data, std::optional<std::string>("changed"));
  EXPECT_EQ(items_with("Wexa twice", "state").size(), 2u);
}

std::string secrets_owner() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return "";
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return "";
  const gchar* name = nullptr;
  g_variant_get(reply, "(&s)", &name);
  std::string out = name;
  g_variant_unref(reply);
  return out;
}

// The keyring daemon numbers the sessions it opens: the number of a session opened (and
// closed) now.
long session_number() {
  GVariant* reply = bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                             "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
  if (!reply) return -1;
  GVariant* output = nullptr;
  const gchar* path = nullptr;
  g_variant_get(reply, "(v&o)", &output, &path);
  std::string p = path;
  g_variant_unref(output);
  g_variant_unref(reply);
  if (GVariant* closed =
          bus_call("org.freedesktop.secrets", p.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr)) {
    g_variant_unref(closed);
  }
  auto digits = p.find_last_not_of("0123456789");
  return digits + 1 < p.size() ? std::stol(p.substr(digits + 1)) : -1;
}

// The store keeps one session for all its operations, instead of a key exchange for each.
TEST(SecretServiceVault, OneSessionServesManyOperations) {
  auto ring = keyring();
  ASSERT_EQ(ring->add("Wexa session", "state", "0"), status::ok);
  long before = session_number();
  ASSERT_GE(before, 0) << "the daemon's sessions are not numbered";
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(ring->update("Wexa session", "state", std::to_string(i)), status::ok);
    ASSERT_EQ(ring->copy("Wexa session", "state").data, std::optional<std::string>(std::to_string(i)));
  }
  long after = session_number();
  EXPECT_EQ(after - before, 1) << "sessions opened between the two of the test: " << after - before - 1;
}

// A keyring daemon restarted between two operations (its sessions gone with it): the next
// operation opens a new session with the new daemon and succeeds.
TEST(SecretServiceVault, ADaemonRestartedBetweenTwoOperations) {
  auto ring = keyring();
  const std::string first = std::string("first \x01\xff\n\0 end", 14);
  ASSERT_EQ(ring->add("Wexa restart", "state", first), status::ok);
  ASSERT_EQ(ring->copy("Wexa restart", "state").data, std::optional<std::string>(first));
  const std::string old_owner = secrets_owner();
  ASSERT_EQ(std::system("printf wexa-test | gnome-keyring-daemon --replace --unlock --components=secrets "
                        ">/dev/null 2>&1"),
            0);
  auto deadline = std::chrono::steady_clock::now() + wexa_test::ceiling(std::chrono::seconds(20));
  ASSERT_FALSE(old_owner.empty());
  std::string new_owner;
  while (std::chrono::steady_clock::now() < deadline) {
    new_owner = secrets_owner();
    if (!new_owner.empty() && new_owner != old_owner) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(new_owner.empty() || new_owner == old_owner) << "the daemon was not replaced";

  EXPECT_EQ(ring->copy("Wexa restart", "state").data, std::optional<std::string>(first));
  const std::string second = "second";
  EXPECT_EQ(ring->update("Wexa restart", "state", second), status::ok);
  EXPECT_EQ(ring->copy("Wexa restart", "state").data, std::optional<std::string>(second));
}

// The object paths of the items that carry these attributes (asked through a connection of
// its own: the process's shared one may still know a daemon that was replaced).
std::vector<std::string> item_paths(const char* service, const char* account) {
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(query, const_cast<char*>("account"), const_cast<char*>(account));
  GError* error = nullptr;
  SecretService* svc = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  GList* found = secret_service_search_sync(svc, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  std::vector<std::string> out;
  for (GList* l = found; l; l = l->next) out.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)));
  g_list_free_full(found, g_object_unref);
  g_object_unref(svc);
  g_hash_table_unref(query);
  return out;
}

// Another program deletes the item between two writes of the store. The keyring not showing
// the item this process wrote cannot be told from a daemon that does not show it yet: the
// writes answer as for an unavailable keyring and make no item of their own, while a read
// says what it sees. A process that has read nothing yet (the next start) stores anew.
TEST(SecretServiceVault, AnItemDeletedByAnotherProgramBetweenWrites) {
  auto ring = keyring();
  auto remove = [] {
    for (const auto& path : item_paths("Wexa deleted", "state")) {
      if (GVariant* r =
              bus_call("org.freedesktop.secrets", path.c_str(), "org.freedesktop.Secret.Item", "Delete", nullptr))
        g_variant_unref(r);
    }
    ASSERT_TRUE(item_paths("Wexa deleted", "state").empty());
  };
  ASSERT_EQ(ring->add("Wexa deleted", "state", "1"), status::ok);
  ASSERT_EQ(ring->update("Wexa deleted", "state", "2"), status::ok);
  ASSERT_EQ(ring->add("Wexa deleted", "state", "x"), status::duplicate);
  remove();
  EXPECT_EQ(ring->update("Wexa deleted", "state", "3"), status::not_available);
  EXPECT_EQ(ring->add("Wexa deleted", "state", "4"), status::not_available);
  EXPECT_TRUE(item_paths("Wexa deleted", "state").empty());
  EXPECT_EQ(ring->copy("Wexa deleted", "state").status, status::not_found);
  auto vault = Vault::keychain("Wexa deleted", keyring());
  EXPECT_TRUE(vault.store("6").has_value());
  EXPECT_EQ(shown(vault.load()), "text: 6");
  EXPECT_EQ(item_paths("Wexa deleted", "state").size(), 1u);
  // Once the item shows again, the first process writes to it: the one it now reads.
  EXPECT_EQ(ring->copy("Wexa deleted", "state").data, std::optional<std::string>("6"));
  EXPECT_EQ(ring->update("Wexa deleted", "state", "7"), status::ok);
  EXPECT_EQ(shown(vault.load()), "text: 7");
}

// Counts the keyring searches that any program asks of the Secret Service, from a monitor
// of the session bus.
class Searches {
 public:
  Searches() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(address, nullptr) << (error ? error->message : "");
    if (error) g_clear_error(&error);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    EXPECT_NE(bus_, nullptr) << (error ? error->message : "");
    if (error) g_clear_error(&error);
    if (!bus_) return;
    filter_ = g_dbus_connection_add_filter(bus_, on_message, this, nullptr);
    const gchar* rules[] = {"type='method_call',member='SearchItems'", "type='method_call',member='Ping'", nullptr};
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(r, nullptr) << (error ? error->message : "");
    if (r) g_variant_unref(r);
    if (error) g_clear_error(&error);
    settle();
  }
  ~Searches() {
    if (!bus_) return;
    g_dbus_connection_remove_filter(bus_, filter_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  // The searches seen so far, after every message sent before this call has reached the
  // monitor (a ping of the test's own marks the end).
  int count() {
    settle();
    std::lock_guard lock(mu_);
    return searches_;
  }

 private:
  void settle() {
    int want = 0;
    {
      std::lock_guard lock(mu_);
      want = pings_ + 1;
    }
    if (GVariant* r =
            bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping", nullptr))
      g_variant_unref(r);
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, wexa_test::ceiling(std::chrono::seconds(20)), [&] { return pings_ >= want; }))
        << "the monitor saw no ping";
  }
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    auto* me = static_cast<Searches*>(self);
    // The copies of other programs' calls are only counted (a monitor never answers);
    // everything else, such as the answer to becoming a monitor, goes on.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const char* member = g_dbus_message_get_member(message);
    {
      std::lock_guard lock(me->mu_);
      if (g_strcmp0(member, "SearchItems") == 0) ++me->searches_;
      if (g_strcmp0(member, "Ping") == 0) ++me->pings_;
    }
    me->cv_.notify_all();
    g_object_unref(message);
    return nullptr;
  }
  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  int searches_ = 0;
  int pings_ = 0;
};

// Once the store has found its item, writing it again needs no search of the keyring: the
// program writes its secrets twice at every request that carries a kept key.
TEST(SecretServiceVault, WritesToAFoundItemSearchNoMore) {
  auto ring = keyring();
  auto vault = Vault::keychain("Wexa searched", ring);
  ASSERT_TRUE(vault.store("0").has_value());
  ASSERT_EQ(shown(vault.load()), "text: 0");
  Searches searches;
  const int before = searches.count();
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(vault.store(std::to_string(i)).has_value());
  EXPECT_EQ(searches.count() - before, 0);
  EXPECT_EQ(shown(vault.load()), "text: 5");
  EXPECT_EQ(item_paths("Wexa searched", "state").size(), 1u);
}

// Two threads writing at the same time through one store: every value reads back exactly.
TEST(SecretServiceVault, TwoThreadsWriteThroughOneStore) {
  auto ring = keyring();
  std::vector<std::string> failures[2];
  auto writer = [&](int who) {
    const std::string service = "Wexa thread " + std::to_string(who);
    if (ring->add(service, "state", "") != status::ok) failures[who].push_back("add");
    for (int i = 0; i < 20; ++i) {
      std::string value = std::to_string(who) + ":" + std::to_string(i) + std::string(1, '\0') + "\xc3\xa9";
      if (ring->update(service, "state", value) != status::ok) failures[who].push_back("update " + std::to_string(i));
      auto got = ring->copy(service, "state");
      if (got.status != status::ok || got.data != value) failures[who].push_back("copy " + std::to_string(i));
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures[0], std::vector<std::string>{});
  EXPECT_EQ(failures[1], std::vector<std::string>{});
}

TEST(SecretServiceVault, NoSecretServiceIsAFailure) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("WEXA_KEYRING_PROBE", "1", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wexa-no-bus", 1);
    ::execl("/proc/self/exe", "secret_test", nullptr);
    ::_exit(127);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "the probe without a bus failed (output above)";
}

}  // namespace

// The child of NoSecretServiceIsAFailure: with a bus address that leads nowhere, both
// operations fail with the not-available status, and nothing is kept anywhere else.
int probe_without_bus() {
  auto vault = Vault::keychain("Wexa device", keyring());
  std::string loaded = shown(vault.load());
  auto stored = vault.store("x");
  std::string stored_text = stored ? "ok" : stored.error();
  bool good = loaded == "error: Keychain -25291" && stored_text == "Keychain -25291";
  if (!good) std::fprintf(stderr, "load: %s\nstore: %s\n", loaded.c_str(), stored_text.c_str());
  return good ? 0 : 1;
}

}  // namespace wexa_platform::secret

// Outside the private session this runs the program again under dbus-run-session with an
// unlocked gnome-keyring and a temporary home; inside it, the tests run.
int main(int argc, char** argv) {
  if (std::getenv("WEXA_KEYRING_PROBE")) return wexa_platform::secret::probe_without_bus();
  if (int status = wexa_tests::keyring_session(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
