// The vault's keychain variant against a real Secret Service: gnome-keyring in a private
// D-Bus session (dbus-run-session), with its files in a temporary home. main() sets that
// up and runs the tests inside it.
#include "platform/linux/secret/secret.hpp"
#include "tests/support/keyring_session.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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
