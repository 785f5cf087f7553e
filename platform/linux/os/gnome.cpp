#include "platform/linux/os/gnome.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>

#include <gnome_extension_files.hpp>

#include "core/sys/folders.hpp"
#include "core/sys/sys.hpp"
#include "platform/linux/os/proc.hpp"

namespace wexa_platform::gnome {
namespace {

using wexa_core::os::AppFacts;
using wexa_core::os::Frontmost;

constexpr const char* SHELL_NAME = "org.gnome.Shell";
constexpr const char* IDLE_NAME = "org.gnome.Mutter.IdleMonitor";
// A bus that could not be reached is tried again after this long, not on every call.
constexpr auto RETRY = std::chrono::seconds(5);

// The states GNOME Shell gives its extensions (GetExtensionInfo's "state").
enum ExtensionState { ENABLED = 1, DISABLED = 2, ERROR = 3, OUT_OF_DATE = 4, INITIALIZED = 6, UNINSTALLED = 99 };

struct Unref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, Unref>;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Writes text beside path, then renames it over path; the error text on failure. The name
// beside it is this process's own, so two programs writing at once never mix their bytes.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view text) {
  auto tmp = path;
  tmp += ".wexa-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::generic_category().message(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::generic_category().message(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::generic_category().message(err);
  }
  return std::nullopt;
}

// A D-Bus error's name ("org.freedesktop.DBus.Error.UnknownMethod"), or empty.
std::string error_name(GError* error) {
  if (!error) return {};
  gchar* name = g_dbus_error_get_remote_error(error);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// A number from an a{sv} entry, whatever numeric type the shell chose for it.
std::optional<double> number(GVariant* dict, const char* key) {
  Variant v(g_variant_lookup_value(dict, key, nullptr));
  if (!v) return std::nullopt;
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(v.get());
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v.get());
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v.get());
  return std::nullopt;
}

constexpr std::string_view GAP = "The Wexa extension of GNOME Shell ";

std::string said(std::string_view rest) { return std::string(GAP) + std::string(rest); }

}  // namespace

bool desktop_is_gnome(std::string_view current_desktop) {
  while (!current_desktop.empty()) {
    auto colon = current_desktop.find(':');
    std::string_view part = current_desktop.substr(0, colon);
    if (part == "GNOME" || part == "GNOME-Classic") return true;
    if (colon == std::string_view::npos) break;
    current_desktop.remove_prefix(colon + 1);
  }
  return false;
}

std::vector<File> extension_files() {
  auto fill = [](std::string_view text) {
    std::string out(text);
    out = replace_all(std::move(out), "@UUID@", UUID);
    out = replace_all(std::move(out), "@VERSION@", std::to_string(VERSION));
    out = replace_all(std::move(out), "@INTERFACE@", INTERFACE);
    out = replace_all(std::move(out), "@PATH@", OBJECT_PATH);
    return out;
  };
  return {{"metadata.json", fill(extension_text::METADATA)}, {"extension.js", fill(extension_text::EXTENSION)}};
}

std::optional<std::filesystem::path> extension_folder(const std::function<const char*(const char*)>& env) {
  auto data = wexa_core::sys::base_folder(wexa_core::sys::Base::Data, env);
  if (!data) return std::nullopt;
  return *data / "gnome-shell" / "extensions" / std::string(UUID);
}

std::expected<bool, std::string> install(const std::filesystem::path& folder, bool* replaced) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(folder.string() + ": " + ec.message());
  bool wrote = false;
  if (replaced) *replaced = false;
  for (const auto& f : extension_files()) {
    auto path = folder / f.name;
    // Only a plain file is read: a pipe put there would hold the start up for good.
    auto type = std::filesystem::symlink_status(path, ec).type();
    if (type == std::filesystem::file_type::regular) {
      auto there = wexa_core::sys::read_file(path, f.text.size() + 1);
      if (there && *there == f.text) continue;
    }
    if (replaced && type != std::filesystem::file_type::not_found) *replaced = true;
    if (auto err = replace_file(path, f.text)) return std::unexpected(path.string() + ": " + *err);
    wrote = true;
  }
  return wrote;
}

// How the running extension tells the window in front: not known yet (its version is asked
// on the next call), by its signals, or only when asked (another version, which may not
// signal).
enum class Telling { ASK, SIGNALS, OLD };

struct Shell::Heard {
  std::atomic<std::uint64_t> count[2] = {0, 0};
  std::mutex mutex;
  // The shell whose extension's signals count, whether the bus sends them to this connection,
  // how the extension tells, and the window in front as last told (none: not known).
  std::string shell;
  bool listening = false;
  Telling telling = Telling::ASK;
  std::uint64_t stops = 0;  // the extension stopped or the shell changed: a version read before is stale
  std::optional<Window> front;
  // The idle monitor whose signals count; whether its watches tell the idle time (else it is
  // asked on each call); the idle state they told.
  std::string monitor;
  bool watching = false;
  bool idle = false;
  bool fresh = false;  // the idle watch has not fired since it was added
  std::chrono::steady_clock::time_point since{};
  std::uint32_t idle_watch = 0, active_watch = 0;    // the watches' ids
  std::uint32_t idle_serial = 0, active_serial = 0;  // the calls adding them, until answered
  std::set<std::string> strangers;                   // senders of look-alike signals, logged once each
  bool told_refused = false;
};

namespace {

constexpr const char* MONITOR_PATH = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* MONITOR_INTERFACE = "org.gnome.Mutter.IdleMonitor";
// The monitor says the user is idle after this long without input; the idle time is this plus
// the time since it said so.
constexpr std::uint64_t IDLE_AFTER_MS = 1000;

// The window in a Front answer or a FrontChanged signal, of type (usssssb).
Window window_of(GVariant* tuple) {
  guint32 pid = 0;
  const gchar *app, *gtk_id, *wm_class, *wm_instance, *title;
  gboolean x11 = FALSE;
  g_variant_get(tuple, "(u&s&s&s&s&sb)", &pid, &app, &gtk_id, &wm_class, &wm_instance, &title, &x11);
  Window w;
  // A pid beyond what the kernel gives is no process.
  w.pid = pid <= 0x3fffffffu ? static_cast<pid_t>(pid) : 0;
  w.app = app;
  w.gtk_id = gtk_id;
  w.wm_class = wm_class;
  w.wm_instance = wm_instance;
  w.title = title;
  w.x11 = x11;
  return w;
}

// Asks the idle monitor for a watch without waiting for the answer (the filter takes it); the
// call's serial, 0 when it could not be sent.
std::uint32_t add_watch(GDBusConnection* connection, const std::string& monitor, const char* method, GVariant* args) {
  GDBusMessage* m = g_dbus_message_new_method_call(monitor.c_str(), MONITOR_PATH, MONITOR_INTERFACE, method);
  if (args) g_dbus_message_set_body(m, args);
  g_dbus_message_set_flags(m, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  guint32 serial = 0;
  if (!g_dbus_connection_send_message(connection, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serial, nullptr)) serial = 0;
  g_object_unref(m);
  return serial;
}

void forget_shell(Shell::Heard& h) {
  h.shell.clear();
  h.listening = false;
  h.telling = Telling::ASK;
  h.front.reset();
  ++h.stops;
}

void forget_monitor(Shell::Heard& h) {
  h.monitor.clear();
  h.watching = false;
  h.idle = false;
  h.idle_watch = h.active_watch = h.idle_serial = h.active_serial = 0;
}

// Takes in what the bus tells the connection. Runs on the connection's own thread for every
// message, before the message is handed on, in the order the bus sent them: a change the bus
// sent before a reply is taken in by the time that reply reaches its caller.
//  - A change of owner of org.gnome.Shell or the idle monitor's name is counted, and what the
//    old owner told is forgotten.
//  - The extension's signals and the idle monitor's count only from the owner learned; any
//    other sender's are ignored and logged once.
//  - The idle monitor's answers to the watches asked (by serial), and the extension's answers
//    to Front, are taken in order with the signals.
GDBusMessage* hear(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming) return message;
  const char* sender = g_dbus_message_get_sender(message);
  if (!sender) return message;
  auto& h = **static_cast<std::shared_ptr<Shell::Heard>*>(data);
  GVariant* body = g_dbus_message_get_body(message);
  const auto type = g_dbus_message_get_message_type(message);
  if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) {
    const bool answer = type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN;
    const guint32 serial = g_dbus_message_get_reply_serial(message);
    std::lock_guard lock(h.mutex);
    if (answer && h.shell == sender && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(usssssb)")))
      h.front = window_of(body);
    if (serial && h.monitor == sender && (serial == h.idle_serial || serial == h.active_serial)) {
      bool idle = serial == h.idle_serial;
      (idle ? h.idle_serial : h.active_serial) = 0;
      if (answer && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
        g_variant_get(body, "(u)", idle ? &h.idle_watch : &h.active_watch);
      } else {
        h.watching = false;
        if (!h.told_refused)
          std::fprintf(stderr, "wexa: GNOME: the idle monitor refused a watch; idle time is asked on each tick\n");
        h.told_refused = true;
      }
    }
    return message;
  }
  if (type != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
  const char* member = g_dbus_message_get_member(message);
  const char* iface = g_dbus_message_get_interface(message);
  const char* path = g_dbus_message_get_path(message);
  if (!member || !iface || !path) return message;
  if (std::strcmp(sender, "org.freedesktop.DBus") == 0) {
    if (std::strcmp(member, "NameOwnerChanged") != 0 || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)")))
      return message;
    const gchar* name = nullptr;
    g_variant_get_child(body, 0, "&s", &name);
    if (std::strcmp(name, SHELL_NAME) == 0) {
      ++h.count[0];
      std::lock_guard lock(h.mutex);
      forget_shell(h);
    }
    if (std::strcmp(name, IDLE_NAME) == 0) {
      ++h.count[1];
      std::lock_guard lock(h.mutex);
      forget_monitor(h);
    }
    return message;
  }
  const bool extension = INTERFACE == iface;
  const bool monitor = std::strcmp(iface, MONITOR_INTERFACE) == 0 && std::strcmp(member, "WatchFired") == 0;
  if (!extension && !monitor) return message;
  std::lock_guard lock(h.mutex);
  const std::string& from = extension ? h.shell : h.monitor;
  if (from.empty() || from != sender || (extension ? OBJECT_PATH != path : std::strcmp(path, MONITOR_PATH) != 0)) {
    if (h.strangers.size() < 64 && h.strangers.insert(sender).second)
      std::fprintf(stderr, "wexa: GNOME: %s sent %s.%s but is not GNOME Shell; ignored\n", sender, iface, member);
    return message;
  }
  if (extension) {
    if (std::strcmp(member, "FrontChanged") == 0 && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(usssssb)"))) {
      h.front = window_of(body);
      h.telling = Telling::SIGNALS;
    } else if (std::strcmp(member, "Stopped") == 0) {
      h.front.reset();
      h.telling = Telling::ASK;
      ++h.stops;
    }
    return message;
  }
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) return message;
  guint32 id = 0;
  g_variant_get(body, "(u)", &id);
  if (id == 0) return message;
  if (id == h.idle_watch) {
    // The first fire of a new watch may only confirm the idle time read when it was added.
    if (!(h.fresh && h.idle)) h.since = std::chrono::steady_clock::now();
    h.idle = true;
    h.fresh = false;
    // The monitor tells a return once per watch: one is asked each time the user goes idle.
    if (h.watching && !h.active_watch && !h.active_serial) {
      h.active_serial = add_watch(connection, h.monitor, "AddUserActiveWatch", nullptr);
      if (!h.active_serial) h.watching = false;
    }
  } else if (id == h.active_watch) {
    h.idle = false;
    h.fresh = false;
    h.active_watch = 0;
  }
  return message;
}

}  // namespace

Shell::Shell(std::string address, std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout), heard_(std::make_shared<Heard>()) {}

Shell::~Shell() {
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    if (filter_) g_dbus_connection_remove_filter(bus_, filter_);
    g_object_unref(bus_);
  }
}

GDBusConnection* Shell::bus() {
  // Called with mutex_ held. A connection of its own: the shared one ends the process when
  // the bus goes away.
  if (bus_ && !g_dbus_connection_is_closed(bus_)) return bus_;
  auto now = std::chrono::steady_clock::now();
  if (!bus_ && tried_ != std::chrono::steady_clock::time_point{} && now - tried_ < RETRY) return nullptr;
  if (bus_) {
    if (filter_) g_dbus_connection_remove_filter(bus_, filter_);
    filter_ = 0;
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  // Owners on another connection are looked up anew, and learned anew.
  watching_ = false;
  kept_[SHELL] = {};
  kept_[MONITOR] = {};
  {
    std::lock_guard lock(heard_->mutex);
    forget_shell(*heard_);
    forget_monitor(*heard_);
  }
  tried_ = now;
  GError* error = nullptr;
  gchar* address = address_.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                                    : g_strdup(address_.c_str());
  if (address) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!bus_) {
    std::fprintf(stderr, "wexa: GNOME: the session bus cannot be reached: %s\n", error ? error->message : "no address");
    if (error) g_error_free(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  // The bus tells this connection when either name changes hands; without that word no owner
  // is kept.
  filter_ = g_dbus_connection_add_filter(bus_, hear, new std::shared_ptr<Heard>(heard_),
                                         [](gpointer data) { delete static_cast<std::shared_ptr<Heard>*>(data); });
  watching_ = true;
  for (const char* name : {SHELL_NAME, IDLE_NAME}) {
    std::string rule = std::string(
                           "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='") +
                       name + "'";
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "AddMatch", g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                    static_cast<int>(timeout_.count()), nullptr, nullptr);
    if (reply)
      g_variant_unref(reply);
    else
      watching_ = false;
  }
  return bus_;
}

std::optional<Shell::Owner> Shell::owner_of(Name name, bool fresh) {
  {
    std::lock_guard lock(mutex_);
    const Owner& kept = kept_[name];
    if (!fresh && watching_ && !kept.unique.empty() && heard_->count[name] == kept.generation) return kept;
  }
  // Counted before the look-up: a change during it makes the answer stale at once.
  Owner found;
  found.generation = heard_->count[name];
  auto unique = owner(name == SHELL ? SHELL_NAME : IDLE_NAME);
  std::lock_guard lock(mutex_);
  if (!unique) {
    kept_[name] = {};
    return std::nullopt;
  }
  found.unique = std::move(*unique);
  kept_[name] = found;
  kept_[name].kept = true;
  return found;
}

void Shell::forget(Name name) {
  std::lock_guard lock(mutex_);
  kept_[name] = {};
}

bool Shell::still(Name name, const Owner& owner) const { return heard_->count[name] == owner.generation; }

GVariant* Shell::ask_shell(const char* path, const char* iface, const char* method, GVariant* args,
                           const char* reply_type, Failure* failure) {
  Variant arguments(args ? g_variant_ref_sink(args) : nullptr);
  std::string tried;
  for (bool fresh : {false, true}) {
    auto shell = owner_of(SHELL, fresh);
    if (!shell) {
      if (failure) failure->no_shell = true;
      return nullptr;
    }
    // The kept owner failed, and the shell's name is still with it: the shell's own answer.
    if (fresh && shell->unique == tried) return nullptr;
    std::string error;
    GVariant* reply = call(shell->unique.c_str(), path, iface, method,
                           arguments ? g_variant_ref(arguments.get()) : nullptr, reply_type, &error);
    if (failure) failure->error = error;
    // A reply from a kept owner counts while the name stayed with it; a fresh look-up's
    // owner is the one the bus named.
    if (reply && (!shell->kept || still(SHELL, *shell))) return reply;
    if (reply) g_variant_unref(reply);
    if (!shell->kept) return nullptr;
    forget(SHELL);
    tried = reply ? std::string() : shell->unique;
  }
  return nullptr;
}

std::optional<std::string> Shell::owner(const char* name) {
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         g_variant_new("(s)", name), "(s)");
  if (!reply) return std::nullopt;
  const gchar* unique = nullptr;
  g_variant_get(reply, "(&s)", &unique);
  std::string out = unique ? unique : "";
  g_variant_unref(reply);
  if (out.empty()) return std::nullopt;
  return out;
}

GVariant* Shell::call(const char* name, const char* path, const char* iface, const char* method, GVariant* args,
                      const char* reply_type, std::string* error_out) {
  GDBusConnection* connection = nullptr;
  {
    std::lock_guard lock(mutex_);
    connection = bus();
    if (connection) g_object_ref(connection);
  }
  if (!connection) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, name, path, iface, method, args, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout_.count()), nullptr, &error);
  if (!reply && error_out) *error_out = error_name(error);
  if (error) g_error_free(error);
  g_object_unref(connection);
  return reply;
}

bool Shell::listen(const std::string& rule_text, std::string* rule) {
  // Called with learn_ held.
  auto match = [&](const char* method, const std::string& text) {
    Variant reply(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                       g_variant_new("(s)", text.c_str()), "()"));
    return reply != nullptr;
  };
  if (!rule->empty()) match("RemoveMatch", *rule);
  rule->clear();
  if (!match("AddMatch", rule_text)) return false;
  *rule = rule_text;
  return true;
}

std::optional<Window> Shell::front() {
  std::lock_guard learning(learn_);
  std::string failed;
  for (bool fresh : {false, true}) {
    auto shell = owner_of(SHELL, fresh);
    if (!shell) return std::nullopt;
    // The kept owner failed, and the shell's name is still with it: the shell's own answer.
    if (fresh && shell->unique == failed) return std::nullopt;
    const std::string& who = shell->unique;
    bool learned = false;
    Telling telling = Telling::ASK;
    std::uint64_t stops = 0;
    {
      std::lock_guard lock(heard_->mutex);
      learned = heard_->shell == who;
      // Told: nothing to ask.
      if (learned && heard_->telling == Telling::SIGNALS) return heard_->front;
      if (!learned) {
        forget_shell(*heard_);
        heard_->shell = who;
      }
      telling = heard_->telling;
      stops = heard_->stops;
    }
    if (!learned) {
      // Its signals first, then its answers: what changes after an answer is signalled.
      bool listening = listen("type='signal',sender='" + who + "',path='" + std::string(OBJECT_PATH) + "',interface='" +
                                  std::string(INTERFACE) + "'",
                              &shell_rule_);
      std::lock_guard lock(heard_->mutex);
      if (heard_->shell == who) heard_->listening = listening;
    }
    Variant reply;
    bool answered = true;
    if (telling == Telling::ASK) {
      // This program's version signals; another one is asked on every call.
      Variant version(call(who.c_str(), OBJECT_PATH.data(), INTERFACE.data(), "Version", nullptr, "(u)"));
      answered = version != nullptr;
      if (answered) {
        guint32 v = 0;
        g_variant_get(version.get(), "(u)", &v);
        std::lock_guard lock(heard_->mutex);
        if (heard_->shell == who && heard_->stops == stops && heard_->telling == Telling::ASK)
          heard_->telling = v == VERSION && heard_->listening ? Telling::SIGNALS : Telling::OLD;
      }
    }
    // The filter takes the answer in as the window in front, in order with the signals.
    if (answered) reply.reset(call(who.c_str(), OBJECT_PATH.data(), INTERFACE.data(), "Front", nullptr, "(usssssb)"));
    if (reply && (!shell->kept || still(SHELL, *shell))) return window_of(reply.get());
    if (!reply) {
      std::lock_guard lock(heard_->mutex);
      if (heard_->shell == who && heard_->telling == Telling::SIGNALS) heard_->telling = Telling::ASK;
    }
    if (!shell->kept) return std::nullopt;
    forget(SHELL);
    failed = reply ? std::string() : who;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Shell::minimize(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  Variant reply(ask_shell(OBJECT_PATH.data(), INTERFACE.data(), "Minimize",
                          g_variant_new("(u)", static_cast<guint32>(pid)), "(u)"));
  if (!reply) return std::nullopt;
  guint32 count = 0;
  g_variant_get(reply.get(), "(u)", &count);
  return count;
}

std::optional<std::uint32_t> Shell::version() {
  Variant reply(ask_shell(OBJECT_PATH.data(), INTERFACE.data(), "Version", nullptr, "(u)"));
  if (!reply) return std::nullopt;
  guint32 v = 0;
  g_variant_get(reply.get(), "(u)", &v);
  return v;
}

std::optional<std::uint64_t> Shell::idle_ms() {
  std::lock_guard learning(learn_);
  // The idle monitor is Mutter's, inside the shell: the owner of its name must be the shell.
  std::string tried;
  for (bool fresh : {false, true}) {
    auto shell = owner_of(SHELL, fresh);
    if (!shell) return std::nullopt;
    auto monitor = owner_of(MONITOR, fresh);
    if (!monitor) return std::nullopt;
    bool kept = shell->kept || monitor->kept;
    if (monitor->unique != shell->unique) {
      // Never kept while another connection holds it: looked up again on every call.
      forget(MONITOR);
      if (kept) continue;
      std::lock_guard lock(mutex_);
      if (!told_missing_)
        std::fprintf(stderr, "wexa: GNOME: the idle monitor's name is held by %s, not by the shell; idle not read\n",
                     monitor->unique.c_str());
      told_missing_ = true;
      return std::nullopt;
    }
    if (fresh && monitor->unique == tried) return std::nullopt;
    auto ms = idle_of(*monitor);
    if (ms && (!kept || (still(SHELL, *shell) && still(MONITOR, *monitor)))) return ms;
    if (!kept) return std::nullopt;
    forget(SHELL);
    forget(MONITOR);
    tried = ms ? std::string() : monitor->unique;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Shell::idle_of(const Owner& monitor) {
  // Called with learn_ held.
  const std::string& who = monitor.unique;
  bool learned = false;
  {
    std::lock_guard lock(heard_->mutex);
    learned = heard_->monitor == who;
    if (learned && heard_->watching) {
      if (!heard_->idle) return 0;
      auto since = std::chrono::steady_clock::now() - heard_->since;
      return IDLE_AFTER_MS +
             static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
    if (!learned) {
      forget_monitor(*heard_);
      heard_->monitor = who;
    }
  }
  bool listening = learned || listen("type='signal',sender='" + who + "',path='" + MONITOR_PATH + "',interface='" +
                                         MONITOR_INTERFACE + "',member='WatchFired'",
                                     &monitor_rule_);
  // The idle time now; from here on the watches tell when it passes a second and when the user
  // is back.
  Variant reply(call(who.c_str(), MONITOR_PATH, MONITOR_INTERFACE, "GetIdletime", nullptr, "(t)"));
  if (!reply) {
    std::lock_guard lock(heard_->mutex);
    if (heard_->monitor == who && !learned) forget_monitor(*heard_);
    return std::nullopt;
  }
  guint64 ms = 0;
  g_variant_get(reply.get(), "(t)", &ms);
  if (learned || !listening) return ms;
  GDBusConnection* connection = nullptr;
  {
    std::lock_guard lock(mutex_);
    connection = bus_;
    if (connection) g_object_ref(connection);
  }
  if (!connection) return ms;
  {
    // The serials are noted before the filter can see the answers.
    std::lock_guard lock(heard_->mutex);
    if (heard_->monitor == who) {
      heard_->idle = ms >= IDLE_AFTER_MS;
      heard_->since = std::chrono::steady_clock::now() - std::chrono::milliseconds(ms - std::min(ms, IDLE_AFTER_MS));
      heard_->fresh = true;
      heard_->idle_serial =
          add_watch(connection, who, "AddIdleWatch", g_variant_new("(t)", static_cast<guint64>(IDLE_AFTER_MS)));
      heard_->active_serial = add_watch(connection, who, "AddUserActiveWatch", nullptr);
      heard_->watching = heard_->idle_serial && heard_->active_serial;
    }
  }
  g_object_unref(connection);
  return ms;
}

std::string Shell::gap() {
  Failure failure;
  Variant reply(ask_shell(OBJECT_PATH.data(), INTERFACE.data(), "Version", nullptr, "(u)", &failure));
  if (failure.no_shell) return said("cannot be reached: GNOME Shell does not answer on the session bus.");
  if (reply) {
    guint32 v = 0;
    g_variant_get(reply.get(), "(u)", &v);
    if (v != VERSION) return said("is out of date; it is updated at the next login.");
    // Files that were not this program's stood there when this shell loaded them.
    auto shell = owner_of(SHELL, false);
    std::lock_guard lock(mutex_);
    if (shell && shell->unique == replaced_under_)
      return said("was changed outside Wexa; Wexa's own copy starts at the next login.");
    return {};
  }
  // Not answering: the shell tells what it made of the extension.
  std::optional<int> state = this->state();
  if (!state || *state == UNINSTALLED) {
    // Files put there after the shell started are loaded at the next login.
    auto folder = extension_folder([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
    std::error_code ec;
    if (folder && std::filesystem::exists(*folder / "extension.js", ec))
      return said("is installed and starts at the next login.");
    return said("is not installed.");
  }
  if (*state == DISABLED || *state == INITIALIZED) return said("is turned off.");
  if (*state == OUT_OF_DATE) return said("does not fit this version of GNOME Shell.");
  if (*state == ERROR) return said("failed to start.");
  return said("does not answer.");
}

std::optional<int> Shell::state() {
  Variant info(ask_shell("/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
                         g_variant_new("(s)", UUID.data()), "(a{sv})"));
  if (!info) return std::nullopt;
  Variant dict(g_variant_get_child_value(info.get(), 0));
  auto n = number(dict.get(), "state");
  // An extension the shell has never heard of is an empty dictionary.
  if (!n) return g_variant_n_children(dict.get()) == 0 ? std::optional<int>(UNINSTALLED) : std::nullopt;
  return static_cast<int>(*n);
}

void Shell::replaced_under_shell() {
  auto shell = owner_of(SHELL, false);
  if (!shell) return;
  std::lock_guard lock(mutex_);
  replaced_under_ = shell->unique;
}

std::string Shell::name() {
  std::lock_guard lock(mutex_);
  GDBusConnection* connection = bus();
  const char* unique = connection ? g_dbus_connection_get_unique_name(connection) : nullptr;
  return unique ? unique : "";
}

bool Shell::enable() {
  {
    Variant reply(ask_shell("/org/gnome/Shell", "org.gnome.Shell.Extensions", "EnableExtension",
                            g_variant_new("(s)", UUID.data()), "(b)"));
    gboolean ok = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &ok);
    if (ok) return true;
  }
  // The shell does not know the extension yet (it reads the folder at login), or does not run:
  // the setting it reads then.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
  if (!schema || !g_settings_schema_has_key(schema, "enabled-extensions")) {
    if (schema) g_settings_schema_unref(schema);
    std::fprintf(stderr, "wexa: GNOME: the shell's settings are not installed; the extension stays off\n");
    return false;
  }
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new("org.gnome.shell");
  auto edit = [&](const char* key, bool add) {
    gchar** list = g_settings_get_strv(settings, key);
    std::vector<const gchar*> out;
    bool there = false;
    for (gchar** p = list; p && *p; ++p) {
      if (UUID == *p) {
        there = true;
        if (!add) continue;
      }
      out.push_back(*p);
    }
    bool changed = add != there;
    if (add && !there) out.push_back(UUID.data());
    out.push_back(nullptr);
    bool ok = !changed || g_settings_set_strv(settings, key, out.data());
    g_strfreev(list);
    return ok;
  };
  bool ok = edit("enabled-extensions", true) && edit("disabled-extensions", false);
  g_settings_sync();
  g_object_unref(settings);
  return ok;
}

Workspace::Workspace(std::shared_ptr<Shell> shell, std::string desktop)
    : shell_(std::move(shell)), desktop_(std::move(desktop)) {}

std::optional<Frontmost> Workspace::frontmost() {
  auto w = shell_->front();
  if (!w) return std::nullopt;
  // The desktop or the shell's own overview has the focus: a reading, nothing in front.
  if (w->pid <= 0 && w->gtk_id.empty() && w->wm_class.empty()) return Frontmost{"", "", 0};
  const auto self = static_cast<std::int32_t>(::getpid());
  AppFacts facts;
  desktop::Claims claims;
  if (!w->gtk_id.empty()) claims.gtk_id = w->gtk_id;
  if (!w->wm_class.empty()) claims.wm_class = w->wm_class;
  if (!w->wm_instance.empty()) claims.wm_instance = w->wm_instance;
  // A native window's application id is its class in the shell: the GTK id claim as well.
  if (!w->x11 && !claims.gtk_id && !w->wm_class.empty()) claims.gtk_id = w->wm_class;
  if (w->pid > 0) {
    // The program the process runs decides, as on X11: what the window claims only adds.
    facts.pid = w->pid;
    bool unknown = false;
    desktop::Process process = programs_.of(w->pid, unknown);
    facts.exe = process.exe.empty() ? proc::exe(w->pid) : std::optional<std::string>(process.exe);
    programs::launch_record(w->pid, claims);
    if (auto e = index_.identify(process, claims, w->pid == self)) {
      facts.bundle = e->id;
      facts.name = e->name;
    } else if (facts.exe && w->pid != self) {
      programs::name_unknown(facts, index_, unknown);
    }
    remember(w->pid);
  } else {
    // No process told: the window goes by its class, which never takes an essential id or
    // another installed app's.
    std::string id = w->gtk_id.empty() ? w->wm_class : w->gtk_id;
    if (wexa_core::os::essential(id) || index_.taken(id)) {
      facts.name = id;
      id = "gnome:" + id;
    }
    facts.bundle = id;
  }
  return wexa_core::os::front(facts, self, wexa_core::os::LINUX_SYSTEM_PREFIXES);
}

std::vector<std::int32_t> Workspace::running(std::string_view id) {
  std::set<pid_t> found;
  if (id.empty()) return {};
  const uid_t me = ::geteuid();
  for (pid_t pid : proc::all()) {
    auto st = proc::stat(pid);
    if (!st || st->uid != me || st->state == 'Z' || st->state == 'X') continue;
    bool unknown = false;
    desktop::Claims claims;
    programs::launch_record(pid, claims);
    auto e = index_.identify(programs_.of(pid, unknown), claims, pid == ::getpid());
    if (e && e->id == id) found.insert(pid);
  }
  std::vector<std::int32_t> pids(found.begin(), found.end());
  for (auto pid : pids) remember(pid);
  return pids;
}

void Workspace::remember(pid_t pid) { seen_.remember(pid); }

bool Workspace::known(pid_t pid, std::uint64_t start_time) { return seen_.matches(pid, start_time).value_or(false); }

bool Workspace::quit(std::int32_t pid) {
  if (pid <= 1) return false;
  // The pidfd holds on to this very process, so the signal cannot reach another one that took
  // its id after the checks.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  auto st = proc::stat(pid);
  bool ok = st && st->state != 'Z' && st->state != 'X' && known(pid, st->start_time);
  ok = ok && ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0;
  ::close(fd);
  return ok;
}

bool Workspace::hide(std::int32_t pid) {
  auto count = shell_->minimize(pid);
  return count && *count > 0;
}

bool Workspace::launch_hidden(std::string_view id) {
  auto pid = desktop::launch(id);
  if (!pid) return false;
  if (*pid > 0) {
    remember(*pid);
    // Minimises the new process's windows as they appear, for up to 10 s.
    std::thread([shell = shell_, pid = *pid] {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until && programs::alive(pid)) {
        shell->minimize(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }).detach();
  }
  return true;
}

std::span<const std::string_view> Workspace::test_apps() const {
  thread_local std::vector<std::string_view> here;
  here.clear();
  for (std::string_view id : wexa_core::os::LINUX_TEST_APPS)
    if (desktop::launchable(id)) here.push_back(id);
  return here;
}

std::string Workspace::unreadable() {
  if (shell_->front()) return {};
  // The extension's own state says why (missing, switched off, out of date).
  std::string why = shell_->gap();
  if (!why.empty()) return why;
  std::string name;
  for (char ch : desktop_) {
    if (name.size() >= 40) break;
    if (ch >= 0x20 && ch < 0x7f) name += ch;
  }
  return "The frontmost app cannot be read on this desktop (Wayland, " + (name.empty() ? "GNOME" : name) + ").";
}

void Workspace::set_up() {
  auto folder = extension_folder([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
  if (!folder) {
    std::fprintf(stderr, "wexa: GNOME: no home folder; the shell extension is not installed\n");
    return;
  }
  bool replaced = false;
  auto wrote = install(*folder, &replaced);
  if (!wrote) {
    std::fprintf(stderr, "wexa: GNOME: the shell extension could not be installed: %s\n", wrote.error().c_str());
    return;
  }
  // Other files stood there, and the running shell has the extension loaded: what it runs is
  // those files, not this program's, until the next login.
  if (replaced) {
    auto state = shell_->state();
    if (state == ENABLED || state == DISABLED || state == INITIALIZED) {
      shell_->replaced_under_shell();
      std::fprintf(stderr, "wexa: GNOME: the shell extension's files had been changed while the shell runs them\n");
    }
  }
  // Switched on when this program put new files there (its first start, an update); one the
  // user switched off afterwards stays off, and the protection report says so.
  if (*wrote) {
    bool on = shell_->enable();
    std::fprintf(stderr, "wexa: GNOME: shell extension installed in %s, %s\n", folder->c_str(),
                 on ? "switched on" : "could not be switched on");
  }
}

std::string Workspace::background() { return shell_->gap(); }

std::optional<double> Idle::seconds() {
  auto ms = shell_->idle_ms();
  if (!ms) return std::nullopt;
  return static_cast<double>(*ms) / 1000.0;
}

}  // namespace wexa_platform::gnome
