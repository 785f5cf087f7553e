// The desktop on a real headless sway: a native Wayland app and an XWayland one in front,
// hiding, idle time. sway refuses to run as root: it runs in a user namespace of its own, on a
// runtime folder of this test's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/json/value.hpp"
#include "platform/linux/os/proc.hpp"
#include "platform/linux/os/wayland_workspace.hpp"
#include "platform/linux/testing/desktop.hpp"
#include "tests/support/files.hpp"

namespace wexa_platform {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::wait_until;
using testing::XServer;
namespace fs = std::filesystem;
namespace json = wexa_core::json;

class Sway : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(runtime_.path().c_str(), 0700);
    config_ = (runtime_.path() / "config").string();
    std::ofstream(config_) << "xwayland enable\n";
    sway_ = Child({"env", "XDG_RUNTIME_DIR=" + runtime_.path().string(), "WLR_BACKENDS=headless",
                   "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "unshare", "--user", "--map-user=1000",
                   "--map-group=1000", "sway", "-c", config_});
    ASSERT_TRUE(wait_until([&] {
      for (const auto& e : fs::directory_iterator(runtime_.path())) {
        std::string name = e.path().filename();
        if (name.starts_with("sway-ipc.")) ipc_ = e.path();
        if (name.starts_with("wayland-") && !name.ends_with(".lock")) display_ = e.path();
      }
      return !ipc_.empty() && !display_.empty() && sway::Ipc(ipc_).tree().has_value();
    })) << "sway did not start";
    wayland::Session s;
    s.wayland = true;
    s.display = display_;
    s.sway_socket = ipc_;
    s.desktop = "sway";
    s.x_display = x_display();
    compositor_ = std::make_shared<wayland::Compositor>(s);
    workspace_ = std::make_unique<wayland::Workspace>(compositor_);
  }

  // An app as a client of this sway: a native Wayland one, or an XWayland one on sway's X
  // display.
  Child wayland_app(std::vector<std::string> argv) {
    std::vector<std::string> all = {"env",
                                    "-u",
                                    "DISPLAY",
                                    "WAYLAND_DISPLAY=" + display_,
                                    "XDG_RUNTIME_DIR=" + runtime_.path().string(),
                                    "GDK_BACKEND=wayland"};
    all.insert(all.end(), argv.begin(), argv.end());
    return Child(all);
  }
  Child x_app(std::vector<std::string> argv) {
    std::vector<std::string> all = {"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=" + x_display(), "GDK_BACKEND=x11"};
    all.insert(all.end(), argv.begin(), argv.end());
    return Child(all);
  }

  // The X display sway gives its own children.
  std::string x_display() {
    auto file = runtime_.path() / "display";
    EXPECT_TRUE(swaymsg({"exec", "echo -n $DISPLAY > " + file.string()}));
    std::string got;
    wait_until([&] { return !(got = wexa_test::get(file)).empty(); });
    return got;
  }

  bool swaymsg(const std::vector<std::string>& command) {
    std::string text;
    for (const auto& c : command) text += (text.empty() ? "" : " ") + c;
    return sway::Ipc(ipc_).command(text);
  }

  // What sway's own client says of the tree (the oracle, apart from the code under test).
  json::Value tree() {
    auto out = XServer::run_quiet({"swaymsg", "-s", ipc_, "-r", "-t", "get_tree"});
    return json::parse(out).value_or(json::Value());
  }
  static void views(const json::Value& node, bool scratch, std::vector<std::pair<json::Value, bool>>& out) {
    if (!node.is_object()) return;
    if (node.value("name", "") == "__i3_scratch") scratch = true;
    if (node.contains("pid")) out.push_back({node, scratch});
    for (const char* key : {"nodes", "floating_nodes"})
      if (node.contains(key))
        for (const auto& child : node[key]) views(child, scratch, out);
  }
  // The process's view: whether sway shows it focused, and whether it is on the scratchpad.
  std::optional<std::pair<bool, bool>> view_of(pid_t pid) {
    std::vector<std::pair<json::Value, bool>> all;
    views(tree(), false, all);
    for (const auto& [v, scratch] : all)
      if (v.value("pid", 0) == pid) return std::make_pair(v.value("focused", false), scratch);
    return std::nullopt;
  }
  bool focused(pid_t pid) {
    auto v = view_of(pid);
    return v && v->first;
  }

  wexa_test::TempDir runtime_;
  std::string config_, ipc_, display_;
  Child sway_;
  std::shared_ptr<wayland::Compositor> compositor_;
  std::unique_ptr<wayland::Workspace> workspace_;
};

TEST_F(Sway, ANativeWaylandAppInFrontIsReadWithItsProcess) {
  // Nothing opened yet: an empty workspace is a reading with nothing in front.
  EXPECT_EQ(workspace_->frontmost(), (wexa_core::os::Frontmost{"", "", 0}));
  EXPECT_EQ(workspace_->unreadable(), "");
  Child calculator = wayland_app({"galculator"});
  ASSERT_TRUE(wait_until([&] { return focused(calculator.pid()); }, 30s));
  auto front = workspace_->frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundle, "galculator");
  EXPECT_EQ(front->label, "Galculator");
  EXPECT_EQ(front->pid, calculator.pid());
  // Among the machine's galculators (the tests beside this one start theirs).
  auto running = workspace_->running("galculator");
  EXPECT_NE(std::find(running.begin(), running.end(), calculator.pid()), running.end());

  // Another app takes the front: the same workspace sees it.
  Child terminal = wayland_app({"foot"});
  ASSERT_TRUE(wait_until([&] { return focused(terminal.pid()); }, 30s));
  front = workspace_->frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundle, "foot");
  EXPECT_EQ(front->pid, terminal.pid());

  // And back, each time as sway tells it (the last answer is kept only for the same window).
  for (int round = 0; round < 3; ++round) {
    for (const Child* app : {&calculator, &terminal}) {
      ASSERT_TRUE(swaymsg({"[pid=" + std::to_string(app->pid()) + "]", "focus"}));
      ASSERT_TRUE(wait_until([&] { return focused(app->pid()); }));
      ASSERT_TRUE(wait_until([&] {
        front = workspace_->frontmost();
        return front && front->pid == app->pid();
      })) << "round "
          << round << ": " << (front ? front->bundle : "none");
    }
  }
}

TEST_F(Sway, HidingMovesTheAppsWindowsOutOfSightAndQuitEndsIt) {
  Child terminal = wayland_app({"foot"});
  ASSERT_TRUE(wait_until([&] { return focused(terminal.pid()); }, 30s));
  ASSERT_TRUE(workspace_->frontmost());
  EXPECT_TRUE(workspace_->hide(terminal.pid()));
  ASSERT_TRUE(wait_until([&] {
    auto v = view_of(terminal.pid());
    return v && v->second;
  }));
  // Hidden, it is no longer in front; hidden again, there is nothing more to hide.
  auto front = workspace_->frontmost();
  ASSERT_TRUE(front);
  EXPECT_NE(front->pid, terminal.pid());
  EXPECT_FALSE(workspace_->hide(terminal.pid()));
  EXPECT_TRUE(workspace_->quit(terminal.pid()));
  EXPECT_TRUE(terminal.wait_end());
}

TEST_F(Sway, AnXWaylandAppInFrontIsReadAndHiddenToo) {
  Child calculator = x_app({"galculator"});
  ASSERT_TRUE(wait_until([&] { return focused(calculator.pid()); }, 30s));
  auto v = tree();
  auto front = workspace_->frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->bundle, "galculator");
  EXPECT_EQ(front->pid, calculator.pid());
  EXPECT_TRUE(workspace_->hide(calculator.pid()));
  EXPECT_TRUE(wait_until([&] {
    auto view = view_of(calculator.pid());
    return view && view->second;
  }));
}

TEST_F(Sway, IdleTimeComesFromTheCompositor) {
  // No input device at all: the time since the start is idle time, and it grows.
  wayland::Idle idle(compositor_);
  ASSERT_TRUE(wait_until([&] { return idle.seconds().value_or(0) > 1.5; }));
  double first = *idle.seconds();
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(*idle.seconds(), first);
  // The pointer moves (sway's own seat command, as a device would): the user is back.
  ASSERT_TRUE(swaymsg({"seat", "seat0", "cursor", "move", "10", "10"}));
  EXPECT_TRUE(wait_until([&] { return idle.seconds().value_or(99) < 1.0; }));
}

TEST_F(Sway, LaunchHiddenStartsTheAppOutOfSight) {
  // The app is this sway's client, as the program's own children are in the session.
  ::setenv("WAYLAND_DISPLAY", display_.c_str(), 1);
  ::setenv("GDK_BACKEND", "wayland", 1);
  std::optional<std::string> old_runtime;
  if (const char* d = std::getenv("XDG_RUNTIME_DIR")) old_runtime = d;
  ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  std::optional<std::string> old_display;
  if (const char* d = std::getenv("DISPLAY")) old_display = d;
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(workspace_->launch_hidden("galculator"));
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("GDK_BACKEND");
  if (old_display) ::setenv("DISPLAY", old_display->c_str(), 1);
  if (old_runtime)
    ::setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  // Its window came up on this sway and went to the scratchpad; nothing of it is in front.
  pid_t pid = 0;
  ASSERT_TRUE(wait_until([&] {
    std::vector<std::pair<json::Value, bool>> all;
    views(tree(), false, all);
    for (const auto& [v, scratch] : all)
      if (v.value("app_id", "") == "galculator" && scratch) pid = v.value("pid", 0);
    return pid > 0;
  }));
  auto front = workspace_->frontmost();
  ASSERT_TRUE(front);
  EXPECT_NE(front->pid, pid);
  EXPECT_TRUE(workspace_->quit(pid));
  EXPECT_TRUE(wait_until([&] { return !view_of(pid); }));
}

// An X11 client writes its window's _NET_WM_PID itself: a child's script can make a blocked
// app's window name this very program (essential) or a stranger's process. The process that
// counts is the one the X server has the window from.
TEST_F(Sway, AnXWaylandWindowIsTheProcesssThatMadeItWhateverItClaims) {
  Child calculator = x_app({"galculator"});
  ASSERT_TRUE(wait_until([&] { return focused(calculator.pid()); }, 30s));
  // Its X window, as sway's own client tells it.
  std::int64_t window = 0;
  std::vector<std::pair<json::Value, bool>> all;
  views(tree(), false, all);
  for (const auto& [v, scratch] : all)
    if (v.value("pid", 0) == calculator.pid()) window = v.value("window", std::int64_t{0});
  ASSERT_GT(window, 0);
  Child stranger({"sleep", "60"});
  const std::string x = x_display();
  for (pid_t claim : {::getpid(), stranger.pid()}) {
    SCOPED_TRACE("claimed " + std::to_string(claim));
    // Claimed while the window is taken down and shown again, when a window manager reads it.
    const std::string id = std::to_string(window);
    XServer::run_quiet({"env", "DISPLAY=" + x, "xdotool", "windowunmap", "--sync", id});
    XServer::run_quiet(
        {"xprop", "-display", x, "-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", std::to_string(claim)});
    EXPECT_NE(XServer::run_quiet({"xprop", "-display", x, "-id", id, "_NET_WM_PID"}).find(std::to_string(claim)),
              std::string::npos);
    XServer::run_quiet({"env", "DISPLAY=" + x, "xdotool", "windowmap", "--sync", id});
    ASSERT_TRUE(wait_until([&] { return focused(calculator.pid()); }));
    auto front = workspace_->frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, calculator.pid());
    EXPECT_EQ(front->bundle, "galculator");
  }
  // The real process is found among the running apps and hidden; the claimed one is not.
  auto running = workspace_->running("galculator");
  EXPECT_NE(std::find(running.begin(), running.end(), calculator.pid()), running.end());
  EXPECT_FALSE(workspace_->hide(stranger.pid()));
  EXPECT_TRUE(workspace_->hide(calculator.pid()));
  EXPECT_TRUE(wait_until([&] {
    auto view = view_of(calculator.pid());
    return view && view->second;
  }));
}

// Where the X server cannot tell whose an XWayland window is (no X display known), the window
// goes by what it claims to be, with no process: never the claimed process's app.
TEST_F(Sway, AnXWaylandWindowNoServerVouchesForHasNoProcess) {
  wayland::Session s;
  s.wayland = true;
  s.display = display_;
  s.sway_socket = ipc_;
  s.desktop = "sway";
  wayland::Workspace workspace(std::make_shared<wayland::Compositor>(s));
  Child calculator = x_app({"galculator"});
  ASSERT_TRUE(wait_until([&] { return focused(calculator.pid()); }, 30s));
  auto front = workspace.frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, 0);
  // Its class names an installed app: the window counts under a name of its own, which a
  // family can still limit, never as that app or as anything essential.
  EXPECT_NE(front->bundle.find("Galculator"), std::string::npos) << front->bundle;
  EXPECT_NE(front->bundle, "galculator");
  EXPECT_FALSE(wexa_core::os::essential(front->bundle));
  EXPECT_FALSE(workspace.hide(calculator.pid()));
}

// Other wlroots compositors tell no process: the window list's application id is matched to
// the installed app, and its program to the session's processes.
TEST_F(Sway, WithoutSwaysTreeTheWindowListNamesTheAppInFront) {
  wayland::Session s;
  s.wayland = true;
  s.display = display_;
  s.desktop = "wlroots";
  auto compositor = std::make_shared<wayland::Compositor>(s);
  wayland::Workspace workspace(compositor);
  EXPECT_EQ(workspace.frontmost(), (wexa_core::os::Frontmost{"", "", 0}));
  Child calculator = wayland_app({"galculator"});
  ASSERT_TRUE(wait_until([&] { return focused(calculator.pid()); }, 30s));
  std::optional<wexa_core::os::Frontmost> front;
  ASSERT_TRUE(wait_until([&] {
    front = workspace.frontmost();
    return front && front->bundle == "galculator";
  }));
  EXPECT_EQ(front->label, "Galculator");
  // A galculator of this user: the newest, which is ours unless a test beside this one
  // started another since.
  ASSERT_GT(front->pid, 0);
  EXPECT_EQ(proc::exe(front->pid), "/usr/bin/galculator");

  // sway has no minimised state: it takes the request and leaves the window where it is.
  if (front->pid == calculator.pid()) {
    EXPECT_TRUE(workspace.hide(calculator.pid()));
    ASSERT_TRUE(compositor->connection()->sync());
    std::this_thread::sleep_for(200ms);
    auto v = view_of(calculator.pid());
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->first);
    EXPECT_FALSE(v->second);
  }
}

// A window whose application id names no installed app and no process goes by that id; one
// that names an essential app or another installed app never takes that app's id.
TEST_F(Sway, AnApplicationIdNeverMakesAWindowEssentialOrAnotherApp) {
  wayland::Session s;
  s.wayland = true;
  s.display = display_;
  auto compositor = std::make_shared<wayland::Compositor>(s);
  wayland::Workspace workspace(compositor);
  struct Case {
    std::string app_id;
    std::string bundle;
  } cases[] = {
      {"org.example.Nothing", "org.example.Nothing"},
      {"tarnilo.app.wexa", "wayland:tarnilo.app.wexa"},
      {"gcr-viewer", "wayland:gcr-viewer"},
  };
  for (const auto& c : cases) {
    // foot names its window as told, and its own program is not galculator nor gcr-viewer.
    Child terminal = wayland_app({"foot", "--app-id=" + c.app_id, "sleep", "60"});
    ASSERT_TRUE(wait_until([&] { return focused(terminal.pid()); }, 30s));
    std::optional<wexa_core::os::Frontmost> front;
    EXPECT_TRUE(wait_until([&] {
      front = workspace.frontmost();
      return front && front->bundle == c.bundle;
    })) << c.app_id
        << ": " << (front ? front->bundle + "/" + front->label + "/" + std::to_string(front->pid) : "none");
    EXPECT_EQ(front->pid, 0) << c.app_id;
  }
}

}  // namespace
}  // namespace wexa_platform
