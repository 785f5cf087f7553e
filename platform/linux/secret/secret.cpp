#include "platform/linux/secret/secret.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <libsecret/secret.h>

#include "app/logs/log.hpp"
#include "core/build/build.hpp"
#include "core/json/value.hpp"

namespace wexa_platform::secret {
namespace {

namespace status = wexa_core::vault::status;
namespace json = wexa_core::json;
constexpr std::string_view kTarget = "wexa_platform::secret";

const SecretSchema* schema() {
  static const SecretSchema s = {
      WEXA_BUNDLE_ID ".Password",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

// A cancellable that cancels itself once the bound has passed, so that no call into the
// Secret Service (a hung daemon, an unlock or create prompt nobody answers) waits longer.
class Bounded {
 public:
  explicit Bounded(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), timer_([this, limit] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        }) {}
  ~Bounded() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    timer_.join();
    g_object_unref(cancellable_);
  }
  Bounded(const Bounded&) = delete;
  Bounded& operator=(const Bounded&) = delete;
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

template <class T>
struct Unref {
  T* p = nullptr;
  ~Unref() {
    if (p) g_object_unref(p);
  }
};

struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& account)
      : table(secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
};

struct Items {
  GList* list = nullptr;
  ~Items() { g_list_free_full(list, g_object_unref); }
};

// What a stored text says of itself: the device identity in it and whether it holds a
// session (nothing else is looked at, and nothing of it is logged).
struct Holds {
  std::string device;
  bool session = false;
};

Holds holds_of(std::string_view text) {
  Holds out;
  auto v = json::parse(text);
  if (!v) return out;
  if (const auto* id = json::find(*v, "deviceId"))
    if (auto t = json::as_text(*id)) out.device = std::string(*t);
  if (const auto* session = json::find(*v, "session")) out.session = !session->is_null();
  return out;
}

// The item whose text this process read or made last: where its writes go. A restart of
// the daemon keeps an item's object path; should it not, the item is known again by the
// identity it holds.
struct Known {
  std::string service, account, path, device;
  bool names(const std::string& s, const std::string& a) const { return service == s && account == a; }
};

// One item that carries the attributes, as the search found it.
struct Seen {
  SecretItem* item = nullptr;  // owned by Look::items
  std::string path;
  bool locked = false;
  Holds holds;
};

// What the keyring holds for one name, found without ever asking to unlock anything.
struct Look {
  std::int32_t code = status::not_available;
  SecretItem* unlocked = nullptr;  // the item chosen; owned by items
  Items items;
  std::vector<Seen> seen;
  // The item known as this process's own (see Known), when the search found it.
  const Seen* mine = nullptr;
};

SecretService* open(const Bounded& bound) {
  GError* error = nullptr;
  SecretService* svc =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, bound.get(), &error);
  if (error) g_error_free(error);
  return svc;
}

// The bus name of the process that owns the Secret Service now; empty when none does (a
// service that is started on demand) or the bus does not answer.
std::string service_owner(const Bounded& bound) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, bound.get(), &error);
  if (!bus) {
    if (error) g_error_free(error);
    return {};
  }
  std::string owner;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, bound.get(), &error);
  if (reply) {
    const gchar* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    owner = name ? name : "";
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return owner;
}

std::string path_of(SecretItem* item) {
  const char* p = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  return p ? p : "";
}

// The item's state. ok with the item chosen: of the unlocked items, those holding a session
// come first (a second item made while the keyring hid the first holds none), and among
// them the one known as this process's own, then the oldest. locked when only locked items
// carry the attributes, when a locked item may hold the session that no open one holds, or
// when nothing does and the default collection is locked (a locked collection need not
// show its items); not_found only when the item is absent from a reachable keyring whose
// default collection is open (or not made yet).
void look(SecretService* svc, const Bounded& bound, const Attributes& attrs, const Known* known, Look& out) {
  GError* error = nullptr;
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
  out.items.list = secret_service_search_sync(svc, schema(), attrs.table, flags, bound.get(), &error);
  if (error) {
    g_error_free(error);
    out.code = status::not_available;
    return;
  }
  out.seen.clear();
  out.mine = nullptr;
  out.unlocked = nullptr;
  bool any_locked = false;
  for (GList* l = out.items.list; l; l = l->next) {
    Seen s;
    s.item = SECRET_ITEM(l->data);
    s.path = path_of(s.item);
    s.locked = secret_item_get_locked(s.item);
    any_locked = any_locked || s.locked;
    if (!s.locked) {
      if (SecretValue* value = secret_item_get_secret(s.item)) {
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        s.holds = holds_of(std::string_view(bytes ? bytes : "", bytes ? size : 0));
        secret_value_unref(value);
      }
    }
    out.seen.push_back(std::move(s));
  }
  const Seen* chosen = nullptr;
  bool with_session = false;
  for (const auto& s : out.seen) with_session = with_session || (!s.locked && s.holds.session);
  auto rank = [&](const Seen& s) {
    if (known && s.path == known->path) return 0;
    if (known && !known->device.empty() && s.holds.device == known->device) return 1;
    return 2;
  };
  for (const auto& s : out.seen) {
    if (known && (s.path == known->path || (!known->device.empty() && !s.locked && s.holds.device == known->device)))
      if (!out.mine || rank(s) < rank(*out.mine)) out.mine = &s;
    if (s.locked || (with_session && !s.holds.session)) continue;
    if (!chosen || rank(s) < rank(*chosen) ||
        (rank(s) == rank(*chosen) && secret_item_get_created(s.item) < secret_item_get_created(chosen->item)))
      chosen = &s;
  }
  if (chosen && (with_session || !any_locked)) {
    out.unlocked = chosen->item;
    out.code = status::ok;
    return;
  }
  if (!out.seen.empty()) {
    out.code = status::locked;
    return;
  }
  Unref<SecretCollection> collection{
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, bound.get(), &error)};
  if (error) {
    g_error_free(error);
    out.code = status::not_available;
    return;
  }
  out.code = collection.p && secret_collection_get_locked(collection.p) ? status::locked : status::not_found;
}

// look(), with absence confirmed by a second search: while the keyring daemon starts (or a
// collection unlocks) it may for a moment answer a search with nothing although the item is
// there, and report the collection open.
void settled_look(SecretService* svc, const Bounded& bound, const Attributes& attrs, const Known* known, Look& out) {
  look(svc, bound, attrs, known, out);
  if (out.code != status::not_found) return;
  // Absent means the first search found no item at all: nothing to release.
  look(svc, bound, attrs, known, out);
}

// Whether an item other than `mine` carries the attributes.
bool another_item(SecretService* svc, const Bounded& bound, const Attributes& attrs, SecretItem* mine) {
  GError* error = nullptr;
  Items items{secret_service_search_sync(svc, schema(), attrs.table, SECRET_SEARCH_ALL, bound.get(), &error)};
  if (error) {
    g_error_free(error);
    return false;
  }
  const char* own = g_dbus_proxy_get_object_path(G_DBUS_PROXY(mine));
  for (GList* l = items.list; l; l = l->next) {
    if (g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)), own) != 0) return true;
  }
  return false;
}

class SecretServiceKeyring final : public wexa_core::vault::Keyring {
 public:
  ~SecretServiceKeyring() override {
    if (loop_) {
      // Queued on the watcher's context, so that it ends the loop even before it runs.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      g_source_attach(quit, context_);
      g_source_unref(quit);
    }
    if (watcher_.joinable()) watcher_.join();
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
    drop();
  }

  Copy copy(std::string_view service, std::string_view account) override {
    Bounded bound(kBound);
    Attributes attrs{std::string(service), std::string(account)};
    Copy out{status::not_available, std::nullopt};
    with_service(bound, [&](SecretService* svc) {
      out = {status::not_available, std::nullopt};
      Look found;
      settled_look(svc, bound, attrs, known_for(service, account), found);
      if (found.code != status::ok) {
        out.status = found.code;
        return out.status;
      }
      SecretValue* value = secret_item_get_secret(found.unlocked);
      if (!value) return out.status;
      gsize size = 0;
      const gchar* bytes = secret_value_get(value, &size);
      out = {status::ok, std::string(bytes ? bytes : "", bytes ? size : 0)};
      secret_value_unref(value);
      remember(std::string(service), std::string(account), found.unlocked, holds_of(*out.data).device);
      if (found.seen.size() > 1) {
        std::string others;
        for (const auto& s : found.seen) {
          if (s.item == found.unlocked) continue;
          if (!others.empty()) others += ' ';
          others += s.path + (s.locked ? " (locked)" : s.holds.session ? " (with a session)" : "");
        }
        WEXA_LOG(wexa_app::logs::Level::Warn, kTarget, "more than one keyring item of the name: the others left alone",
                 {"read", path_of(found.unlocked)}, {"others", others});
      }
      return out.status;
    });
    return out;
  }

  std::int32_t add(std::string_view service, std::string_view account, std::string_view data) override {
    Bounded bound(kBound);
    return with_service(bound, [&](SecretService* svc) {
      return write(svc, bound, std::string(service), std::string(account), data, true);
    });
  }

  std::int32_t update(std::string_view service, std::string_view account, std::string_view data) override {
    Bounded bound(kBound);
    return with_service(bound, [&](SecretService* svc) {
      return write(svc, bound, std::string(service), std::string(account), data, false);
    });
  }

  void watch(std::function<void()> changed) override {
    std::lock_guard lock(mu_);
    callbacks_.push_back(std::move(changed));
    if (!loop_) start_watching();
  }

 private:
  static constexpr std::chrono::milliseconds kBound{5000};

  const Known* known_for(std::string_view service, std::string_view account) const {
    return known_ && known_->names(std::string(service), std::string(account)) ? &*known_ : nullptr;
  }

  // Creates the item (add) or replaces its secret (update), never through a prompt, except
  // the one that makes the very first keyring, which is cut off by the bound as well.
  //
  // Once this process has read or made the item, its writes go to that item alone: an add
  // answers duplicate while it is there, and an update replaces its secret. Should the
  // keyring not show it (a daemon starting, a collection opening), both answer as for an
  // unavailable keyring, locked or not_available, and never write to another item of the
  // name nor make one. Before that, an update goes to the item a read would give, and an
  // add only ever makes a new item: one that the search missed keeps its secret, and the
  // one made here gives way to it.
  std::int32_t write(SecretService* svc, const Bounded& bound, const std::string& service, const std::string& account,
                     std::string_view data, bool add) {
    if (auto code = write_held(bound, service, account, data, add)) return *code;
    Attributes attrs{service, account};
    const Known* known = known_for(service, account);
    Look found;
    settled_look(svc, bound, attrs, known, found);
    if (found.code == status::not_available) return found.code;
    SecretItem* target = nullptr;
    if (known) {
      if (!found.mine) return found.code == status::locked ? status::locked : status::not_available;
      if (found.mine->locked) return status::locked;
      target = found.mine->item;
    } else {
      if (found.code != status::ok && found.code != status::not_found) return found.code;
      target = found.unlocked;
    }
    if (target) {
      hold(service, account, target);
      if (add) return status::duplicate;
    } else if (!add) {
      return status::not_found;
    }

    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    GError* error = nullptr;
    bool ok = false;
    if (target) {
      ok = secret_item_set_secret_sync(target, value, bound.get(), &error);
    } else {
      Unref<SecretCollection> collection{secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                                          SECRET_COLLECTION_NONE, bound.get(), &error)};
      if (!error && !collection.p) {
        // No default keyring yet: the Secret Service makes one (it may ask the user), or
        // gives the one that took the alias meanwhile.
        collection.p = secret_collection_create_sync(svc, "Login", SECRET_COLLECTION_DEFAULT,
                                                     SECRET_COLLECTION_CREATE_NONE, bound.get(), &error);
      }
      if (!error && collection.p) {
        Unref<SecretItem> made{secret_item_create_sync(collection.p, schema(), attrs.table, service.c_str(), value,
                                                       SECRET_ITEM_CREATE_NONE, bound.get(), &error)};
        ok = made.p != nullptr;
        if (ok && !error && another_item(svc, bound, attrs, made.p)) {
          secret_value_unref(value);
          GError* gone = nullptr;
          secret_item_delete_sync(made.p, bound.get(), &gone);
          if (gone) g_error_free(gone);
          return status::duplicate;
        }
        if (ok) {
          remember(service, account, made.p, holds_of(data).device);
          hold(service, account, made.p);
        }
      }
    }
    secret_value_unref(value);
    if (error) g_error_free(error);
    if (ok && target && known_for(service, account)) known_->device = holds_of(data).device;
    return ok ? status::ok : status::not_available;
  }

  // The item written last, kept so that the next write to it needs no search: the program
  // writes its secrets at every request that carries a kept key, twice. It answers only
  // while the service answers for it as it is, open: an update that the service refuses
  // (the item deleted or locked since, the session gone) and an add for an item that is no
  // longer there or no longer open let it go, and the write goes the whole way.
  std::optional<std::int32_t> write_held(const Bounded& bound, const std::string& service, const std::string& account,
                                         std::string_view data, bool add) {
    if (!held_ || held_service_ != service || held_account_ != account) return std::nullopt;
    if (add) {
      if (held_open(bound)) return status::duplicate;
    } else {
      SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
      GError* error = nullptr;
      bool ok = secret_item_set_secret_sync(held_, value, bound.get(), &error);
      secret_value_unref(value);
      if (error) g_error_free(error);
      if (ok) {
        if (known_for(service, account)) known_->device = holds_of(data).device;
        return status::ok;
      }
    }
    let_go();
    return std::nullopt;
  }

  // Whether the service still has the kept item, unlocked: its "Locked" property read now.
  bool held_open(const Bounded& bound) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(held_), "org.freedesktop.DBus.Properties.Get",
                                             g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Locked"),
                                             G_DBUS_CALL_FLAGS_NONE, -1, bound.get(), &error);
    if (error) g_error_free(error);
    if (!reply) return false;
    bool open = false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) open = !g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return open;
  }

  void hold(std::string service, std::string account, SecretItem* item) {
    let_go();
    held_ = SECRET_ITEM(g_object_ref(item));
    held_service_ = std::move(service);
    held_account_ = std::move(account);
  }

  void let_go() {
    if (held_) g_object_unref(held_);
    held_ = nullptr;
    held_service_.clear();
    held_account_.clear();
  }

  // The item read or made: this process's own from now on (see write()). A read that chose
  // another item (one holding a session that came to light) moves it there.
  void remember(std::string service, std::string account, SecretItem* item, std::string device) {
    if (held_ && path_of(held_) != path_of(item)) let_go();
    known_ = Known{std::move(service), std::move(account), path_of(item), std::move(device)};
  }

  // Runs one operation on the open connection to the Secret Service and its session, opened
  // on first use and kept: a new session costs a key exchange, and the program reads and
  // writes the keyring at every request that carries a kept key. The connection is opened
  // anew when another process owns the service than the one it was opened with (the daemon
  // restarted), and once more after an operation on a kept connection failed (a session the
  // service closed, a lost bus). Operations run one at a time.
  template <class Op>
  std::int32_t with_service(const Bounded& bound, Op op) {
    std::lock_guard lock(op_mu_);
    std::string owner = service_owner(bound);
    if (svc_ && (owner.empty() || owner != owner_)) drop();
    for (;;) {
      bool kept = svc_ != nullptr;
      if (!svc_) {
        svc_ = open(bound);
        if (!svc_) return status::not_available;
        owner_ = owner.empty() ? service_owner(bound) : owner;
      }
      std::int32_t code = op(svc_);
      if (code != status::not_available) return code;
      drop();
      if (!kept || g_cancellable_is_cancelled(bound.get())) return code;
      owner.clear();
    }
  }

  void drop() {
    let_go();
    if (svc_) g_object_unref(svc_);
    svc_ = nullptr;
    owner_.clear();
  }

  // Signals of the Secret Service that may mean a collection opened or an item came to
  // light: its collections changing (locked or unlocked), a collection made, an item made
  // or changed, the service's owner changing.
  void start_watching() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    watcher_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      std::vector<guint> ids;
      if (bus) {
        auto on_signal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                            gpointer self) { static_cast<SecretServiceKeyring*>(self)->changed(); };
        ids.push_back(g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.Secret.Service", nullptr,
                                                         "/org/freedesktop/secrets", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         on_signal, this, nullptr));
        // An item made, changed or deleted: an item that a search missed may show now.
        ids.push_back(g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.Secret.Collection", nullptr,
                                                         nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this,
                                                         nullptr));
        ids.push_back(g_dbus_connection_signal_subscribe(
            bus, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
            "org.freedesktop.Secret.Collection", G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
        ids.push_back(g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            "org.freedesktop.secrets", G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
        g_main_loop_run(loop_);
        for (guint id : ids) g_dbus_connection_signal_unsubscribe(bus, id);
        g_object_unref(bus);
      } else if (error) {
        g_error_free(error);
      }
      g_main_context_pop_thread_default(context_);
    });
  }

  void changed() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(mu_);
      calls = callbacks_;
    }
    for (auto& call : calls) call();
  }

  std::mutex op_mu_;
  SecretService* svc_ = nullptr;  // under op_mu_
  std::string owner_;             // the service's owner when svc_ was opened
  SecretItem* held_ = nullptr;    // under op_mu_: the item found last on svc_, and its names
  std::string held_service_;
  std::string held_account_;
  std::optional<Known> known_;  // under op_mu_: kept across a restart of the daemon

  std::mutex mu_;
  std::vector<std::function<void()>> callbacks_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread watcher_;
};

}  // namespace

std::shared_ptr<wexa_core::vault::Keyring> keyring() { return std::make_shared<SecretServiceKeyring>(); }

}  // namespace wexa_platform::secret
