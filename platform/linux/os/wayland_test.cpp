// The choice of the desktop source from the session's environment and sway's tree, without a
// compositor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wayland-server.h>

#include <map>
#include <thread>

#include "platform/linux/os/sway_ipc.hpp"
#include "platform/linux/os/wayland_session.hpp"
#include "platform/linux/os/wayland_workspace.hpp"
#include "tests/support/files.hpp"

namespace wexa_platform {
namespace {

wayland::Session session_of(std::map<std::string, std::string> env) {
  return wayland::session([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(WaylandSession, TheSessionTypeAndTheSocketChooseTheSource) {
  struct Case {
    std::map<std::string, std::string> env;
    bool wayland;
    std::string display;
  } cases[] = {
      // X11 sessions, with XWayland's or a nested compositor's socket or without.
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false, ""},
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-1"}}, false, ""},
      {{{"DISPLAY", ":0"}}, false, ""},
      {{}, false, ""},
      // Wayland sessions: XWayland's DISPLAY beside the socket does not make them X11.
      {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}}, true, "wayland-1"},
      {{{"XDG_SESSION_TYPE", "wayland"}}, true, "wayland-0"},
      // A compositor started from a text console (the login manager said "tty").
      {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, true, "wayland-1"},
      {{{"WAYLAND_DISPLAY", "/run/user/1000/wayland-2"}}, true, "/run/user/1000/wayland-2"},
      {{{"XDG_SESSION_TYPE", "tty"}}, false, ""},
  };
  for (const auto& c : cases) {
    auto s = session_of(c.env);
    std::string what;
    for (const auto& [k, v] : c.env) what += k + "=" + v + " ";
    EXPECT_EQ(s.wayland, c.wayland) << what;
    EXPECT_EQ(s.display, c.display) << what;
  }
  auto s = session_of({{"XDG_SESSION_TYPE", "wayland"},
                       {"WAYLAND_DISPLAY", "wayland-1"},
                       {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"},
                       {"XDG_CURRENT_DESKTOP", "sway"},
                       {"DISPLAY", ":1"}});
  EXPECT_EQ(s.sway_socket, "/run/user/1000/sway-ipc.sock");
  EXPECT_EQ(s.desktop, "sway");
  EXPECT_EQ(s.x_display, ":1");
}

// A tree as sway 1.7 writes it (trimmed): a native view focused on a workspace, an XWayland
// view floating beside it, a view on the scratchpad.
constexpr std::string_view TREE = R"({"id":1,"type":"root","name":"root","focused":false,"nodes":[
 {"id":2147483647,"type":"output","name":"__i3","nodes":[
  {"id":2147483646,"type":"workspace","name":"__i3_scratch","nodes":[],"floating_nodes":[
   {"id":9,"type":"floating_con","name":"hidden","pid":300,"app_id":"foot","focused":false,"nodes":[]}]}]},
 {"id":3,"type":"output","name":"HEADLESS-1","focused":false,"nodes":[
  {"id":4,"type":"workspace","name":"1","focused":false,"nodes":[
   {"id":5,"type":"con","name":"Galculator","pid":100,"app_id":"galculator","shell":"xdg_shell",
    "window":null,"focused":true,"nodes":[]}],
   "floating_nodes":[
   {"id":7,"type":"floating_con","name":"XBoard","pid":200,"app_id":null,"shell":"xwayland","window":4194307,
    "focused":false,
    "window_properties":{"class":"Xboard","instance":"xboard","title":"XBoard"},"nodes":[]}]}]}]})";

TEST(SwayTree, TheFocusedViewAndEveryViewWithItsProcess) {
  auto tree = sway::parse_tree(TREE);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->views.size(), 3u);
  const sway::View* f = tree->focused();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->id, 5);
  EXPECT_EQ(f->pid, 100);
  EXPECT_EQ(f->app_id, "galculator");
  EXPECT_FALSE(f->xwayland);
  EXPECT_EQ(f->x_window, 0u);
  EXPECT_FALSE(tree->focus_elsewhere);
  const auto& x = tree->views[2];
  EXPECT_EQ(x.pid, 200);
  EXPECT_EQ(x.app_id, "");
  EXPECT_EQ(x.x_class, "Xboard");
  EXPECT_EQ(x.x_instance, "xboard");
  EXPECT_TRUE(x.xwayland);
  EXPECT_EQ(x.x_window, 4194307u);
  EXPECT_FALSE(x.scratchpad);
  EXPECT_TRUE(tree->views[0].scratchpad);
  EXPECT_EQ(tree->views[0].pid, 300);
}

TEST(SwayTree, AnEmptyWorkspaceInFocusIsNoViewAndNonsenseIsNoTree) {
  auto tree = sway::parse_tree(
      R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace","name":"2","focused":true,"nodes":[]}]}]})");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->focused(), nullptr);
  EXPECT_TRUE(tree->focus_elsewhere);
  EXPECT_FALSE(sway::parse_tree("[1,2]"));
  EXPECT_FALSE(sway::parse_tree("{\"nodes\":"));
  // A process id that is no process id is no view.
  auto odd = sway::parse_tree(R"({"nodes":[{"pid":-4,"focused":true},{"pid":"12"},{"pid":1.5}]})");
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->views.empty());
}

// A compositor that offers no window list and no idle notification (as GNOME's and KDE's do
// not), on a socket in a folder of its own.
class BareCompositor {
 public:
  BareCompositor() {
    ::chmod(dir_.path().c_str(), 0700);
    display_ = wl_display_create();
    socket_ = (dir_.path() / "wayland-bare").string();
    // Given as a path, the socket goes where it says.
    if (wl_display_add_socket(display_, socket_.c_str()) != 0) throw std::runtime_error("no socket");
    loop_ = wl_display_get_event_loop(display_);
    thread_ = std::thread([this] {
      while (!stop_) {
        wl_event_loop_dispatch(loop_, 50);
        wl_display_flush_clients(display_);
      }
    });
  }
  ~BareCompositor() {
    stop_ = true;
    thread_.join();
    wl_display_destroy(display_);
  }
  const std::string& socket() const { return socket_; }

 private:
  wexa_test::TempDir dir_;
  wl_display* display_ = nullptr;
  wl_event_loop* loop_ = nullptr;
  std::string socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(WaylandWorkspace, ACompositorThatDoesNotTellTheFrontIsUnreadableAndSaysWhy) {
  BareCompositor bare;
  wayland::Session s;
  s.wayland = true;
  s.display = bare.socket();
  s.desktop = "GNOME";
  auto compositor = std::make_shared<wayland::Compositor>(s);
  wayland::Workspace workspace(compositor);
  wayland::Idle idle(compositor);
  // Connected, yet nothing to read: never "nothing in front".
  ASSERT_TRUE(compositor->connection());
  EXPECT_FALSE(compositor->connection()->lists_toplevels());
  EXPECT_EQ(workspace.frontmost(), std::nullopt);
  EXPECT_EQ(workspace.unreadable(), "The frontmost app cannot be read on this desktop (Wayland, GNOME).");
  EXPECT_EQ(idle.seconds(), std::nullopt);
  EXPECT_FALSE(workspace.hide(static_cast<std::int32_t>(::getpid())));
}

TEST(WaylandWorkspace, NoCompositorAtAllIsUnreadableToo) {
  wexa_test::TempDir dir;
  wayland::Session s;
  s.wayland = true;
  s.display = (dir.path() / "wayland-none").string();
  s.sway_socket = (dir.path() / "sway-ipc.sock").string();
  s.desktop = "sway\n\x01 and a very long name that goes on and on and on";
  wayland::Workspace workspace(std::make_shared<wayland::Compositor>(s));
  EXPECT_EQ(workspace.frontmost(), std::nullopt);
  // The desktop's name as the session gave it, printable and short.
  EXPECT_EQ(workspace.unreadable(),
            "The frontmost app cannot be read on this desktop (Wayland, sway and a very long name that goes on a).");
}

}  // namespace
}  // namespace wexa_platform
