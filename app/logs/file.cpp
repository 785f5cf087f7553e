#include "app/logs/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace wexa_app::logs {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

RotatingFile::RotatingFile(std::filesystem::path dir, std::uint64_t max_bytes, std::chrono::milliseconds reopen_every,
                           std::shared_ptr<wexa_core::time::Clock> clock)
    : dir_(std::move(dir)),
      max_bytes_(max_bytes),
      reopen_every_(reopen_every),
      clock_(clock ? std::move(clock) : wexa_core::time::system_clock()) {}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path RotatingFile::name(unsigned n) const {
  if (n == 0) return dir_ / "wexa.log";
  return dir_ / ("wexa.log." + std::to_string(n));
}

std::error_code RotatingFile::open() {
  last_try_ = clock_->uptime();
  int fd = ::open(name(0).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  struct stat st {};
  std::uint64_t size = 0;
  if (::fstat(fd, &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    // The log is the child's activity record: an older, wider file is narrowed on open.
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  size_ = size;
  return {};
}

void RotatingFile::rotate() {
  ::close(fd_);
  fd_ = -1;
  std::error_code ignored;
  std::filesystem::remove(name(keep_ - 1), ignored);
  for (unsigned n = keep_ - 1; n >= 1; --n) {
    std::filesystem::rename(name(n - 1), name(n), ignored);
  }
}

std::error_code RotatingFile::line(std::string_view text) {
  if (fd_ < 0) {
    // A reopen after a rotation (or a later retry) failed. Rotating again now would shift
    // the kept files once per line and delete the whole history within a few lines, so the
    // only thing tried is the open itself, not more than once per reopen_every.
    if (clock_->uptime() - last_try_ < reopen_every_) return {};
    if (open()) return {};
  } else if (size_ != 0 && size_ + text.size() + 1 > max_bytes_) {
    rotate();
    if (auto ec = open()) return ec;
  }
  std::string buf;
  buf.reserve(text.size() + 1);
  buf.append(text);
  buf.push_back('\n');
  // One write call per line: O_APPEND keeps concurrent writers (the crash path) from
  // interleaving inside a line.
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::write(fd_, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      size_ += done;
      return ec;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += buf.size();
  return {};
}

}  // namespace wexa_app::logs
