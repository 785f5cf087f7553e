#include "platform/linux/os/wayland_workspace.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "platform/linux/os/proc.hpp"
#include "platform/linux/os/programs.hpp"

namespace wexa_platform::wayland {
namespace {

using programs::alive;
using wexa_core::os::AppFacts;
using wexa_core::os::Frontmost;

// A compositor that is not there yet (the program started before it) is looked for again
// after this long, not on every call.
constexpr auto RETRY = std::chrono::seconds(5);

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether an application id (a Wayland app_id, an X11 window class) names this entry: its
// desktop id, the last part of a reverse-domain id, its window class or its program's name.
bool names(const desktop::Entry& e, std::string_view app_id) {
  if (app_id.empty()) return false;
  std::string_view id = e.id;
  std::string_view last = id.substr(id.rfind('.') == std::string_view::npos ? 0 : id.rfind('.') + 1);
  std::string_view program = std::string_view(e.exe).substr(e.exe.rfind('/') + 1);
  return same_text(id, app_id) || same_text(last, app_id) || (!e.wm_class.empty() && same_text(e.wm_class, app_id)) ||
         (!program.empty() && same_text(program, app_id));
}

// The process of a view, for the X server's answer unlogged (see Workspace::xwayland_pid).
pid_t view_pid(x11::Display* xwayland, const sway::View& v) {
  if (!v.xwayland) return v.pid;
  if (!xwayland || !v.x_window) return 0;
  return xwayland->owner(v.x_window).value_or(0);
}

desktop::Claims claims_of(const sway::View& v) {
  desktop::Claims c;
  if (!v.app_id.empty()) c.gtk_id = v.app_id;
  if (!v.x_class.empty()) c.wm_class = v.x_class;
  if (!v.x_instance.empty()) c.wm_instance = v.x_instance;
  return c;
}

// A name of the compositor for the reason shown: printable ASCII, short.
std::string desktop_name(std::string_view desktop) {
  std::string out;
  for (char ch : desktop) {
    if (out.size() >= 40) break;
    if (ch >= 0x20 && ch < 0x7f) out += ch;
  }
  return out.empty() ? std::string("an unknown compositor") : out;
}

}  // namespace

Compositor::Compositor(Session session, std::string kwin_bus)
    : session_(std::move(session)), ipc_(session_.sway_socket) {
  if (session_.sway_socket.empty() && kwin::names_kde(session_.desktop))
    kwin_ = std::make_unique<kwin::Scripting>(std::move(kwin_bus));
  if (!session_.x_display.empty()) xwayland_ = std::make_shared<x11::Display>(session_.x_display);
}

std::shared_ptr<Connection> Compositor::connection() {
  std::lock_guard lock(mutex_);
  if (connection_ && connection_->alive()) return connection_;
  auto now = std::chrono::steady_clock::now();
  if (connection_ || tried_ == std::chrono::steady_clock::time_point{} || now - tried_ >= RETRY) {
    tried_ = now;
    connection_ = Connection::open(session_.display);
    if (connection_)
      std::fprintf(stderr, "wexa: Wayland compositor at %s: windows %s, idle time %s\n", session_.display.c_str(),
                   connection_->lists_toplevels() ? "listed" : "not listed",
                   connection_->tells_idle() ? "told" : "not told");
  }
  return connection_;
}

std::optional<desktop::Entry> Workspace::entry_of(pid_t pid, const desktop::Claims& given) {
  bool unknown = false;
  return entry_of(pid, programs_.of(pid, unknown), given);
}

std::optional<desktop::Entry> Workspace::entry_of(pid_t pid, const desktop::Process& process,
                                                  const desktop::Claims& given) {
  desktop::Claims claims = given;
  programs::launch_record(pid, claims);
  return index_.identify(process, claims, pid > 0 && pid == ::getpid());
}

Frontmost Workspace::read_front(pid_t pid, const desktop::Claims& claims, const std::string& app_id) {
  const auto self = static_cast<std::int32_t>(::getpid());
  AppFacts facts;
  facts.pid = pid;
  if (pid > 0) {
    // The program the process runs, the ELF loader seen through, as on X11.
    bool unknown = false;
    desktop::Process process = programs_.of(pid, unknown);
    facts.exe = process.exe.empty() ? proc::exe(pid) : std::optional<std::string>(process.exe);
    if (auto e = entry_of(pid, process, claims)) {
      facts.bundle = e->id;
      facts.name = e->name;
    } else if (facts.exe && pid != self) {
      programs::name_unknown(facts, index_, unknown);
    }
    remember(pid);
  } else {
    // No process runs the app the window names: the window goes by its application id, which
    // may add a restriction but never takes an essential id or another installed app's.
    std::string id = app_id;
    if (!id.empty() && (wexa_core::os::essential(id) || index_.taken(id))) {
      facts.name = id;
      id = "wayland:" + id;
    }
    facts.bundle = id;
  }
  return wexa_core::os::front(facts, self, wexa_core::os::LINUX_SYSTEM_PREFIXES);
}

std::optional<Frontmost> Workspace::frontmost() {
  if (kwin::Scripting* kwin = c_->kwin()) return kwin_front(*kwin);
  if (const sway::Ipc* ipc = c_->sway()) {
    if (auto front = sway_front(*ipc)) return front;
  }
  auto connection = c_->connection();
  if (connection && connection->lists_toplevels()) return toplevel_front(*connection);
  return std::nullopt;
}

std::optional<Frontmost> Workspace::sway_front_kept(std::uint64_t toplevel) {
  FrontKey key;
  {
    std::lock_guard lock(front_mutex_);
    if (!front_ || front_->first.toplevel != toplevel) return std::nullopt;
    key = front_->first;
  }
  auto st = proc::stat(key.pid);
  if (!st || st->start_time != key.start_time || proc::exe(key.pid) != key.exe || proc::cmdline(key.pid) != key.args ||
      index_.generation() != key.entries)
    return std::nullopt;
  std::lock_guard lock(front_mutex_);
  if (!front_ || !(front_->first == key)) return std::nullopt;
  seen_.remember(key.pid, st->start_time);
  return front_->second;
}

std::optional<Frontmost> Workspace::sway_front(const sway::Ipc& ipc) {
  // The window list tells, without asking sway, whether the activated window changed.
  std::optional<Toplevel> active;
  if (auto connection = c_->connection(); connection && connection->lists_toplevels()) {
    for (auto& t : connection->toplevels())
      if (t.activated) active = std::move(t);
  }
  if (active) {
    if (auto kept = sway_front_kept(active->key)) return kept;
  }
  auto tree = ipc.tree();
  if (!tree) return std::nullopt;
  const sway::View* view = tree->focused();
  // An empty workspace has the focus: a reading, with nothing in front.
  if (!view) return Frontmost{"", "", 0};
  FrontKey key;
  key.window = static_cast<std::uint64_t>(view->id);
  // The window list's window is the tree's only when both name it alike: the two are told
  // apart, and one may lag behind the other for a moment.
  const std::string& view_id = view->app_id.empty() ? view->x_class : view->app_id;
  if (active && active->app_id == view_id && active->title == view->title) key.toplevel = active->key;
  key.app_id = view->app_id.empty() ? view->x_class : view->app_id;
  key.pid = pid_of(*view);
  auto st = key.pid > 0 ? proc::stat(key.pid) : std::nullopt;
  key.start_time = st ? st->start_time : 0;
  if (key.pid > 0) {
    key.exe = proc::exe(key.pid);
    key.args = proc::cmdline(key.pid);
  }
  key.entries = index_.generation();
  {
    std::lock_guard lock(front_mutex_);
    if (front_ && front_->first == key) {
      auto front = front_->second;
      if (st) {
        seen_.remember(key.pid, st->start_time);
      }
      return front;
    }
  }
  Frontmost front = read_front(key.pid, claims_of(*view), key.app_id);
  if (st) {
    std::lock_guard lock(front_mutex_);
    front_.emplace(std::move(key), front);
  }
  return front;
}

std::optional<Frontmost> Workspace::toplevel_front(Connection& connection) {
  auto windows = connection.toplevels();
  auto active = std::find_if(windows.begin(), windows.end(), [](const Toplevel& t) { return t.activated; });
  if (active == windows.end()) return Frontmost{"", "", 0};
  FrontKey key;
  key.window = active->key;
  key.app_id = active->app_id;
  key.entries = index_.generation();
  {
    // The process found for this window before stands while it lives.
    std::lock_guard lock(front_mutex_);
    if (front_ && front_->first.window == key.window && front_->first.app_id == key.app_id &&
        front_->first.entries == key.entries) {
      pid_t pid = front_->first.pid;
      auto st = pid > 0 ? proc::stat(pid) : std::nullopt;
      if (pid == 0 || (st && st->start_time == front_->first.start_time)) return front_->second;
    }
  }
  pid_t pid = process_of(active->app_id);
  desktop::Claims claims;
  claims.gtk_id = active->app_id;
  claims.wm_class = active->app_id;
  Frontmost front = read_front(pid, claims, active->app_id);
  if (pid > 0) {
    auto st = proc::stat(pid);
    key.pid = pid;
    key.start_time = st ? st->start_time : 0;
  }
  std::lock_guard lock(front_mutex_);
  front_.emplace(std::move(key), front);
  if (pid > 0) windows_of_[pid] = active->key;
  return front;
}

std::optional<Frontmost> Workspace::kwin_front(kwin::Scripting& kwin) {
  auto active = kwin.active();
  if (!active) return std::nullopt;
  // No window has the focus: a reading, with nothing in front.
  if (active->pid <= 0 && active->resource_class.empty() && active->desktop_file.empty()) return Frontmost{"", "", 0};
  FrontKey key;
  key.window = active->report;
  key.app_id = active->desktop_file.empty() ? active->resource_class : active->desktop_file;
  key.pid = active->pid;
  if (active->x_window) {
    // The same report is the same window: the X server is asked once for it.
    std::optional<pid_t> known;
    {
      std::lock_guard lock(front_mutex_);
      if (front_ && front_->first.window == key.window) known = front_->first.pid;
    }
    key.pid = known ? *known : xwayland_pid(active->x_window, active->pid);
    if (!known && key.pid > 0) {
      std::lock_guard lock(front_mutex_);
      if (x_windows_of_.size() >= 256) x_windows_of_.clear();
      x_windows_of_[key.pid].insert(active->x_window);
    }
  }
  auto st = key.pid > 0 ? proc::stat(key.pid) : std::nullopt;
  key.start_time = st ? st->start_time : 0;
  key.exe = key.pid > 0 ? proc::exe(key.pid) : std::nullopt;
  if (key.pid > 0) key.args = proc::cmdline(key.pid);
  key.entries = index_.generation();
  {
    // The same report of the same process running the same program: the same answer.
    std::lock_guard lock(front_mutex_);
    if (front_ && front_->first == key) {
      if (st) {
        seen_.remember(key.pid, st->start_time);
      }
      return front_->second;
    }
  }
  desktop::Claims claims;
  if (!active->desktop_file.empty()) claims.gtk_id = active->desktop_file;
  if (!active->resource_class.empty()) claims.wm_class = active->resource_class;
  // A process that is gone by now (or was never told) leaves only what the window claims.
  pid_t pid = st ? key.pid : 0;
  Frontmost front = read_front(pid, claims, key.app_id);
  std::lock_guard lock(front_mutex_);
  front_.emplace(std::move(key), front);
  return front;
}

pid_t Workspace::xwayland_pid(std::uint32_t window, pid_t claimed) {
  const auto& x = c_->xwayland();
  pid_t owner = x && window ? x->owner(window).value_or(0) : 0;
  if (claimed > 0 && claimed != owner) {
    std::lock_guard lock(false_mutex_);
    auto it = false_claims_.find(window);
    if (it == false_claims_.end() || it->second != claimed) {
      if (false_claims_.size() >= 256) false_claims_.clear();
      false_claims_[window] = claimed;
      if (owner > 0)
        std::fprintf(stderr,
                     "wexa: XWayland window 0x%x claims to be process %d's, but the X server has it from "
                     "process %d: that one counts\n",
                     static_cast<unsigned>(window), static_cast<int>(claimed), static_cast<int>(owner));
      else
        std::fprintf(stderr,
                     "wexa: XWayland window 0x%x claims to be process %d's, and the X server cannot tell "
                     "whose it is: it counts by its class, with no process\n",
                     static_cast<unsigned>(window), static_cast<int>(claimed));
    }
  }
  return owner;
}

pid_t Workspace::pid_of(const sway::View& v) { return v.xwayland ? xwayland_pid(v.x_window, v.pid) : v.pid; }

pid_t Workspace::process_of(const std::string& app_id) {
  if (app_id.empty()) return 0;
  const uid_t me = ::geteuid();
  pid_t best = 0;
  std::uint64_t best_start = 0;
  for (pid_t pid : proc::all()) {
    auto st = proc::stat(pid);
    if (!st || st->uid != me || st->state == 'Z' || st->state == 'X') continue;
    // The app a process is comes from its program alone (a kernel thread has none): the
    // window's id only chooses which of the apps running is the one in front.
    if (!proc::exe(pid)) continue;
    auto e = entry_of(pid, {});
    if (!e || !names(*e, app_id)) continue;
    // The newest: the window that just took the front is most often the one just started.
    if (!best || st->start_time >= best_start) {
      best = pid;
      best_start = st->start_time;
    }
  }
  return best;
}

std::vector<std::int32_t> Workspace::running(std::string_view id) {
  std::set<pid_t> found;
  if (id.empty()) return {};
  const uid_t me = ::geteuid();
  for (pid_t pid : proc::all()) {
    auto st = proc::stat(pid);
    if (!st || st->uid != me || st->state == 'Z' || st->state == 'X') continue;
    auto e = entry_of(pid, {});
    if (e && e->id == id) found.insert(pid);
  }
  if (const sway::Ipc* ipc = c_->sway()) {
    if (auto tree = ipc->tree()) {
      for (const auto& v : tree->views) {
        pid_t pid = pid_of(v);
        if (pid <= 0 || found.contains(pid) || !alive(pid)) continue;
        auto e = entry_of(pid, claims_of(v));
        if (e && e->id == id) found.insert(pid);
      }
    }
  }
  std::vector<std::int32_t> pids(found.begin(), found.end());
  for (auto pid : pids) remember(pid);
  return pids;
}

void Workspace::remember(pid_t pid) { seen_.remember(pid); }

bool Workspace::known(pid_t pid, std::uint64_t start_time) {
  if (auto seen = seen_.matches(pid, start_time)) return *seen;
  // Never reported: an application only when it has a window on the desktop now.
  if (const sway::Ipc* ipc = c_->sway()) {
    if (auto tree = ipc->tree()) {
      for (const auto& v : tree->views)
        if (pid_of(v) == pid) return true;
    }
  }
  return false;
}

bool Workspace::quit(std::int32_t pid) {
  if (pid <= 1) return false;
  // The pidfd holds on to this very process, so the signal cannot reach another one that took
  // its id after the checks.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  auto st = proc::stat(pid);
  bool ok = st && st->state != 'Z' && st->state != 'X' && known(pid, st->start_time);
  ok = ok && ::syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) == 0;
  ok = ok && ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0;
  ::close(fd);
  return ok;
}

namespace {

// Moves the process's shown windows to sway's scratchpad; how many it moved.
int stow(const sway::Ipc& ipc, x11::Display* xwayland, pid_t pid) {
  auto tree = ipc.tree();
  if (!tree) return 0;
  int moved = 0;
  for (const auto& v : tree->views) {
    if (v.scratchpad || v.id <= 0 || view_pid(xwayland, v) != pid) continue;
    if (ipc.command("[con_id=" + std::to_string(v.id) + "] move scratchpad")) ++moved;
  }
  return moved;
}

}  // namespace

bool Workspace::hide(std::int32_t pid) {
  if (pid <= 0) return false;
  if (kwin::Scripting* kwin = c_->kwin()) {
    // Its XWayland windows whatever process they claim, as far as they were seen in front.
    std::vector<std::uint32_t> x_windows;
    {
      std::lock_guard lock(front_mutex_);
      if (auto it = x_windows_of_.find(pid); it != x_windows_of_.end())
        x_windows.assign(it->second.begin(), it->second.end());
    }
    return kwin->minimize(pid, x_windows).value_or(0) > 0;
  }
  if (const sway::Ipc* ipc = c_->sway()) {
    if (auto tree = ipc->tree()) return stow(*ipc, c_->xwayland().get(), pid) > 0;
  }
  auto connection = c_->connection();
  if (!connection || !connection->lists_toplevels()) return false;
  std::uint64_t window = 0;
  {
    std::lock_guard lock(front_mutex_);
    auto it = windows_of_.find(pid);
    if (it != windows_of_.end()) window = it->second;
  }
  return window && connection->minimize(window);
}

bool Workspace::launch_hidden(std::string_view id) {
  auto pid = desktop::launch(id);
  if (!pid) return false;
  if (*pid > 0) {
    remember(*pid);
    // KWin minimises the new process's windows as they come, for up to 10 s.
    if (kwin::Scripting* kwin = c_->kwin()) kwin->minimize_new(*pid, 10);
    // Stows the windows of the new process as they appear, for up to 10 s.
    if (const sway::Ipc* ipc = c_->sway()) {
      std::thread([ipc = *ipc, xwayland = c_->xwayland(), pid = *pid] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until && alive(pid)) {
          stow(ipc, xwayland.get(), pid);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }).detach();
    }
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
  if (kwin::Scripting* kwin = c_->kwin()) {
    if (kwin->trouble().empty()) return {};
    return "The frontmost app cannot be read on this desktop (Wayland, " + desktop_name(c_->session().desktop) + ").";
  }
  if (const sway::Ipc* ipc = c_->sway()) {
    if (ipc->tree()) return {};
  }
  auto connection = c_->connection();
  if (connection && connection->lists_toplevels()) return {};
  return "The frontmost app cannot be read on this desktop (Wayland, " + desktop_name(c_->session().desktop) + ").";
}

std::optional<double> Idle::seconds() {
  auto connection = c_->connection();
  if (!connection) return std::nullopt;
  return connection->idle_seconds();
}

}  // namespace wexa_platform::wayland
