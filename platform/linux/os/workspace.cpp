#include "platform/linux/os/workspace.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/os/proc.hpp"
#include "platform/linux/os/programs.hpp"

namespace wexa_platform {
namespace {

using programs::alive;
using wexa_core::os::AppFacts;
using wexa_core::os::Frontmost;

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int fd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

// Iconifies the windows of a freshly launched process as they appear, for up to 10 s, so the
// application starts in the background.
void keep_hidden(pid_t pid) {
  std::thread([pid] {
    x11::Display x;
    std::set<x11::Window> done;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && alive(pid)) {
      for (auto w : x.clients()) {
        if (!done.contains(w) && x.pid(w) == pid && x.iconify(w)) done.insert(w);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }).detach();
}

}  // namespace

std::optional<desktop::Entry> Workspace::entry_of(pid_t pid, std::optional<x11::Window> window) {
  bool unknown = false;
  return entry_of(pid, programs_.of(pid, unknown), window);
}

std::optional<desktop::Entry> Workspace::entry_of(pid_t pid, const desktop::Process& process,
                                                  std::optional<x11::Window> window,
                                                  std::optional<desktop::Entry>* claim) {
  desktop::Claims claims;
  programs::launch_record(pid, claims);
  if (window && *window != x11::NO_WINDOW) {
    claims.gtk_id = x_->gtk_application_id(*window);
    if (auto wc = x_->wm_class(*window)) {
      claims.wm_instance = wc->instance;
      claims.wm_class = wc->klass;
    }
  }
  auto found = index_.identify(process, claims, pid > 0 && pid == ::getpid());
  if (claim && !found && !process.exe.empty()) *claim = index_.claimed(claims);
  return found;
}

std::optional<x11::Window> Workspace::front_window() {
  auto reported = x_->active();
  auto focused = x_->focused_client(reported);
  std::lock_guard lock(misled_mutex_);
  // The window manager moves the focus and then writes which window is active; another
  // client may write that property as well. Where the two part, the focus is the truth;
  // a parting that lasts is someone's doing.
  if (!focused || !reported || *focused == *reported)
    parted_since_.reset();
  else if (!parted_since_)
    parted_since_ = std::chrono::steady_clock::now();
  return focused ? focused : reported;
}

bool Workspace::misled() {
  std::lock_guard lock(misled_mutex_);
  return parted_since_ && std::chrono::steady_clock::now() - *parted_since_ >= MISLED_AFTER;
}

std::optional<Frontmost> Workspace::frontmost() {
  auto window = front_window();
  if (!window) return std::nullopt;
  // Nothing has the focus: a reading, with nothing in front to count or block.
  if (*window == x11::NO_WINDOW) return Frontmost{"", "", 0};
  FrontKey key;
  key.window = *window;
  key.pid = x_->pid(*window).value_or(0);
  std::optional<proc::Stat> st;
  if (key.pid > 0) {
    st = proc::stat(key.pid);
    key.start_time = st ? st->start_time : 0;
    key.exe = proc::exe(key.pid);
    // A program that exec()s another keeps its id and start time, not its program or
    // arguments.
    key.args = proc::cmdline(key.pid);
  }
  key.entries = index_.generation();
  std::optional<Frontmost> front;
  {
    std::lock_guard lock(front_mutex_);
    if (front_ && front_->first == key) front = front_->second;
  }
  if (!front) {
    front = read_front(key.window, key.pid, key.exe);
    // A process that was read as it ended may have left only part of its facts.
    if (st) {
      std::lock_guard lock(front_mutex_);
      front_.emplace(std::move(key), front);
    }
  } else if (st) {
    remember(key.pid, st->start_time);
  }
  return front;
}

std::optional<Frontmost> Workspace::read_front(x11::Window window, pid_t pid, std::optional<std::string> exe) {
  // The desktop's own windows (background, panels) and the window manager are the
  // system's shell: never an application to block.
  if (x_->is_desktop_or_dock(window) || (pid > 0 && x_->wm_pid() == pid)) return Frontmost{"", "", pid};
  const auto self = static_cast<std::int32_t>(::getpid());
  AppFacts facts;
  facts.pid = pid;
  bool unknown_program = false;
  desktop::Process process = programs_.of(pid, unknown_program);
  if (pid > 0) facts.exe = process.exe.empty() ? std::move(exe) : process.exe;
  std::optional<desktop::Entry> claim;
  if (auto e = entry_of(pid, process, window, &claim)) {
    facts.bundle = e->id;
    facts.name = e->name;
  } else if (facts.exe && pid != self) {
    programs::name_unknown(facts, index_, unknown_program);
  }
  if (pid > 0) remember(pid);
  auto f = wexa_core::os::front(facts, self, wexa_core::os::LINUX_SYSTEM_PREFIXES);
  // A program of its own whose window names an installed app: the app it claims to be goes
  // with it, for the rules to hold it to.
  if (claim && facts.exe && pid != self && !f.bundle.empty()) {
    f.claimed = claim->id;
    f.claimed_label = claim->name.empty() ? claim->id : claim->name;
  }
  return f;
}

std::vector<std::int32_t> Workspace::running(std::string_view id) {
  std::set<pid_t> found;
  if (id.empty()) return {};
  const uid_t me = ::geteuid();
  for (pid_t pid : proc::all()) {
    auto st = proc::stat(pid);
    if (!st || st->uid != me || st->state == 'Z' || st->state == 'X') continue;
    auto e = entry_of(pid, std::nullopt);
    if (e && e->id == id) found.insert(pid);
  }
  for (auto w : x_->clients()) {
    auto pid = x_->pid(w);
    if (!pid || found.contains(*pid) || !alive(*pid)) continue;
    auto e = entry_of(*pid, w);
    if (e && e->id == id) found.insert(*pid);
  }
  std::vector<std::int32_t> pids(found.begin(), found.end());
  for (auto pid : pids) remember(pid);
  return pids;
}

void Workspace::remember(pid_t pid) { seen_.remember(pid); }

void Workspace::remember(pid_t pid, std::uint64_t start_time) { seen_.remember(pid, start_time); }

bool Workspace::known(pid_t pid, std::uint64_t start_time) {
  if (auto seen = seen_.matches(pid, start_time)) return *seen;
  // Never reported: an application only when it has a window on the desktop now.
  for (auto w : x_->clients()) {
    if (x_->pid(w) == pid) return true;
  }
  return false;
}

bool Workspace::quit(std::int32_t pid) {
  if (pid <= 1) return false;
  // The pidfd holds on to this very process: once the checks below pass, the signal cannot
  // reach another process that was given the same id in the meantime.
  int fd = pidfd_open(pid);
  if (fd < 0) return false;
  auto st = proc::stat(pid);
  bool ok = st && st->state != 'Z' && st->state != 'X' && known(pid, st->start_time);
  // The facts read from /proc belong to the pidfd's process only if it still lives now.
  ok = ok && pidfd_send_signal(fd, 0) == 0;
  ok = ok && pidfd_send_signal(fd, SIGTERM) == 0;
  ::close(fd);
  return ok;
}

bool Workspace::hide(std::int32_t pid) {
  if (pid <= 0) return false;
  bool any = false;
  for (auto w : x_->clients()) {
    if (x_->pid(w) == pid) any = x_->iconify(w) || any;
  }
  return any;
}

bool Workspace::launch_hidden(std::string_view id) {
  auto pid = desktop::launch(id);
  if (!pid) return false;
  if (*pid > 0) {
    remember(*pid);
    keep_hidden(*pid);
  }
  return true;
}

std::span<const std::string_view> Workspace::test_apps() const {
  // Only the candidates this session can start: a program outside PATH (xboard lives in
  // /usr/games, which a root or service PATH leaves out) would make the self-test fail on a
  // launch that never had a chance while another candidate would have done.
  thread_local std::vector<std::string_view> here;
  here.clear();
  for (std::string_view id : wexa_core::os::LINUX_TEST_APPS)
    if (desktop::launchable(id)) here.push_back(id);
  return here;
}

std::optional<double> Idle::seconds() {
  auto ms = x_->idle_ms();
  if (!ms) return std::nullopt;
  return *ms / 1000.0;
}

}  // namespace wexa_platform
