#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "core/login/run.hpp"
#include "core/os/system.hpp"
#include "platform/linux/os/proc.hpp"
#include "platform/linux/os/services.hpp"
#include "platform/linux/os/workspace.hpp"
#include "platform/linux/testing/desktop.hpp"

namespace wexa_platform {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::wait_until;
using testing::XServer;

// The Name of an installed desktop entry, read by Python's own parser.
std::string desktop_name(const std::string& id) {
  auto out = wexa_core::login::run_ok("/usr/bin/python3",
                                      {"-c",
                                       "import configparser, sys\n"
                                       "p = configparser.RawConfigParser(interpolation=None, strict=False)\n"
                                       "p.optionxform = str\n"
                                       "p.read('/usr/share/applications/' + sys.argv[1] + '.desktop')\n"
                                       "print(p['Desktop Entry']['Name'])\n",
                                       id});
  if (!out) return {};
  while (!out->empty() && out->back() == '\n') out->pop_back();
  return *out;
}

std::string active_window() {
  auto out = XServer::run_quiet({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
  auto at = out.find("# 0x");
  if (at == std::string::npos) return {};
  auto id = out.substr(at + 2);
  return id.substr(0, id.find_first_not_of("0123456789abcdefx"));
}

// The process's managed windows, as xprop names them, by the server's own record of its
// clients.
std::vector<std::string> windows_of(pid_t pid) {
  x11::Display x;
  std::vector<std::string> ids;
  for (auto w : x.clients()) {
    if (x.pid(w) != pid) continue;
    std::ostringstream id;
    id << "0x" << std::hex << w;
    ids.push_back(id.str());
  }
  return ids;
}

bool has_window(pid_t pid) { return !windows_of(pid).empty(); }

// Every process named `name` on the machine, read from /proc apart from the code under test:
// the desktop here is private, the process table is not, and another session's galculator is
// as much the user's app as ours.
std::vector<std::int32_t> named(std::string_view name) {
  std::vector<std::int32_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    if (close == std::string::npos || close + 2 >= all.size() || all[close + 2] == 'Z') continue;  // gone, not reaped
    pids.push_back(std::stoi(pid));
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Whether the process runs on this test's display (DISPLAY in its environment is ours): the
// tests beside this one start the same apps, each on a display of its own.
bool on_our_display(std::int32_t pid) {
  const char* ours = std::getenv("DISPLAY");
  if (!ours) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string want = std::string("DISPLAY=") + ours;
  for (std::string entry; std::getline(in, entry, '\0');)
    if (entry == want) return true;
  return false;
}

// The processes named `name` that run on this test's display.
std::vector<std::int32_t> named_here(std::string_view name) {
  auto pids = named(name);
  std::erase_if(pids, [](std::int32_t pid) { return !on_our_display(pid); });
  return pids;
}

std::vector<std::int32_t> sorted(std::vector<std::int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

bool contains(const std::vector<std::int32_t>& v, std::int32_t pid) {
  return std::find(v.begin(), v.end(), pid) != v.end();
}

bool iconic(const std::string& window) {
  return XServer::run_quiet({"xprop", "-id", window, "WM_STATE"}).find("window state: Iconic") != std::string::npos;
}

// Waits until the workspace reports the process's window in front.
bool comes_to_front(Workspace& ws, pid_t pid) {
  return wait_until([&] {
    auto f = ws.frontmost();
    return f && f->pid == pid;
  });
}

// Another client of the same X server, doing what any program of the session may do.
class Stranger {
 public:
  Stranger() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) throw std::runtime_error("no X server");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Stranger() { xcb_disconnect(c_); }
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;

  x11::Window root() const { return root_; }
  xcb_atom_t atom(const char* name) {
    auto* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }
  // A window of its own, never shown.
  x11::Window window() {
    auto w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    sync();
    return w;
  }
  void set(x11::Window on, const char* property, xcb_atom_t type, const std::vector<std::uint32_t>& values) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, on, atom(property), type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
    sync();
  }
  void remove(x11::Window on, const char* property) {
    xcb_delete_property(c_, on, atom(property));
    sync();
  }
  std::vector<std::uint32_t> get(x11::Window on, const char* property, xcb_atom_t type) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, on, atom(property), type, 0, 4096), nullptr);
    std::vector<std::uint32_t> v;
    if (r && r->format == 32) {
      const auto* p = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
      v.assign(p, p + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return v;
  }

 private:
  // Returns once the server has done everything asked before.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  x11::Window root_ = 0;
};

// A Python program with one window.
constexpr std::string_view TK_WINDOW =
    "import tkinter\n"
    "root = tkinter.Tk()\n"
    "root.geometry('200x100')\n"
    "root.mainloop()\n";

class LinuxDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testing::TempDir;
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      auto dir = home_->path() / var;
      std::filesystem::create_directories(dir);
      ::setenv(var, dir.c_str(), 1);
    }
    ::setenv("HOME", home_->path().c_str(), 1);
    // An application that is a Python script: its entry runs the interpreter.
    auto tool = home_->path() / "tool.py";
    wexa_test::put(tool, TK_WINDOW);
    wexa_test::put(home_->path() / "XDG_DATA_HOME/applications/org.example.Tool.desktop",
                   "[Desktop Entry]\nType=Application\nName=Example Tool\nExec=/usr/bin/python3 " + tool.string() +
                       " --window %U\n");
    ::setenv("LC_ALL", "C", 1);
    ::unsetenv("LANGUAGE");
    ::setenv("NO_AT_BRIDGE", "1", 1);
    bus_ = new testing::Bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    x_ = new XServer;
  }
  static void TearDownTestSuite() {
    // GIO announced its launches on the session bus; its connection would end this process
    // when the bus goes away below.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(c, FALSE);
      g_object_unref(c);
    }
    delete x_;
    delete bus_;
    delete home_;
  }

  static inline testing::TempDir* home_ = nullptr;
  static inline testing::Bus* bus_ = nullptr;
  static inline XServer* x_ = nullptr;
};

TEST_F(LinuxDesktop, ARealWindowIsFrontmostUnderItsDesktopIdAndQuitsThroughItsPidfd) {
  Workspace ws;
  Child calc({"galculator"});
  ASSERT_TRUE(comes_to_front(ws, calc.pid())) << "galculator never came to the front";
  auto front = ws.frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundle, "galculator");
  EXPECT_EQ(front->label, desktop_name("galculator"));
  EXPECT_FALSE(wexa_core::os::essential(front->bundle));
  {
    // The process table is shared with whatever else runs, and a galculator may start or end
    // between two readings: every one there before and after is found, and nothing that was
    // not one at either moment.
    const auto before = named("galculator");
    const auto found = sorted(ws.running("galculator"));
    const auto after = named("galculator");
    for (auto pid : before) {
      if (contains(after, pid)) {
        EXPECT_TRUE(contains(found, pid)) << pid << " was running throughout";
      }
    }
    for (auto pid : found) EXPECT_TRUE(contains(before, pid) || contains(after, pid)) << pid << " is no galculator";
    EXPECT_TRUE(contains(found, calc.pid()));
  }

  auto window = active_window();
  ASSERT_FALSE(window.empty());
  EXPECT_FALSE(iconic(window));
  EXPECT_TRUE(ws.hide(calc.pid()));
  EXPECT_TRUE(wait_until([&] { return iconic(window); }));

  EXPECT_TRUE(ws.quit(calc.pid()));
  auto status = calc.wait_end();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  EXPECT_FALSE(ws.quit(calc.pid()));
  EXPECT_FALSE(contains(ws.running("galculator"), calc.pid()));
  EXPECT_FALSE(ws.hide(calc.pid()));
}

TEST_F(LinuxDesktop, AProgramWithoutDesktopEntryInUsrBinIsAnOrdinaryApp) {
  Workspace ws;
  Child msg({"/usr/bin/xmessage", "hello"});
  ASSERT_TRUE(comes_to_front(ws, msg.pid()));
  auto front = ws.frontmost();
  EXPECT_EQ(front->bundle, "xmessage");
  EXPECT_EQ(front->label, "xmessage");
  EXPECT_FALSE(wexa_core::os::essential(front->bundle));

  // The same through the objects the application makes at start.
  auto services = os_services();
  EXPECT_EQ(services.workspace->frontmost(), front);
  EXPECT_GE(services.idle->seconds().value_or(-1.0), 0.0);
}

// An entry whose program is an interpreter names its script in its arguments: only that
// script's process is the app. Another Python window is not, nor is any other Python
// process, so quitting the app's processes never reaches them.
TEST_F(LinuxDesktop, AnInterpreterEntryClaimsOnlyItsOwnScript) {
  Workspace ws;
  Child tool({"/usr/bin/python3", (home_->path() / "tool.py").string(), "--window", "a-file"});
  ASSERT_TRUE(comes_to_front(ws, tool.pid())) << "the tool's window never came to the front";
  auto front = ws.frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundle, "org.example.Tool");
  EXPECT_EQ(front->label, "Example Tool");

  // Both with SIGTERM blocked: a quit that reached them would leave its signal pending.
  Child sleeper = Child::term_blocked({"/usr/bin/python3", "-c", "import time; time.sleep(60)"});
  Child other = Child::term_blocked({"/usr/bin/python3", "-c", std::string(TK_WINDOW)});
  ASSERT_TRUE(comes_to_front(ws, other.pid())) << "the other window never came to the front";
  front = ws.frontmost();
  ASSERT_TRUE(front);
  EXPECT_NE(front->bundle, "org.example.Tool");
  EXPECT_NE(front->label, "Example Tool");
  EXPECT_FALSE(wexa_core::os::essential(front->bundle));
  // The entry of the interpreter itself (Debian's python3.x entry) names no script: it
  // claims no process either.
  EXPECT_EQ(ws.entry_of(sleeper.pid(), std::nullopt), std::nullopt);
  EXPECT_EQ(ws.running("org.example.Tool"), std::vector<std::int32_t>{tool.pid()});

  Workspace fresh;  // has seen nothing
  EXPECT_FALSE(fresh.quit(sleeper.pid()));
  EXPECT_EQ(fresh.running("org.example.Tool"), std::vector<std::int32_t>{tool.pid()});
  EXPECT_TRUE(fresh.quit(tool.pid()));
  EXPECT_TRUE(tool.wait_end());
  EXPECT_FALSE(sleeper.term_pending());
  EXPECT_FALSE(other.term_pending());
  EXPECT_FALSE(sleeper.ended());
  EXPECT_FALSE(other.ended());
}

// Debian's chromium runs from /usr/lib/chromium, as do other browsers, mail programs and
// games: in front it is an app under its own name, not a system helper that could never be
// blocked; also when no desktop entry names its window.
TEST_F(LinuxDesktop, ChromiumInFrontIsAnAppNotASystemHelper) {
  testing::TempDir profile;
  for (std::string window_class : {"", "WexaTestBrowser"}) {
    SCOPED_TRACE(window_class);
    Workspace ws;
    std::vector<std::string> argv = {"/usr/bin/chromium",
                                     "--no-sandbox",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-gpu",
                                     "--password-store=basic",
                                     "--user-data-dir=" + (profile.path() / window_class).string()};
    if (!window_class.empty()) argv.push_back("--class=" + window_class);
    argv.push_back("about:blank");
    Child browser(argv);
    ASSERT_TRUE(comes_to_front(ws, browser.pid())) << "chromium never came to the front";
    auto front = ws.frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(proc::exe(browser.pid()), "/usr/lib/chromium/chromium");
    EXPECT_EQ(front->bundle, "chromium");
    EXPECT_FALSE(wexa_core::os::essential(front->bundle));
  }
}

TEST_F(LinuxDesktop, QuitLeavesProcessesThatAreNoApplicationsAlone) {
  Workspace ws;
  Child sleeper = Child::term_blocked({"sleep", "60"});
  EXPECT_FALSE(ws.quit(sleeper.pid()));
  EXPECT_FALSE(ws.quit(0));
  EXPECT_FALSE(ws.quit(-1));
  EXPECT_FALSE(ws.quit(1));
  EXPECT_FALSE(sleeper.term_pending());
  EXPECT_FALSE(sleeper.ended());
}

// A process id that comes back for another program after the application we saw has
// ended must not be signalled.
TEST_F(LinuxDesktop, QuitNeverSignalsAReusedProcessId) {
  Workspace ws;
  Child first({"/usr/bin/xmessage", "first"});
  ASSERT_TRUE(comes_to_front(ws, first.pid()));
  pid_t pid = first.pid();
  ::kill(pid, SIGKILL);
  first.wait_end();

  // Ask the kernel to hand the same id out again.
  std::optional<Child> second;
  for (int attempt = 0; attempt < 20 && !second; ++attempt) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    if (!last) GTEST_SKIP() << "cannot choose process ids here";
    last << pid - 1 << std::flush;
    if (!last) GTEST_SKIP() << "cannot choose process ids here";
    // SIGTERM blocked: a signal that reached it stays pending.
    Child c = Child::term_blocked({"/usr/bin/xmessage", "second"});
    if (c.pid() == pid) second = std::move(c);
  }
  if (!second) GTEST_SKIP() << "the process id was taken by another process";
  ASSERT_TRUE(wait_until([&] { return has_window(pid); }));
  EXPECT_FALSE(ws.quit(pid));
  EXPECT_FALSE(second->term_pending());
  EXPECT_FALSE(second->ended());
  // A new Workspace has not seen the first program: the window makes the second one an app.
  Workspace fresh;
  EXPECT_TRUE(fresh.quit(pid));
  EXPECT_TRUE(second->term_pending());
}

TEST_F(LinuxDesktop, LaunchHiddenStartsTheAppIconifiedAndTheSelfTestPasses) {
  auto ws = std::make_shared<Workspace>();
  EXPECT_FALSE(ws->launch_hidden("no-such-application"));
  EXPECT_FALSE(ws->launch_hidden("../applications/galculator"));

  // Other tests may start and end galculators of their own meanwhile: only those on this
  // test's display are ours to count.
  auto before = named("galculator");
  ASSERT_TRUE(ws->launch_hidden("galculator"));
  std::vector<std::int32_t> pids;
  ASSERT_TRUE(wait_until([&] {
    pids.clear();
    for (auto pid : ws->running("galculator"))
      if (!contains(before, pid) && on_our_display(pid)) pids.push_back(pid);
    return !pids.empty();
  }));
  ASSERT_EQ(pids.size(), 1u);
  std::vector<std::string> windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = windows_of(pids[0])).empty(); }));
  EXPECT_TRUE(wait_until([&] { return iconic(windows[0]); }));
  EXPECT_TRUE(ws->quit(pids[0]));
  EXPECT_TRUE(wait_until([&] { return !contains(ws->running("galculator"), pids[0]); }));

  // The whole self-test on the workspace, as the agent's port runs it, with something in front.
  Child msg({"/usr/bin/xmessage", "front"});
  ASSERT_TRUE(wait_until([&] { return ws->frontmost().has_value(); }));
  ::unsetenv("APP_SANDBOX_CONTAINER_ID");
  std::map<std::string_view, std::vector<std::int32_t>> running_before;
  for (auto app : ws->test_apps()) running_before[app] = named_here(app);
  EXPECT_EQ(wexa_core::os::self_test(*ws), std::nullopt);
  for (auto& [app, pids_before] : running_before) EXPECT_EQ(named_here(app), pids_before) << app;
}

// A PATH without /usr/games (root's, a service's) cannot start xboard: with the first
// candidate already running, the self-test must go on to one it can start, not fail on a
// launch that never had a chance.
TEST_F(LinuxDesktop, TheSelfTestSkipsCandidatesThisPathCannotStart) {
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", "/usr/bin:/bin", 1);
  struct Restore {
    std::string path;
    ~Restore() { ::setenv("PATH", path.c_str(), 1); }
  } restore{saved};

  auto ws = std::make_shared<Workspace>();
  auto apps = ws->test_apps();
  std::vector<std::string_view> here(apps.begin(), apps.end());
  EXPECT_EQ(here, (std::vector<std::string_view>{"galculator", "xpad"}));

  Child calc({"/usr/bin/galculator"});
  ASSERT_TRUE(wait_until([&] { return !ws->running("galculator").empty(); }));
  ASSERT_TRUE(wait_until([&] { return ws->frontmost().has_value(); }));
  ::unsetenv("APP_SANDBOX_CONTAINER_ID");
  EXPECT_EQ(wexa_core::os::self_test(*ws), std::nullopt);
  EXPECT_TRUE(named("xpad").empty());
  EXPECT_TRUE(contains(named("galculator"), calc.pid()));
}

// With every window minimised no window has the focus: that is a reading (nothing in front,
// nothing counted), not a display that cannot be read.
TEST_F(LinuxDesktop, NothingInFrontIsAReadingAndNoDisplayIsNone) {
  Workspace ws;
  Child msg({"/usr/bin/xmessage", "minimise me"});
  ASSERT_TRUE(comes_to_front(ws, msg.pid()));
  // The window manager may list the window among its clients a moment after it gave it the
  // focus; the tick asks again at its next cycle just the same.
  ASSERT_TRUE(wait_until([&] { return ws.hide(msg.pid()); }));
  EXPECT_TRUE(wait_until([&] {
    return ws.frontmost() == wexa_core::os::Frontmost{"", "", 0};
  })) << "active window "
      << active_window();
  EXPECT_TRUE(wexa_core::os::essential(ws.frontmost()->bundle));

  const char* display = std::getenv("DISPLAY");
  std::string saved = display ? display : "";
  ::setenv("DISPLAY", ":64999", 1);
  Workspace nowhere;
  EXPECT_EQ(nowhere.frontmost(), std::nullopt);
  ::setenv("DISPLAY", saved.c_str(), 1);
}

// The active window is read from the server again only when the root window says that it
// changed: the window in front closing, what another program writes on the root window, the
// window manager restarting are all seen, what a program writes on its own window is not
// the active window, and asking again with nothing changed does not wait on the server.
TEST_F(LinuxDesktop, TheActiveWindowIsReadAgainOnlyWhenTheRootWindowSaysItChanged) {
  x11::Display x;
  Stranger other;
  const auto root = other.root();
  auto active_is = [&](std::optional<x11::Window> want) { return wait_until([&] { return x.active() == want; }); };
  const auto supported = other.get(root, "_NET_SUPPORTED", XCB_ATOM_ATOM);
  ASSERT_NE(std::find(supported.begin(), supported.end(), other.atom("_NET_ACTIVE_WINDOW")), supported.end());
  struct Restore {
    Stranger& other;
    const std::vector<std::uint32_t>& supported;
    ~Restore() { other.set(other.root(), "_NET_SUPPORTED", XCB_ATOM_ATOM, supported); }
  } restore{other, supported};

  // A window in front, closed (the root window then says what the window manager left
  // there), and another window in front.
  auto in_front = [&](pid_t pid) {
    return wait_until([&] {
      auto w = x.active();
      return w && *w != x11::NO_WINDOW && x.pid(*w) == pid;
    });
  };
  auto said = [&]() -> std::optional<x11::Window> {
    auto v = other.get(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return v.empty() ? x11::NO_WINDOW : v[0];
  };
  {
    Child first({"/usr/bin/xmessage", "first"});
    ASSERT_TRUE(in_front(first.pid()));
  }
  EXPECT_TRUE(wait_until([&] { return x.active() == said(); }));
  {
    Child second({"/usr/bin/xmessage", "second"});
    EXPECT_TRUE(in_front(second.pid())) << "the second window in front was not seen";
  }

  // Another program names its own window as the active one on the root window.
  const auto theirs = other.window();
  other.set(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {theirs});
  EXPECT_TRUE(active_is(theirs));
  // The same property on a window of its own is not the root's.
  other.set(theirs, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {other.window()});
  other.set(theirs, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(::getpid())});
  EXPECT_EQ(x.active(), theirs);
  // Removed: the window manager keeps it, so nothing is in front.
  other.remove(root, "_NET_ACTIVE_WINDOW");
  EXPECT_TRUE(active_is(x11::NO_WINDOW));
  // A window manager that does not say it keeps it: no reading.
  std::vector<std::uint32_t> without;
  for (auto a : supported)
    if (a != other.atom("_NET_ACTIVE_WINDOW")) without.push_back(a);
  other.set(root, "_NET_SUPPORTED", XCB_ATOM_ATOM, without);
  EXPECT_TRUE(active_is(std::nullopt));
  // The window manager restarts and says both again.
  XServer::run_quiet({"openbox", "--restart"});
  EXPECT_TRUE(active_is(x11::NO_WINDOW)) << "the restarted window manager was not seen";
  other.set(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {theirs});
  ASSERT_TRUE(active_is(theirs));

  // Nothing changed: the answer comes while the server is stopped.
  const pid_t server = x_->server_pid();
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  auto answer = std::async(std::launch::async, [&] { return x.active(); });
  bool at_once = answer.wait_for(wexa_test::ceiling(5s)) == std::future_status::ready;
  ::kill(server, SIGCONT);
  EXPECT_TRUE(at_once) << "the unchanged active window was asked of the server";
  EXPECT_EQ(answer.get(), theirs);
}

// The program in front is what its executable is: a renamed copy of an installed app is
// that app; a program of no app that goes by the name of this program or of an installed
// app goes by its whole path instead.
TEST_F(LinuxDesktop, TheAppInFrontIsWhatItsExecutableIs) {
  testing::TempDir bin;
  auto copy = [&](const char* from, const std::string& name) {
    auto to = bin.path() / name;
    std::filesystem::copy_file(from, to);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    return to.string();
  };
  const std::string calc_copy = copy("/usr/bin/galculator", "numbers");
  const std::string own_name = copy("/usr/bin/xmessage", "tarnilo.app.wexa");
  const std::string calc_name = copy("/usr/bin/xmessage", "galculator");
  const std::string plain = copy("/usr/bin/xmessage", "notes");
  // The ELF dynamic loader runs a program as an interpreter runs a script, under any name.
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  const std::string runner = copy(loader.c_str(), "runner");
  struct Case {
    std::vector<std::string> argv;
    std::string id;
    std::string label;
  };
  const Case cases[] = {
      {{calc_copy}, "galculator", desktop_name("galculator")},
      {{own_name, "x"}, own_name, "tarnilo.app.wexa"},
      {{calc_name, "x"}, calc_name, "galculator"},
      {{plain, "x"}, "notes", "notes"},
      {{loader, "/usr/bin/galculator"}, "galculator", desktop_name("galculator")},
      {{runner, "--argv0", "calculator", calc_copy}, "galculator", desktop_name("galculator")},
      {{"/usr/bin/ld.so", "--library-path", "/nowhere", plain, "x"}, "notes", "notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    Workspace ws;
    Child app(c.argv);
    ASSERT_TRUE(comes_to_front(ws, app.pid()));
    auto front = ws.frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundle, c.id);
    EXPECT_EQ(front->label, c.label);
    EXPECT_FALSE(wexa_core::os::essential(front->bundle));
  }
}

// The loader runs a program that it then no longer finds where its command line says:
// counted under the loader's own name, never under the system's empty id.
TEST_F(LinuxDesktop, AProgramTheLoaderRunsThatCannotBeFoundGoesByTheLoadersName) {
  testing::TempDir bin;
  auto gone = bin.path() / "gone";
  std::filesystem::copy_file("/usr/bin/xmessage", gone);
  std::filesystem::permissions(gone, std::filesystem::perms::owner_all);
  Workspace ws;
  Child app({"/lib64/ld-linux-x86-64.so.2", gone.string(), "x"});
  ASSERT_TRUE(comes_to_front(ws, app.pid()));
  EXPECT_EQ(ws.frontmost()->bundle, "gone");
  std::filesystem::remove(gone);
  Workspace fresh;
  ASSERT_TRUE(comes_to_front(fresh, app.pid()));
  auto front = fresh.frontmost();
  EXPECT_EQ(front->bundle, "ld-linux-x86-64.so.2");
  EXPECT_FALSE(wexa_core::os::essential(front->bundle));
}

// A program of no installed app whose window names one goes by its own id and carries the
// app it claims to be, for the rules to hold it to; an installed app claims nothing.
TEST_F(LinuxDesktop, AWindowThatNamesAnInstalledAppIsCarriedAsAClaim) {
  Workspace ws;
  Child msg({"/usr/bin/xmessage", "-name", "galculator", "not a calculator"});
  ASSERT_TRUE(comes_to_front(ws, msg.pid()));
  auto front = ws.frontmost();
  EXPECT_EQ(front->bundle, "xmessage");
  EXPECT_EQ(front->claimed, "galculator");
  EXPECT_EQ(front->claimed_label, desktop_name("galculator"));
  Child own({"/usr/bin/xmessage", "-name", "tarnilo.app.wexa", "not this program"});
  ASSERT_TRUE(comes_to_front(ws, own.pid()));
  EXPECT_EQ(ws.frontmost()->claimed, "");
  Child calc({"/usr/bin/galculator"});
  ASSERT_TRUE(comes_to_front(ws, calc.pid()));
  EXPECT_EQ(ws.frontmost()->bundle, "galculator");
  EXPECT_EQ(ws.frontmost()->claimed, "");
}

// The window with the focus is in front, whatever another client writes on the root window
// as the active one; the workspace notes the parting (the tick tells of it once it lasts).
TEST_F(LinuxDesktop, TheWindowWithTheFocusIsInFrontWhateverTheRootWindowSays) {
  Workspace ws;
  Child msg({"/usr/bin/xmessage", "in front"});
  ASSERT_TRUE(comes_to_front(ws, msg.pid()));
  ASSERT_TRUE(wait_until([&] { return !windows_of(msg.pid()).empty(); }));
  const x11::Window window = std::stoul(windows_of(msg.pid()).at(0), nullptr, 16);
  // The app has the keyboard focus, as the X server says (the window manager is asked for it
  // when an earlier test left it elsewhere).
  auto focused = [] {
    auto out = XServer::run_quiet({"xdotool", "getwindowfocus"});
    return out.empty() ? 0ul : std::stoul(out);
  };
  if (focused() != window) XServer::run_quiet({"xdotool", "windowactivate", std::to_string(window)});
  ASSERT_TRUE(wait_until([&] { return focused() == window; })) << "the app never had the focus";
  EXPECT_FALSE(ws.misled());
  Stranger other;
  const auto theirs = other.window();
  other.set(other.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {theirs});
  other.set(theirs, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(::getpid())});
  x11::Display x;
  ASSERT_TRUE(wait_until([&] { return x.active() == theirs; }));
  for (int i = 0; i < 3; ++i) {
    auto front = ws.frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, msg.pid());
    EXPECT_EQ(front->bundle, "xmessage");
  }
  // Nothing in front by the root window's word: the focus still says.
  other.remove(other.root(), "_NET_ACTIVE_WINDOW");
  ASSERT_TRUE(wait_until([&] { return x.active() == x11::NO_WINDOW; }));
  EXPECT_EQ(ws.frontmost()->pid, msg.pid());
  // The true word again: they agree.
  other.set(other.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {window});
  ASSERT_TRUE(wait_until([&] { return x.active() == window; }));
  EXPECT_EQ(ws.frontmost()->pid, msg.pid());
  EXPECT_FALSE(ws.misled());
}

// One workspace asked again and again, as the tick asks it, sees every change of the app in
// front: another window in front, the process in front exec()ing another program under the
// same process id (its window stays), and a desktop entry added for it or edited.
TEST_F(LinuxDesktop, EveryChangeOfTheAppInFrontIsSeenByTheSameWorkspace) {
  Workspace ws;
  testing::TempDir bin;
  auto notes = bin.path() / "notes";
  std::filesystem::copy_file("/usr/bin/xmessage", notes);
  std::filesystem::permissions(notes, std::filesystem::perms::owner_all);
  auto bundle_is = [&](pid_t pid, const std::string& id, const std::string& label = {}) {
    return wait_until([&] {
      auto f = ws.frontmost();
      return f && f->pid == pid && f->bundle == id && (label.empty() || f->label == label);
    });
  };

  // A window in front, then another one.
  Child first({notes.string(), "first"});
  ASSERT_TRUE(bundle_is(first.pid(), "notes"));
  Child calc({"galculator"});
  ASSERT_TRUE(bundle_is(calc.pid(), "galculator")) << "galculator in front was not seen";
  calc.stop();
  first.stop();

  // An entry of the user's for the program in front, added, then edited.
  Child second({notes.string(), "second"});
  ASSERT_TRUE(bundle_is(second.pid(), "notes"));
  auto entry = home_->path() / "XDG_DATA_HOME/applications/org.example.Notes.desktop";
  wexa_test::put(entry, "[Desktop Entry]\nType=Application\nName=Notes\nExec=" + notes.string() + "\n");
  EXPECT_TRUE(bundle_is(second.pid(), "org.example.Notes", "Notes")) << "the added entry was not seen";
  wexa_test::put(entry, "[Desktop Entry]\nType=Application\nName=My Notes\nExec=" + notes.string() + "\n");
  EXPECT_TRUE(bundle_is(second.pid(), "org.example.Notes", "My Notes")) << "the edited entry was not seen";
  std::filesystem::remove(entry);
  second.stop();

  // A window whose process exec()s another program: the X connection is handed on, so the
  // window stays in front with the same process id and start time.
  auto ready = bin.path() / "exec-now";
  Child tool({"/usr/bin/python3", "-c",
              "import os, sys, tkinter\n"
              "root = tkinter.Tk()\n"
              "root.geometry('200x100')\n"
              "def check():\n"
              "    if os.path.exists(sys.argv[1]):\n"
              "        for fd in os.listdir('/proc/self/fd'):\n"
              "            try:\n"
              "                if os.readlink('/proc/self/fd/' + fd).startswith('socket:'):\n"
              "                    os.set_inheritable(int(fd), True)\n"
              "            except OSError:\n"
              "                pass\n"
              "        os.execv('/usr/bin/sleep', ['sleep', '600'])\n"
              "    root.after(50, check)\n"
              "root.after(50, check)\n"
              "root.mainloop()\n",
              ready.string()});
  ASSERT_TRUE(comes_to_front(ws, tool.pid()));
  auto before = ws.frontmost();
  ASSERT_TRUE(before);
  ASSERT_NE(before->bundle, "sleep");
  wexa_test::put(ready, "");
  EXPECT_TRUE(bundle_is(tool.pid(), "sleep")) << "the program run by exec() was not seen";
  EXPECT_EQ(proc::exe(tool.pid()), std::optional<std::string>("/usr/bin/sleep"));
}

// The idle time counts from the last input: never more than the time since the test moved the
// pointer (measured from before the move, give or take the clocks' millisecond), and it grows.
TEST_F(LinuxDesktop, IdleTimeComesFromTheXServer) {
  Idle idle;
  constexpr double kTick = 0.002;  // both clocks count whole milliseconds: one off each way
  auto since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };
  // The first move may find the pointer there already; the second one moves it.
  XServer::run_quiet({"xdotool", "mousemove", "100", "100"});
  auto moved = std::chrono::steady_clock::now();
  XServer::run_quiet({"xdotool", "mousemove", "200", "200"});
  auto fresh = idle.seconds();
  ASSERT_TRUE(fresh);
  EXPECT_LE(*fresh, since(moved) + kTick);
  std::optional<double> later;
  ASSERT_TRUE(wait_until([&] { return (later = idle.seconds()) && *later >= 1.5; }, 10s));
  EXPECT_LE(*later, since(moved) + kTick);

  moved = std::chrono::steady_clock::now();
  XServer::run_quiet({"xdotool", "mousemove", "100", "100"});
  fresh = idle.seconds();
  ASSERT_TRUE(fresh);
  EXPECT_LE(*fresh, since(moved) + kTick);
}

}  // namespace
}  // namespace wexa_platform
