#include "tests/support/secret_standin.hpp"

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/paths.hpp"
#include "tests/support/slowdown.hpp"

namespace wexa_tests::standin {
namespace {

constexpr const char* kName = "org.freedesktop.secrets";
constexpr const char* kPath = "/org/wexa/test/standin";
constexpr const char* kInterface = "org.wexa.test.SecretStandIn";

// One call on the session bus; the reply (owned by the caller) or an exception that names
// the failure.
GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
               const char* reply_type) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string what = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    if (args) g_variant_unref(g_variant_ref_sink(args));
    throw std::runtime_error(what);
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string what = std::string(method) + ": " + (error ? error->message : "no reply");
    if (error) g_error_free(error);
    throw std::runtime_error(what);
  }
  return reply;
}

GVariant* control(const char* method, GVariant* args, const char* reply_type = nullptr) {
  return call(kName, kPath, kInterface, method, args, reply_type);
}

bool owned() {
  try {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", kName), "(b)");
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    if (!has) return false;
    // The stand-in's own interface answers: the name is not another Secret Service's.
    g_variant_unref(control("Raced", nullptr, "(b)"));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

GVariant* attributes_of(const Attributes& attributes) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [k, v] : attributes) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
  return g_variant_builder_end(&b);
}

std::string bytes_of(GVariant* ay) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(ay, &size, 1);
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace

int session(int argc, char** argv) {
  if (std::getenv("WEXA_STANDIN_SESSION")) {
    if (wexa_test::eventually(owned, std::chrono::seconds(20), std::chrono::milliseconds(20))) return -1;
    std::fprintf(stderr, "the stand-in Secret Service did not take its name\n");
    return 97;
  }
  ::setenv("WEXA_STANDIN_SESSION", "1", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string script = wexa_test::source_dir() + "/tests/support/secret_standin.py";
    std::vector<const char*> args = {
        "dbus-run-session", "--",        "/bin/sh", "-c", "/usr/bin/python3 \"$0\" & exec \"$@\"",
        script.c_str(),     self.c_str()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", const_cast<char* const*>(args.data()));
    std::perror("dbus-run-session");
    ::_exit(98);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  return 1;
}

void reset() { g_variant_unref(control("Reset", nullptr)); }

std::string add_collection(const std::string& label, const std::string& alias, bool locked) {
  GVariant* r = control("AddCollection", g_variant_new("(ssb)", label.c_str(), alias.c_str(), locked), "(o)");
  const char* path = nullptr;
  g_variant_get(r, "(&o)", &path);
  std::string out = path;
  g_variant_unref(r);
  return out;
}

std::string add_item(const std::string& collection, const std::string& label, const Attributes& attributes,
                     const std::string& secret, std::uint64_t created) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1);
  GVariant* r = control("AddItem",
                        g_variant_new("(os@a{ss}@ayt)", collection.c_str(), label.c_str(), attributes_of(attributes),
                                      bytes, static_cast<guint64>(created)),
                        "(o)");
  const char* path = nullptr;
  g_variant_get(r, "(&o)", &path);
  std::string out = path;
  g_variant_unref(r);
  return out;
}

void miss_searches(unsigned n) { g_variant_unref(control("MissSearches", g_variant_new("(u)", n))); }

void alias_on_create(const std::string& alias, const std::string& collection) {
  g_variant_unref(control("AliasOnCreate", g_variant_new("(so)", alias.c_str(), collection.c_str())));
}

bool raced() {
  GVariant* r = control("Raced", nullptr, "(b)");
  gboolean out = FALSE;
  g_variant_get(r, "(b)", &out);
  g_variant_unref(r);
  return out;
}

std::string read_alias(const std::string& alias) {
  GVariant* r = call(kName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                     g_variant_new("(s)", alias.c_str()), "(o)");
  const char* path = nullptr;
  g_variant_get(r, "(&o)", &path);
  std::string out = path;
  g_variant_unref(r);
  return out;
}

std::vector<Item> items() {
  GVariant* r = control("Items", nullptr, "(a(ooa{ss}ays))");
  GVariant* list = g_variant_get_child_value(r, 0);
  std::vector<Item> out;
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    GVariant* entry = g_variant_get_child_value(list, i);
    Item item;
    const char* s = nullptr;
    g_variant_get_child(entry, 0, "&o", &s);
    item.path = s;
    g_variant_get_child(entry, 1, "&o", &s);
    item.collection = s;
    GVariant* attrs = g_variant_get_child_value(entry, 2);
    GVariantIter it;
    const char *k = nullptr, *v = nullptr;
    g_variant_iter_init(&it, attrs);
    while (g_variant_iter_next(&it, "{&s&s}", &k, &v)) item.attributes[k] = v;
    g_variant_unref(attrs);
    GVariant* secret = g_variant_get_child_value(entry, 3);
    item.secret = bytes_of(secret);
    g_variant_unref(secret);
    g_variant_get_child(entry, 4, "&s", &s);
    item.label = s;
    g_variant_unref(entry);
    out.push_back(std::move(item));
  }
  g_variant_unref(list);
  g_variant_unref(r);
  return out;
}

std::vector<std::string> calls() {
  GVariant* r = control("Calls", nullptr, "(as)");
  GVariant* list = g_variant_get_child_value(r, 0);
  std::vector<std::string> out;
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    const char* s = nullptr;
    g_variant_get_child(list, i, "&s", &s);
    out.emplace_back(s);
  }
  g_variant_unref(list);
  g_variant_unref(r);
  return out;
}

}  // namespace wexa_tests::standin
