// The desktop on a Wayland session. The compositor, not the X server, knows which window is
// in front; each compositor family tells it its own way:
//  - sway: its IPC tree names the focused window (a Wayland client's or an XWayland one's)
//    with its process; hiding moves the window to the scratchpad (sway has no minimised state);
//  - other wlroots compositors: the foreign-toplevel list names the activated window's
//    application id, which is matched to an installed entry and that entry's program among
//    the session's processes; hiding asks the compositor to minimise it;
//  - KWin (KDE Plasma): a script KWin runs tells the window in front with its process; hiding
//    has KWin minimise the process's windows (kwin.hpp);
//  - any other compositor: the app in front cannot be read, and unreadable() says so.
// Input idle time comes from the compositor's idle notification (ext-idle-notify, or KDE's).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/os/system.hpp"
#include "platform/linux/os/desktop.hpp"
#include "platform/linux/os/kwin.hpp"
#include "platform/linux/os/programs.hpp"
#include "platform/linux/os/sway_ipc.hpp"
#include "platform/linux/os/wayland.hpp"
#include "platform/linux/os/wayland_session.hpp"
#include "platform/linux/os/x11.hpp"

namespace wexa_platform::wayland {

// The compositor of the session, connected to on first use and again after it went away.
class Compositor {
 public:
  // kwin_bus: the D-Bus address KWin is asked on, on a KDE desktop (empty: the session's bus).
  explicit Compositor(Session session, std::string kwin_bus = {});
  // The connection, or none when there is no compositor to talk to now. Holds the returned
  // pointer only as long as the caller keeps it.
  std::shared_ptr<Connection> connection();
  const sway::Ipc* sway() const { return session_.sway_socket.empty() ? nullptr : &ipc_; }
  const Session& session() const { return session_; }
  // KWin's scripting, on a KDE desktop.
  kwin::Scripting* kwin() const { return kwin_.get(); }
  // XWayland's X server, when the session has one: the server, not the window, tells which
  // process an XWayland window belongs to.
  const std::shared_ptr<x11::Display>& xwayland() const { return xwayland_; }

 private:
  Session session_;
  sway::Ipc ipc_;
  std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
  std::chrono::steady_clock::time_point tried_{};
  std::unique_ptr<kwin::Scripting> kwin_;
  std::shared_ptr<x11::Display> xwayland_;
};

class Workspace final : public wexa_core::os::Workspace {
 public:
  explicit Workspace(std::shared_ptr<Compositor> compositor) : c_(std::move(compositor)) {}

  std::optional<wexa_core::os::Frontmost> frontmost() override;
  std::vector<std::int32_t> running(std::string_view id) override;
  bool quit(std::int32_t pid) override;
  bool hide(std::int32_t pid) override;
  bool launch_hidden(std::string_view id) override;
  std::span<const std::string_view> test_apps() const override;
  std::string unreadable() override;

  // The installed entry of a process and what its window claims.
  std::optional<desktop::Entry> entry_of(pid_t pid, const desktop::Claims& claims);
  std::optional<desktop::Entry> entry_of(pid_t pid, const desktop::Process& process, const desktop::Claims& claims);

 private:
  std::optional<wexa_core::os::Frontmost> sway_front(const sway::Ipc& ipc);
  // The last answer on sway while the window list says the same window is still activated
  // and its process runs the same program: the tick then costs sway nothing.
  std::optional<wexa_core::os::Frontmost> sway_front_kept(std::uint64_t toplevel);
  std::optional<wexa_core::os::Frontmost> toplevel_front(Connection& connection);
  std::optional<wexa_core::os::Frontmost> kwin_front(kwin::Scripting& kwin);
  // The app in front, given its process (0 when unknown) and what its window claims.
  wexa_core::os::Frontmost read_front(pid_t pid, const desktop::Claims& claims, const std::string& app_id);
  // The session's process that runs the app this application id names, newest first; 0 for
  // none.
  pid_t process_of(const std::string& app_id);
  // The process of a sway view: a Wayland client's as sway tells it, an XWayland window's as
  // xwayland_pid finds it.
  pid_t pid_of(const sway::View& v);
  // The process of an XWayland window as the X server knows its client. The compositor's pid
  // for it (claimed) is the window's _NET_WM_PID, which the client wrote itself and which may
  // name any process: where the two differ, the server's holds and the difference is logged
  // once per window. 0 when the server cannot tell: the window then goes by what it claims
  // to be, with no process.
  pid_t xwayland_pid(std::uint32_t window, pid_t claimed);
  void remember(pid_t pid);
  bool known(pid_t pid, std::uint64_t start_time);

  std::shared_ptr<Compositor> c_;
  desktop::Index index_;
  programs::Programs programs_;
  programs::Seen seen_;

  // The last answer of frontmost and what it was read from: it stands while the same window
  // of the same process runs the same program with the same arguments and the entries were
  // not read again, so the tick reads a process's facts once per app in front.
  struct FrontKey {
    std::uint64_t window = 0;
    std::uint64_t toplevel = 0;  // the same window in the window list, on sway
    std::string app_id;
    pid_t pid = 0;
    std::uint64_t start_time = 0;
    std::optional<std::string> exe;
    std::vector<std::string> args;
    std::uint64_t entries = 0;
    bool operator==(const FrontKey&) const = default;
  };
  std::mutex front_mutex_;
  std::optional<std::pair<FrontKey, wexa_core::os::Frontmost>> front_;
  // Windows of the foreign-toplevel list by the process they were matched to, for hide.
  std::map<pid_t, std::uint64_t> windows_of_;
  // XWayland windows seen in front on KWin by the process the X server has them from, for hide.
  std::map<pid_t, std::set<std::uint32_t>> x_windows_of_;
  // XWayland windows whose claimed process was found false, with the claim (logged once).
  std::mutex false_mutex_;
  std::map<std::uint32_t, pid_t> false_claims_;
};

class Idle final : public wexa_core::os::Idle {
 public:
  explicit Idle(std::shared_ptr<Compositor> compositor) : c_(std::move(compositor)) {}
  std::optional<double> seconds() override;

 private:
  std::shared_ptr<Compositor> c_;
};

}  // namespace wexa_platform::wayland
