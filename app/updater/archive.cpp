#include "app/updater/archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace wexa_app::updater {

namespace {

constexpr std::size_t kMaxEntries = 100'000;
constexpr std::uint64_t kMaxBytes = 4ull << 30;  // written in all
constexpr int kMaxHops = 40;                     // links followed while resolving one target

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

using Unexpected = std::unexpected<std::string>;

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    out.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// An entry's path as its segments, "./", "." and empty segments dropped.
std::expected<std::vector<std::string>, std::string> segments(std::string_view path) {
  if (path.starts_with('/')) return Unexpected("absolute path \"" + std::string(path) + "\"");
  std::vector<std::string> out;
  for (auto& seg : split(path)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return Unexpected("path with \"..\": \"" + std::string(path) + "\"");
    out.push_back(std::move(seg));
  }
  return out;
}

// The folder at segs below root, made when missing (with create), never through a link.
std::expected<Fd, std::string> open_dir(int root, std::span<const std::string> segs, bool create) {
  Fd cur(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return Unexpected(std::string("cannot open the folder: ") + std::strerror(errno));
  for (const auto& seg : segs) {
    int fd = ::openat(cur.get(), seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(cur.get(), seg.c_str(), 0755) != 0 && errno != EEXIST)
        return Unexpected("cannot make folder \"" + seg + "\": " + std::strerror(errno));
      fd = ::openat(cur.get(), seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR)
        return Unexpected("path leads through a link or a file at \"" + seg + "\"");
      return Unexpected("cannot open folder \"" + seg + "\": " + std::strerror(errno));
    }
    cur = Fd(fd);
  }
  return cur;
}

std::string joined(std::span<const std::string> segs) {
  std::string out;
  for (const auto& s : segs) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

std::expected<void, std::string> write_file(archive* a, int parent, const std::string& name, bool executable,
                                            std::uint64_t& written) {
  Fd out(
      ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644));
  if (!out) return Unexpected("cannot write \"" + name + "\": " + std::strerror(errno));
  if (::fchmod(out.get(), executable ? 0755 : 0644) != 0)
    return Unexpected(std::string("cannot set a file's mode: ") + std::strerror(errno));
  const void* buf = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t end = 0;
  for (;;) {
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return Unexpected(std::string("the archive is damaged: ") + archive_error_string(a));
    written += size;
    if (written > kMaxBytes) return Unexpected("the archive unpacks to more than 4 GiB");
    const char* p = static_cast<const char*>(buf);
    std::size_t left = size;
    la_int64_t at = offset;
    while (left > 0) {
      ssize_t n = ::pwrite(out.get(), p, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Unexpected("cannot write \"" + name + "\": " + std::strerror(errno));
      p += n;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    end = std::max(end, offset + static_cast<la_int64_t>(size));
  }
  if (::ftruncate(out.get(), end) != 0 || ::fsync(out.get()) != 0)
    return Unexpected("cannot write \"" + name + "\": " + std::strerror(errno));
  return {};
}

// Checks every link of the tree against the whole tree and flushes every folder.
std::expected<void, std::string> settle(int root, int dir, const std::string& prefix) {
  Fd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = own ? ::fdopendir(::fcntl(own.get(), F_DUPFD_CLOEXEC, 0)) : nullptr;
  if (!d) return Unexpected(std::string("cannot read a folder: ") + std::strerror(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  for (const auto& n : names) {
    struct stat st {};
    if (::fstatat(own.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Unexpected(std::string("cannot read an entry: ") + std::strerror(errno));
    std::string path = prefix.empty() ? n : prefix + "/" + n;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(own.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return Unexpected(std::string("cannot open a folder: ") + std::strerror(errno));
      if (auto r = settle(root, sub.get(), path); !r) return r;
    } else if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t len = ::readlinkat(own.get(), n.c_str(), buf, sizeof buf);
      if (len < 0 || static_cast<std::size_t>(len) >= sizeof buf)
        return Unexpected("cannot read link \"" + path + "\"");
      if (!link_stays_inside(root, path, std::string_view(buf, static_cast<std::size_t>(len))))
        return Unexpected("link \"" + path + "\" leads out of the program's folder");
    }
  }
  if (::fsync(own.get()) != 0) return Unexpected(std::string("cannot flush a folder: ") + std::strerror(errno));
  return {};
}

std::expected<void, std::string> entry(archive* a, archive_entry* e, int dir_fd, std::uint64_t& written) {
  const char* raw = archive_entry_pathname(e);
  if (!raw) return Unexpected("an entry without a path");
  auto segs = segments(raw);
  if (!segs) return Unexpected(segs.error());
  const char* hard = archive_entry_hardlink(e);
  auto type = archive_entry_filetype(e);
  if (segs->empty()) {
    if (type == AE_IFDIR && !hard) return {};  // the top folder itself
    return Unexpected("an entry without a name");
  }
  std::string name = segs->back();
  auto parent = open_dir(dir_fd, std::span(*segs).first(segs->size() - 1), true);
  if (!parent) return Unexpected(parent.error());
  std::string path = joined(*segs);

  if (hard) {
    auto to = segments(hard);
    if (!to) return Unexpected("hard link \"" + path + "\": " + to.error());
    if (to->empty()) return Unexpected("hard link \"" + path + "\" without a target");
    auto to_parent = open_dir(dir_fd, std::span(*to).first(to->size() - 1), false);
    struct stat st {};
    if (!to_parent || ::fstatat(to_parent->get(), to->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      return Unexpected("hard link \"" + path + "\" does not lead to a file of the archive");
    if (::linkat(to_parent->get(), to->back().c_str(), parent->get(), name.c_str(), 0) != 0)
      return Unexpected("cannot make hard link \"" + path + "\": " + std::strerror(errno));
    return {};
  }
  switch (type) {
    case AE_IFDIR: {
      if (::mkdirat(parent->get(), name.c_str(), 0755) == 0) return {};
      struct stat st {};
      if (errno == EEXIST && ::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode))
        return {};
      return Unexpected("cannot make folder \"" + path + "\": " + std::strerror(errno));
    }
    case AE_IFREG:
      return write_file(a, parent->get(), name, (archive_entry_perm(e) & 0111) != 0, written);
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(e);
      if (!target || !*target) return Unexpected("link \"" + path + "\" without a target");
      if (!link_stays_inside(dir_fd, path, target))
        return Unexpected("link \"" + path + "\" leads out of the program's folder");
      if (::symlinkat(target, parent->get(), name.c_str()) != 0)
        return Unexpected("cannot make link \"" + path + "\": " + std::strerror(errno));
      return {};
    }
    default:
      return Unexpected("\"" + path + "\" is a device, pipe or socket");
  }
}

}  // namespace

bool link_stays_inside(int root_fd, std::string_view link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  auto link_segs = segments(link);
  if (!link_segs || link_segs->empty()) return false;
  std::vector<std::string> at(link_segs->begin(), link_segs->end() - 1);
  std::deque<std::string> todo;
  for (auto& s : split(target)) todo.push_back(std::move(s));
  int hops = 0;
  while (!todo.empty()) {
    std::string seg = std::move(todo.front());
    todo.pop_front();
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    struct stat st {};
    auto dir = open_dir(root_fd, at, false);
    if (dir && ::fstatat(dir->get(), seg.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      if (++hops > kMaxHops) return false;
      char buf[4096];
      ssize_t len = ::readlinkat(dir->get(), seg.c_str(), buf, sizeof buf);
      if (len <= 0 || static_cast<std::size_t>(len) >= sizeof buf || buf[0] == '/') return false;
      auto more = split(std::string_view(buf, static_cast<std::size_t>(len)));
      todo.insert(todo.begin(), more.begin(), more.end());
      continue;
    }
    at.push_back(std::move(seg));
  }
  return true;
}

std::expected<void, std::string> extract(int archive_fd, int dir_fd) {
  if (::lseek(archive_fd, 0, SEEK_SET) != 0)
    return Unexpected(std::string("cannot read the archive: ") + std::strerror(errno));
  struct Reader {
    archive* a = archive_read_new();
    ~Reader() {
      if (a) archive_read_free(a);
    }
  } r;
  if (!r.a) return Unexpected("cannot read the archive: out of memory");
  archive_read_support_format_tar(r.a);
  archive_read_support_filter_none(r.a);
  archive_read_support_filter_gzip(r.a);
  archive_read_support_filter_xz(r.a);
  archive_read_support_filter_zstd(r.a);
  if (archive_read_open_fd(r.a, archive_fd, 65536) != ARCHIVE_OK)
    return Unexpected(std::string("the archive is not readable: ") + archive_error_string(r.a));

  std::uint64_t written = 0;
  std::size_t count = 0;
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
    if (++count > kMaxEntries) return Unexpected("the archive has too many entries");
    if (auto ok = entry(r.a, e, dir_fd, written); !ok) return ok;
  }
  if (rc != ARCHIVE_EOF) {
    const char* why = archive_error_string(r.a);
    return Unexpected(std::string("the archive is damaged: ") + (why ? why : "unreadable entry"));
  }
  return settle(dir_fd, dir_fd, "");
}

}  // namespace wexa_app::updater
