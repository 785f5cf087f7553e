#include "platform/linux/login/watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace wexa_platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

FileWatch::FileWatch(std::function<Paths()> paths, std::function<void()> changed)
    : paths_(std::move(paths)), changed_(std::move(changed)) {
  fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!ok()) return;
  arm();
  thread_ = std::thread([this] { run(); });
}

FileWatch::~FileWatch() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (stop_ >= 0) ::close(stop_);
}

void FileWatch::arm() {
  Paths p = paths_();
  suffixes_ = p.suffixes;
  std::map<fs::path, Folder> wanted;
  // The folder itself when it is there, else the nearest one above, told which name leads on.
  auto want = [&](fs::path folder) -> Folder* {
    folder = folder.lexically_normal();
    if (!folder.is_absolute()) return nullptr;
    std::string next;
    while (!is_folder(folder)) {
      if (!folder.has_relative_path()) return nullptr;
      next = folder.filename().string();
      folder = folder.parent_path();
    }
    Folder& f = wanted[folder];
    if (!next.empty()) {
      f.below.insert(next);
      return nullptr;
    }
    return &f;
  };
  for (const auto& file : p.files) {
    if (Folder* f = want(file.parent_path())) f->names.insert(file.filename().string());
  }
  for (const auto& parent : p.parents) {
    if (Folder* f = want(parent)) f->parent = true;
  }
  std::map<int, Folder> armed;
  for (auto& [path, folder] : wanted) {
    int wd = ::inotify_add_watch(fd_, path.c_str(), MASK);
    if (wd < 0) continue;
    // Two paths of one folder (a link) share its descriptor.
    Folder& f = armed[wd];
    f.names.insert(folder.names.begin(), folder.names.end());
    f.below.insert(folder.below.begin(), folder.below.end());
    f.parent = f.parent || folder.parent;
  }
  for (const auto& [wd, folder] : folders_) {
    if (!armed.contains(wd)) ::inotify_rm_watch(fd_, wd);
  }
  folders_ = std::move(armed);
}

void FileWatch::run() {
  alignas(inotify_event) char buf[16384];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    bool fire = false, rearm = false;
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* at = buf; at < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          fire = rearm = true;
          continue;
        }
        auto it = folders_.find(ev->wd);
        if (it == folders_.end()) continue;  // a watch given up, or its last word
        const Folder& f = it->second;
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          fire = rearm = true;
          continue;
        }
        std::string name = ev->len ? std::string(ev->name) : std::string();
        if (f.names.contains(name)) fire = true;
        if (f.below.contains(name)) fire = rearm = true;
        if (f.parent && (ev->mask & IN_ISDIR)) {
          for (const auto& suffix : suffixes_) {
            if (name.ends_with(suffix)) fire = rearm = true;
          }
        }
      }
    }
    if (rearm) arm();
    if (fire) changed_();
  }
}

}  // namespace wexa_platform
