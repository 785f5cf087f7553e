// The desktop on a real headless GNOME Shell: this program's extension installed and switched
// on, a native Wayland app and an XWayland one in front, hiding, idle time, and the extension
// missing, switched off or from another version told. Every case starts its own shell on one
// private session bus of the suite's (the settings service keeps the shell's settings there).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "core/json/value.hpp"
#include "platform/linux/os/gnome.hpp"
#include "platform/linux/os/proc.hpp"
#include "platform/linux/testing/desktop.hpp"
#include "tests/support/files.hpp"

namespace wexa_platform {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::wait_until;
namespace fs = std::filesystem;

struct Unref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, Unref>;

// A connection of the test's own to the bus at the address (none, with the reason in error,
// when it cannot be made); the test's end does not end the process.
GDBusConnection* connect_to(const std::string& address, GError** error = nullptr) {
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
  if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

// Another program on the bus: it exports the extension's interface at its path and the idle
// monitor's at Mutter's, answers with its own pid, an app of its choosing and no idle time,
// and asks for the names given (queued behind an owner).
class Stranger {
 public:
  Stranger(const std::string& address, std::initializer_list<const char*> names) {
    static const char* xml =
        "<node><interface name='" WEXA_BUNDLE_ID
        ".Shell'><method name='Front'><arg type='u' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='b' direction='out'/></method><method name='Version'><arg "
        "type='u' direction='out'/></method><method name='Minimize'><arg type='u' direction='in'/><arg type='u' "
        "direction='out'/></method></interface><interface name='org.gnome.Mutter.IdleMonitor'><method "
        "name='GetIdletime'><arg type='t' direction='out'/></method></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    connection_ = connect_to(address);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          ++static_cast<Stranger*>(self)->asked_;
          std::string m = method;
          if (m == "Front")
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(usssssb)", static_cast<guint32>(::getpid()), "", "org.example.Free", "", "",
                                          "", FALSE));
          else if (m == "GetIdletime")
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", static_cast<guint64>(0)));
          else
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", gnome::VERSION));
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(connection_, gnome::OBJECT_PATH.data(), info_->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_connection_register_object(connection_, "/org/gnome/Mutter/IdleMonitor/Core", info_->interfaces[1], &vtable,
                                      this, nullptr, nullptr);
    for (const char* name : names)
      Variant(g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    g_main_context_pop_thread_default(context_);
    serve_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      while (!stop_) {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
      }
      g_main_context_pop_thread_default(context_);
    });
  }
  ~Stranger() {
    stop_ = true;
    serve_.join();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_context_unref(context_);
    g_dbus_node_info_unref(info_);
  }
  int asked() const { return asked_; }
  std::string name() const { return g_dbus_connection_get_unique_name(connection_); }
  // Sends a signal to one connection only (the bus delivers it whatever that connection asked
  // to hear), then waits until that connection has read it: its answer to a ping comes after.
  void tell(const std::string& to, const char* path, const char* iface, const char* member, GVariant* args) {
    g_dbus_connection_emit_signal(connection_, to.c_str(), path, iface, member, args, nullptr);
    Variant(g_dbus_connection_call_sync(connection_, to.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  }
  // Gives the names up, staying on the bus with its objects.
  void release(std::initializer_list<const char*> names) {
    for (const char* name : names)
      Variant(g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name), nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  }

 private:
  GDBusNodeInfo* info_ = nullptr;
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::atomic<int> asked_{0};
  std::atomic<bool> stop_{false};
  std::thread serve_;
};

// The calls one connection makes, as the bus shows them to a monitor: interface.member.
class Calls {
 public:
  Calls(const std::string& address, const std::string& sender) : sender_(sender) {
    connection_ = connect_to(address);
    // A monitor may send nothing: every message is taken here and dropped.
    g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
          if (!incoming) return message;
          auto* calls = static_cast<Calls*>(self);
          const char* from = g_dbus_message_get_sender(message);
          if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL && from &&
              calls->sender_ == from) {
            const char* iface = g_dbus_message_get_interface(message);
            const char* member = g_dbus_message_get_member(message);
            std::lock_guard lock(calls->mutex_);
            calls->seen_.push_back(std::string(iface ? iface : "") + "." + (member ? member : ""));
          }
          g_object_unref(message);
          return nullptr;
        },
        this, nullptr);
    const std::string rule = "type='method_call',sender='" + sender + "'";
    const char* rules[] = {rule.c_str(), nullptr};
    Variant(g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  }
  ~Calls() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // The calls seen up to and including the first `until` after `from` of them (waited for:
  // the program makes that call last).
  std::vector<std::string> upto(const std::string& until, std::size_t from = 0) {
    std::vector<std::string> out;
    wait_until([&] {
      std::lock_guard lock(mutex_);
      for (std::size_t i = from; i < seen_.size(); ++i)
        if (seen_[i] == until) {
          out.assign(seen_.begin() + static_cast<std::ptrdiff_t>(from),
                     seen_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return true;
        }
      return false;
    });
    return out;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::string sender_;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

std::size_t count_of(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

class GnomeShell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime_ = new wexa_test::TempDir();
    const fs::path run = runtime_->path();
    ::chmod(run.c_str(), 0700);
    // A bus that starts only the settings service: none of the session's other services.
    fs::create_directories(run / "services");
    fs::copy_file("/usr/share/dbus-1/services/ca.desrt.dconf.service", run / "services" / "ca.desrt.dconf.service");
    std::ofstream(run / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (run / "bus").string() << "</listen><servicedir>" << (run / "services").string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    address_ = "unix:path=" + (run / "bus").string();
    home_ = run / "home";
    fs::create_directories(home_);
    // The program under test finds the bus, its extension folder and the settings through these.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    bus_ = new Child({"dbus-daemon", "--config-file=" + (run / "bus.conf").string(), "--nofork"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(run / "bus"); })) << "the bus did not start";
    // The settings reach the bus through the process's shared connection, which would end
    // this process when the bus stops at the suite's end.
    shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(shared_);
    g_dbus_connection_set_exit_on_close(shared_, FALSE);
  }

  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
    delete runtime_;
    runtime_ = nullptr;
  }

  void SetUp() override {
    GError* error = nullptr;
    oracle_ = connect_to(address_, &error);
    ASSERT_TRUE(oracle_) << (error ? error->message : "");
    folder_ = *gnome::extension_folder([](const char* n) { return static_cast<const char*>(std::getenv(n)); });
    fs::remove_all(folder_);
    settings({"enabled-extensions", "disabled-extensions"});
    shell_ = std::make_shared<gnome::Shell>(address_);
  }

  void TearDown() override {
    apps_.clear();
    stop_shell();
    if (oracle_) {
      g_dbus_connection_close_sync(oracle_, nullptr, nullptr);
      g_object_unref(oracle_);
    }
  }

  // Clears the shell's lists of extensions in its settings.
  static void settings(std::initializer_list<const char*> keys) {
    GSettings* s = g_settings_new("org.gnome.shell");
    for (const char* key : keys) g_settings_reset(s, key);
    g_settings_sync();
    g_object_unref(s);
  }

  // The extension's files as this program writes them, with another version number.
  void install_version(std::uint32_t version) {
    fs::create_directories(folder_);
    for (auto f : gnome::extension_files()) {
      auto at = f.text.find(std::to_string(gnome::VERSION) + ";");
      if (f.name == "extension.js" && at != std::string::npos)
        f.text.replace(at, std::to_string(gnome::VERSION).size(), std::to_string(version));
      std::ofstream(folder_ / f.name) << f.text;
    }
  }

  void start_shell() {
    const fs::path run = runtime_->path();
    shell_process_ = Child({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + run.string(),
                            "HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                            "XDG_CONFIG_HOME=" + (home_ / ".config").string(), "DBUS_SESSION_BUS_ADDRESS=" + address_,
                            // The shell's login manager asks the system bus; this bus stands in.
                            "DBUS_SYSTEM_BUS_ADDRESS=" + address_, "gnome-shell", "--headless", "--wayland",
                            "--virtual-monitor", "1280x800"});
    ASSERT_TRUE(wait_until([&] { return overview().has_value(); }, 60s)) << "GNOME Shell did not start";
    // The shell starts in its overview, which has the focus: leave it for the desktop.
    ASSERT_TRUE(wait_until([&] {
      set_overview(false);
      return overview() == false;
    }));
  }

  void stop_shell() {
    if (!shell_process_.pid()) return;
    // The shell's own children (its input-method daemon, XWayland) outlive it unless ended.
    std::vector<pid_t> children;
    for (pid_t pid : proc::all())
      if (parent(pid) == shell_process_.pid()) children.push_back(pid);
    ::kill(shell_process_.pid(), SIGTERM);
    for (pid_t pid : children) ::kill(pid, SIGTERM);
    shell_process_.wait_end();
    shell_process_ = Child();
    // The next shell takes the same display names once these are gone.
    wait_until([&] { return !oracle_ || !owner("org.gnome.Shell"); });
  }

  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                 const char* type) {
    return g_dbus_connection_call_sync(oracle_, dest, path, iface, method, args, type ? G_VARIANT_TYPE(type) : nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  }

  std::optional<std::string> owner(const char* name) {
    Variant r(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                   g_variant_new("(s)", name), "(s)"));
    if (!r) return std::nullopt;
    const char* s = nullptr;
    g_variant_get(r.get(), "(&s)", &s);
    return std::string(s);
  }

  std::optional<bool> overview() {
    Variant r(call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), "(v)"));
    if (!r) return std::nullopt;
    Variant v(g_variant_get_child_value(r.get(), 0));
    Variant b(g_variant_get_variant(v.get()));
    return g_variant_get_boolean(b.get());
  }
  void set_overview(bool on) {
    Variant(call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
                 g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(on)), nullptr));
  }

  // The shell's own account of its windows (its introspection interface, which it answers to
  // the desktop portal's name: the oracle holds that name): window title -> {has-focus,
  // is-hidden}.
  std::map<std::string, std::pair<bool, bool>> windows() {
    if (!portal_name_) {
      portal_name_ = true;
      Variant(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                   g_variant_new("(su)", "org.freedesktop.impl.portal.desktop.gnome", 4u), "(u)"));
    }
    std::map<std::string, std::pair<bool, bool>> out;
    GError* error = nullptr;
    Variant r(g_dbus_connection_call_sync(
        oracle_, "org.gnome.Shell", "/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect", "GetWindows", nullptr,
        G_VARIANT_TYPE("(a{ta{sv}})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
    if (!r) {
      if (error) g_error_free(error);
      return out;
    }
    Variant all(g_variant_get_child_value(r.get(), 0));
    GVariantIter it;
    g_variant_iter_init(&it, all.get());
    guint64 id = 0;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&it, "{t@a{sv}}", &id, &props)) {
      Variant p(props);
      const char* wm_class = nullptr;
      gboolean focus = FALSE, hidden = FALSE;
      if (!g_variant_lookup(p.get(), "wm-class", "&s", &wm_class)) wm_class = "";
      g_variant_lookup(p.get(), "has-focus", "b", &focus);
      g_variant_lookup(p.get(), "is-hidden", "b", &hidden);
      out[std::string(wm_class) + "#" + std::to_string(id)] = {focus, hidden};
    }
    return out;
  }

  static pid_t parent(pid_t pid) {
    std::string text = wexa_test::get("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
    return ppid;
  }

  // The X display of the shell's XWayland and its authority file.
  std::pair<std::string, std::string> x_display() {
    std::string display, auth;
    wait_until([&] {
      for (pid_t pid : proc::all()) {
        if (parent(pid) != shell_process_.pid()) continue;
        auto args = proc::cmdline(pid);
        if (args.empty() || fs::path(args[0]).filename() != "Xwayland") continue;
        for (std::size_t i = 0; i < args.size(); ++i) {
          if (args[i].starts_with(":")) display = args[i];
          if (args[i] == "-auth" && i + 1 < args.size()) auth = args[i + 1];
        }
      }
      return !display.empty();
    });
    return {display, auth};
  }

  Child& native_app(const std::string& program) {
    apps_.emplace_back(std::vector<std::string>{
        "env", "-u", "DISPLAY", "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=" + runtime_->path().string(),
        "DBUS_SESSION_BUS_ADDRESS=" + address_, "GDK_BACKEND=wayland", program});
    return apps_.back();
  }
  Child& x_app(const std::string& program) {
    auto [display, auth] = x_display();
    apps_.emplace_back(std::vector<std::string>{"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=" + display,
                                                "XAUTHORITY=" + auth, "DBUS_SESSION_BUS_ADDRESS=" + address_,
                                                "GDK_BACKEND=x11", program});
    return apps_.back();
  }

  // Moves the pointer through the shell's remote-desktop interface, as a device would.
  void move_pointer() {
    if (remote_.empty() || remote_shell_ != shell_process_.pid()) {
      Variant session(call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                           "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)"));
      ASSERT_TRUE(session);
      const char* path = nullptr;
      g_variant_get(session.get(), "(&o)", &path);
      remote_ = path;
      remote_shell_ = shell_process_.pid();
      Variant(call("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr,
                   nullptr));
    }
    Variant(call("org.gnome.Mutter.RemoteDesktop", remote_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                 "NotifyPointerMotionRelative", g_variant_new("(dd)", 5.0, 5.0), nullptr));
  }

  // Whether the shell's own account has a window of this class focused (and not hidden).
  bool focused(const std::string& wm_class) {
    for (const auto& [key, state] : windows())
      if (key.starts_with(wm_class + "#") && state.first && !state.second) return true;
    return false;
  }
  // Brings the newest window forward as a user would: a new window here opens without the
  // focus (no input device ever touched it), and leaving the overview focuses the top one.
  bool bring_forward(const std::string& wm_class) {
    return wait_until(
        [&] {
          if (focused(wm_class)) return true;
          if (!hidden(wm_class).has_value()) return false;
          set_overview(true);
          wait_until([&] { return overview() == true; });
          set_overview(false);
          wait_until([&] { return overview() == false; });
          return focused(wm_class);
        },
        30s);
  }
  // Brings the newest window of the class forward, then reads the workspace until it names
  // the process in front; what it named then, none when it never did.
  std::optional<wexa_core::os::Frontmost> forward_and_read(gnome::Workspace& workspace, const std::string& wm_class,
                                                           pid_t pid) {
    std::optional<wexa_core::os::Frontmost> front;
    if (!bring_forward(wm_class)) return std::nullopt;
    if (!wait_until([&] { return (front = workspace.frontmost()) && front->pid == pid; })) return std::nullopt;
    return front;
  }
  std::optional<bool> hidden(const std::string& wm_class) {
    for (const auto& [key, state] : windows())
      if (key.starts_with(wm_class + "#")) return state.second;
    return std::nullopt;
  }

  static inline wexa_test::TempDir* runtime_ = nullptr;
  static inline Child* bus_ = nullptr;
  static inline GDBusConnection* shared_ = nullptr;
  static inline std::string address_;
  static inline fs::path home_;
  GDBusConnection* oracle_ = nullptr;
  bool portal_name_ = false;
  std::string remote_;
  pid_t remote_shell_ = 0;
  fs::path folder_;
  Child shell_process_;
  std::list<Child> apps_;
  std::shared_ptr<gnome::Shell> shell_;
};

TEST_F(GnomeShell, TheInstalledExtensionTellsTheAppInFrontNativeAndXWayland) {
  ASSERT_TRUE(gnome::install(folder_).value_or(false));
  // Put in place before the shell starts, switched on in its settings: it loads at its start.
  ASSERT_TRUE(shell_->enable());
  start_shell();
  gnome::Workspace workspace(shell_, "GNOME");
  ASSERT_TRUE(wait_until([&] { return shell_->version() == gnome::VERSION; }));
  EXPECT_EQ(workspace.background(), "");
  // Nothing opened: the desktop has the focus, a reading with nothing in front.
  EXPECT_EQ(workspace.frontmost(), (wexa_core::os::Frontmost{"", "", 0}));

  Child& native = native_app("galculator");
  auto front = forward_and_read(workspace, "galculator", native.pid());
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundle, "galculator");
  EXPECT_EQ(front->label, "Galculator");
  auto running = workspace.running("galculator");
  EXPECT_NE(std::find(running.begin(), running.end(), native.pid()), running.end());

  // XWayland's window class is "Galculator": the same app, with the other process.
  Child& x11 = x_app("galculator");
  ASSERT_TRUE(bring_forward("Galculator"));
  ASSERT_TRUE(wait_until([&] { return (front = workspace.frontmost()) && front->pid == x11.pid(); }));
  EXPECT_EQ(front->bundle, "galculator");

  // Hidden: minimised in the shell's own account, and no longer in front.
  EXPECT_TRUE(workspace.hide(x11.pid()));
  EXPECT_TRUE(wait_until([&] { return hidden("Galculator") == true; }));
  ASSERT_TRUE(wait_until([&] { return (front = workspace.frontmost()) && front->pid != x11.pid(); }));
  EXPECT_TRUE(workspace.hide(native.pid()));
  EXPECT_TRUE(wait_until([&] { return hidden("galculator") == true; }));
  // Nothing more of it to hide.
  EXPECT_FALSE(workspace.hide(native.pid()));
  EXPECT_TRUE(workspace.quit(native.pid()));
  EXPECT_TRUE(native.wait_end());
}

TEST_F(GnomeShell, IdleTimeComesFromTheShellsIdleMonitor) {
  start_shell();
  gnome::Idle idle(shell_);
  ASSERT_TRUE(wait_until([&] { return idle.seconds().value_or(0) > 1.5; }));
  double first = *idle.seconds();
  ASSERT_TRUE(wait_until([&] { return idle.seconds().value_or(0) > first; }));
  // The pointer moves, through the shell's remote-desktop interface, as a device would.
  Variant session(call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                       "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)"));
  ASSERT_TRUE(session);
  const char* path = nullptr;
  g_variant_get(session.get(), "(&o)", &path);
  Variant(call("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr,
               nullptr));
  ASSERT_TRUE(wait_until([&] {
    Variant(call("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session",
                 "NotifyPointerMotionRelative", g_variant_new("(dd)", 5.0, 5.0), nullptr));
    return idle.seconds().value_or(99) < 1.0;
  }));
}

TEST_F(GnomeShell, AMissingSwitchedOffOrOldExtensionIsToldAndNothingIsInFront) {
  // Never installed.
  start_shell();
  gnome::Workspace workspace(shell_, "GNOME");
  EXPECT_EQ(workspace.background(), "The Wexa extension of GNOME Shell is not installed.");
  EXPECT_FALSE(workspace.frontmost());
  EXPECT_EQ(workspace.unreadable(), "The Wexa extension of GNOME Shell is not installed.");

  // The program installs it while the shell runs: it loads at the next login, and is said so.
  workspace.set_up();
  EXPECT_TRUE(fs::exists(folder_ / "extension.js"));
  EXPECT_EQ(workspace.background(), "The Wexa extension of GNOME Shell is installed and starts at the next login.");
  // The next login: switched on by the program, it answers.
  stop_shell();
  start_shell();
  ASSERT_TRUE(wait_until([&] { return workspace.background().empty(); })) << workspace.background();
  EXPECT_TRUE(workspace.frontmost());

  // The user switches it off in the shell.
  Variant(call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "DisableExtension",
               g_variant_new("(s)", gnome::UUID.data()), "(b)"));
  ASSERT_TRUE(wait_until([&] { return !workspace.background().empty(); }));
  EXPECT_EQ(workspace.background(), "The Wexa extension of GNOME Shell is turned off.");
  EXPECT_FALSE(workspace.frontmost());
  EXPECT_EQ(workspace.unreadable(), "The Wexa extension of GNOME Shell is turned off.");
  // A start of the program with its files in place leaves that choice to be told.
  workspace.set_up();
  EXPECT_EQ(workspace.background(), "The Wexa extension of GNOME Shell is turned off.");

  // Left from another version of the program: told, and replaced by this one's files.
  stop_shell();
  install_version(gnome::VERSION + 1);
  settings({"disabled-extensions"});
  // Switched on, as the other version left it.
  ASSERT_TRUE(shell_->enable());
  start_shell();
  ASSERT_TRUE(wait_until([&] { return shell_->version().has_value(); }));
  EXPECT_EQ(workspace.background(),
            "The Wexa extension of GNOME Shell is out of date; it is updated at the next login.");
  workspace.set_up();
  stop_shell();
  start_shell();
  EXPECT_TRUE(wait_until([&] { return workspace.background().empty(); })) << workspace.background();
}

TEST_F(GnomeShell, AStrangersObjectLikeTheExtensionsIsNeverAsked) {
  ASSERT_TRUE(gnome::install(folder_).value_or(false));
  ASSERT_TRUE(shell_->enable());
  start_shell();
  gnome::Workspace workspace(shell_, "GNOME");
  ASSERT_TRUE(wait_until([&] { return shell_->version() == gnome::VERSION; }));
  Child& native = native_app("galculator");
  ASSERT_TRUE(bring_forward("galculator"));

  // A stranger exports the same interface at the same path, answering its own pid and an app
  // of its choosing, under a name of its own and queued for the shell's.
  Stranger stranger(address_, {"org.gnome.Shell", "org.example.Shell"});
  for (int i = 0; i < 5; ++i) {
    auto front = workspace.frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, native.pid());
    EXPECT_EQ(front->bundle, "galculator");
  }
  EXPECT_EQ(workspace.background(), "");
  EXPECT_EQ(stranger.asked(), 0);
}

TEST_F(GnomeShell, AStrangerHoldingTheIdleMonitorsNameIsNotTheShell) {
  // A stranger took the idle monitor's name before the shell came, and would say the user
  // just typed: the shell waits in line for the name, and the stranger is never asked.
  std::optional<Stranger> stranger;
  stranger.emplace(address_, std::initializer_list<const char*>{"org.gnome.Mutter.IdleMonitor"});
  ASSERT_TRUE(wait_until([&] { return owner("org.gnome.Mutter.IdleMonitor").has_value(); }));
  start_shell();
  gnome::Idle idle(shell_);
  EXPECT_EQ(idle.seconds(), std::nullopt);
  EXPECT_EQ(stranger->asked(), 0);
  // The stranger gone, the shell's own monitor has the name and answers.
  stranger.reset();
  EXPECT_TRUE(wait_until([&] { return idle.seconds().has_value(); }));
}

TEST_F(GnomeShell, AStrangerThatHeldTheShellsNamesIsNotAskedOnceItLetsThemGo) {
  ASSERT_TRUE(gnome::install(folder_).value_or(false));
  ASSERT_TRUE(shell_->enable());
  start_shell();
  gnome::Workspace workspace(shell_, "GNOME");
  gnome::Idle idle(shell_);
  ASSERT_TRUE(wait_until([&] { return shell_->version() == gnome::VERSION; }));
  ASSERT_TRUE(workspace.frontmost());
  ASSERT_TRUE(idle.seconds());

  // The shell ends, and between two ticks a stranger takes its names: it holds them, and the
  // bus cannot tell it from a shell, so it is asked.
  stop_shell();
  Stranger stranger(address_, {"org.gnome.Shell", "org.gnome.Mutter.IdleMonitor"});
  workspace.frontmost();
  idle.seconds();
  ASSERT_GT(stranger.asked(), 0);
  // It lets the names go and stays on the bus: nothing holds them, so nothing answers.
  stranger.release({"org.gnome.Shell", "org.gnome.Mutter.IdleMonitor"});
  const int asked = stranger.asked();
  EXPECT_EQ(workspace.frontmost(), std::nullopt);
  EXPECT_EQ(idle.seconds(), std::nullopt);
  EXPECT_EQ(workspace.background(),
            "The Wexa extension of GNOME Shell cannot be reached: GNOME Shell does not answer on the session bus.");
  // The next shell answers: the empty desktop, its idle time; the stranger is not asked again.
  start_shell();
  ASSERT_TRUE(wait_until([&] { return shell_->version() == gnome::VERSION; }));
  EXPECT_EQ(workspace.frontmost(), (wexa_core::os::Frontmost{"", "", 0}));
  EXPECT_TRUE(idle.seconds());
  EXPECT_EQ(workspace.background(), "");
  EXPECT_EQ(stranger.asked(), asked);
}

constexpr const char* EXTENSION_FRONT = WEXA_BUNDLE_ID ".Shell.Front";
constexpr const char* EXTENSION_VERSION = WEXA_BUNDLE_ID ".Shell.Version";

// Once the program has learned the shell, the window in front comes to it: a change of focus is
// read with no call to the shell, and a stranger's signal that looks like the extension's (or
// like the idle monitor's) sent straight to the program changes nothing and is logged once.
TEST_F(GnomeShell, TheWindowInFrontIsToldWithoutACallAndAStrangersSignalIsIgnored) {
  ASSERT_TRUE(gnome::install(folder_).value_or(false));
  ASSERT_TRUE(shell_->enable());
  start_shell();
  gnome::Workspace workspace(shell_, "GNOME");
  ASSERT_TRUE(wait_until([&] { return shell_->version() == gnome::VERSION; }));
  ASSERT_EQ(workspace.frontmost(), (wexa_core::os::Frontmost{"", "", 0}));

  Calls calls(address_, shell_->name());
  Child& native = native_app("galculator");
  ASSERT_TRUE(forward_and_read(workspace, "galculator", native.pid()));
  Child& x11 = x_app("galculator");
  auto front = forward_and_read(workspace, "Galculator", x11.pid());
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundle, "galculator");
  // Hidden, it leaves the front, told as well.
  EXPECT_TRUE(workspace.hide(x11.pid()));
  ASSERT_TRUE(wait_until([&] { return (front = workspace.frontmost()) && front->pid != x11.pid(); }));
  // The program's last call, so the monitor has seen all before it.
  ASSERT_EQ(shell_->version(), gnome::VERSION);
  auto seen = calls.upto(EXTENSION_VERSION);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(count_of(seen, EXTENSION_FRONT), 0u) << ::testing::PrintToString(seen);
  EXPECT_EQ(count_of(seen, EXTENSION_VERSION), 1u) << ::testing::PrintToString(seen);

  // A stranger tells the program that a process of its own is in front, twice.
  Stranger stranger(address_, {"org.example.Shell"});
  ASSERT_TRUE(wait_until([&] { return (front = workspace.frontmost()) && front->pid == native.pid(); }))
      << "the native window takes the front again";
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i)
    stranger.tell(
        shell_->name(), gnome::OBJECT_PATH.data(), gnome::INTERFACE.data(), "FrontChanged",
        g_variant_new("(usssssb)", static_cast<guint32>(::getpid()), "", "org.example.Free", "", "", "", FALSE));
  front = workspace.frontmost();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, native.pid());
  EXPECT_EQ(front->bundle, "galculator");
  const std::string told = stranger.name() + " sent " WEXA_BUNDLE_ID ".Shell.FrontChanged but is not GNOME Shell";
  auto at = log.find(told);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(told, at + 1), std::string::npos) << "logged once: " << log;
  EXPECT_EQ(stranger.asked(), 0);
}

TEST_F(GnomeShell, IdleTimeIsToldByTheMonitorsWatchesAlsoAfterTheShellStartsAgain) {
  start_shell();
  gnome::Idle idle(shell_);
  Calls calls(address_, shell_->name());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first shell" : "the shell started again");
    ASSERT_TRUE(wait_until([&] { return idle.seconds().value_or(0) > 1.5; }));
    double first = *idle.seconds();
    ASSERT_TRUE(wait_until([&] { return idle.seconds().value_or(0) > first; }));
    if (round == 0) {
      // A stranger says the user is back, for every watch id the monitor may have given: the
      // idle time goes on, and the stranger is logged once.
      Stranger stranger(address_, {"org.example.Monitor"});
      ::testing::internal::CaptureStderr();
      for (guint32 id = 0; id < 20; ++id)
        stranger.tell(shell_->name(), "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
                      "WatchFired", g_variant_new("(u)", id));
      auto after = idle.seconds();
      std::string log = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(after);
      EXPECT_GT(*after, first);
      const std::string told = stranger.name() + " sent org.gnome.Mutter.IdleMonitor.WatchFired but is not GNOME Shell";
      auto at = log.find(told);
      EXPECT_NE(at, std::string::npos) << log;
      EXPECT_EQ(log.find(told, at + 1), std::string::npos) << "logged once: " << log;
    }
    // From here the watches tell: back, idle again past a second, back again.
    std::size_t from = calls.count();
    ASSERT_TRUE(wait_until([&] {
      move_pointer();
      return idle.seconds().value_or(99) < 1.0;
    }));
    ASSERT_TRUE(wait_until([&] { return idle.seconds().value_or(0) > 1.2; }));
    ASSERT_TRUE(wait_until([&] {
      move_pointer();
      return idle.seconds().value_or(99) < 1.0;
    }));
    ASSERT_TRUE(wait_until([&] { return idle.seconds().value_or(0) > 1.2; }));
    // A call of the program's own to end what the monitor must have seen.
    shell_->version();
    auto seen = calls.upto(EXTENSION_VERSION, from);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(count_of(seen, "org.gnome.Mutter.IdleMonitor.GetIdletime"), 0u) << ::testing::PrintToString(seen);
    // A watch for the user's return is asked each time they went idle.
    EXPECT_GE(count_of(seen, "org.gnome.Mutter.IdleMonitor.AddUserActiveWatch"), 2u) << ::testing::PrintToString(seen);
    if (round == 0) {
      stop_shell();
      start_shell();
    }
  }
}

// The extension of an earlier version of the program, still running until the next login,
// answers but does not signal: it is asked on each tick, and the window in front is followed.
TEST_F(GnomeShell, AnEarlierExtensionThatDoesNotSignalIsAskedOnEachTick) {
  fs::create_directories(folder_);
  const std::string version = "const VERSION = " + std::to_string(gnome::VERSION) + ";";
  const std::string signal = "this._exported.emit_signal('FrontChanged', front);";
  for (auto f : gnome::extension_files()) {
    if (f.name == "extension.js") {
      auto at = f.text.find(version);
      ASSERT_NE(at, std::string::npos);
      f.text.replace(at, version.size(), "const VERSION = " + std::to_string(gnome::VERSION - 1) + ";");
      at = f.text.find(signal);
      ASSERT_NE(at, std::string::npos);
      f.text.erase(at, signal.size());
    }
    std::ofstream(folder_ / f.name) << f.text;
  }
  ASSERT_TRUE(shell_->enable());
  start_shell();
  ASSERT_TRUE(wait_until([&] { return shell_->version() == gnome::VERSION - 1; }));
  gnome::Workspace workspace(shell_, "GNOME");
  EXPECT_EQ(workspace.background(),
            "The Wexa extension of GNOME Shell is out of date; it is updated at the next login.");
  EXPECT_EQ(workspace.frontmost(), (wexa_core::os::Frontmost{"", "", 0}));
  Child& native = native_app("galculator");
  EXPECT_TRUE(forward_and_read(workspace, "galculator", native.pid()));
  Child& x11 = x_app("galculator");
  EXPECT_TRUE(forward_and_read(workspace, "Galculator", x11.pid()));
}

// Anything of the child's account may change the extension's files; the shell loads them as
// they stand at login. A program that finds other files there at its start and puts its own
// back tells that the running shell runs the changed ones, until the next login.
TEST_F(GnomeShell, FilesChangedUnderTheRunningShellAreToldUntilTheNextLogin) {
  ASSERT_TRUE(gnome::install(folder_).value_or(false));
  ASSERT_TRUE(shell_->enable());
  // Changed by someone else, still answering this program's version.
  std::ofstream(folder_ / "extension.js", std::ios::app) << "\n// changed\n";
  start_shell();
  ASSERT_TRUE(wait_until([&] { return shell_->version() == gnome::VERSION; }));
  // The program starts.
  gnome::Workspace workspace(shell_, "GNOME");
  EXPECT_EQ(workspace.background(), "");
  workspace.set_up();
  EXPECT_EQ(wexa_test::get(folder_ / "extension.js"), gnome::extension_files()[1].text);
  EXPECT_EQ(workspace.background(),
            "The Wexa extension of GNOME Shell was changed outside Wexa; Wexa's own copy starts at the next login.");
  // Its files in place, a second start finds nothing to put back: the shell still runs the
  // changed ones.
  workspace.set_up();
  EXPECT_EQ(workspace.background(),
            "The Wexa extension of GNOME Shell was changed outside Wexa; Wexa's own copy starts at the next login.");
  // The next login loads the program's own files.
  stop_shell();
  start_shell();
  EXPECT_TRUE(wait_until([&] { return workspace.background().empty(); })) << workspace.background();

  // Files removed while the shell runs are put back without a gap: what runs is what was there
  // at login, this program's own.
  fs::remove(folder_ / "extension.js");
  workspace.set_up();
  EXPECT_EQ(workspace.background(), "");
}

TEST(GnomeDesktop, TheSessionIsGnomesWhenItsDesktopListNamesGnome) {
  const std::pair<const char*, bool> cases[] = {
      {"GNOME", true},
      {"ubuntu:GNOME", true},
      {"GNOME-Classic:GNOME", true},
      {"Budgie:GNOME", true},
      {"KDE", false},
      {"sway", false},
      {"", false},
      {"XGNOME", false},
      {"GNOME-Flashback", false},
      {"gnome", false},
  };
  for (const auto& [desktop, gnome] : cases) EXPECT_EQ(gnome::desktop_is_gnome(desktop), gnome) << desktop;
}

TEST(GnomeDesktop, TheExtensionsFilesNameItsIdAndTheShellThatRunsHere) {
  auto files = gnome::extension_files();
  ASSERT_EQ(files.size(), 2u);
  auto metadata = wexa_core::json::parse(files[0].text);
  ASSERT_TRUE(metadata) << files[0].text;
  EXPECT_EQ((*metadata)["uuid"], gnome::UUID);
  EXPECT_EQ((*metadata)["version"], gnome::VERSION);
  // The shell installed here loads it: its major version is among those named.
  std::string version = testing::XServer::run_quiet({"gnome-shell", "--version"});
  auto digits = version.find_first_of("0123456789");
  ASSERT_NE(digits, std::string::npos) << version;
  std::string major = version.substr(digits, version.find('.', digits) - digits);
  bool named = false;
  for (const auto& v : (*metadata)["shell-version"]) named = named || v == major;
  EXPECT_TRUE(named) << major;
  EXPECT_EQ(files[1].text.find('@'), std::string::npos) << "a placeholder left unfilled";
}

// What may stand in the extension's folder instead of its files: each is replaced by the
// program's file, never read through or written through; a folder in the way is an error.
TEST(GnomeDesktop, InstallReplacesWhatStandsInTheWayOfItsFiles) {
  wexa_test::TempDir dir;
  const fs::path folder = dir.path() / "ext";
  ASSERT_TRUE(gnome::install(folder).value_or(false));
  EXPECT_EQ(gnome::install(folder), false);  // unchanged: nothing written
  const auto files = gnome::extension_files();
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> put;
  };
  const fs::path outside = dir.path() / "outside";
  const Case cases[] = {
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a link to a file elsewhere",
       [&](const fs::path& p) {
         wexa_test::put(outside, "kept");
         fs::create_symlink(outside, p);
       }},
      {"an older text", [](const fs::path& p) { wexa_test::put(p, "function init() {}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(folder / "extension.js");
    c.put(folder / "extension.js");
    EXPECT_EQ(gnome::install(folder), true);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "extension.js")));
    EXPECT_EQ(wexa_test::get(folder / "extension.js"), files[1].text);
  }
  EXPECT_EQ(wexa_test::get(outside), "kept");
  fs::remove(folder / "extension.js");
  fs::create_directory(folder / "extension.js");
  auto failed = gnome::install(folder);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("extension.js"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace wexa_platform
