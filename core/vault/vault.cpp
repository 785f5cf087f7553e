#include "core/vault/vault.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json/value.hpp"

namespace wexa_core::vault {
namespace {

Error system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Closes fd, keeping errno of the failure that made us give up.
void close_quietly(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// Forces the folder entry of a rename to the disk. Best effort: the new contents are in
// place already, so a failure here does not make the write a failure.
void sync_folder(const std::filesystem::path& folder) {
  const char* name = folder.empty() ? "." : folder.c_str();
  int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

// Waits for the exclusive lock on fd. Where the file system has no locks, goes on without.
void lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Whether fd is still the file named temp (the writer before us may have renamed it away).
bool still_named(int fd, const std::string& temp) {
  struct stat open_file {
  }, named{};
  if (::fstat(fd, &open_file) != 0 || ::stat(temp.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

Result<std::optional<std::string>> decoded(std::string bytes) {
  if (!json::is_valid_utf8(bytes)) return std::unexpected(Error("Invalid device vault encoding"));
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

Result<std::optional<std::string>> read(const std::filesystem::path& path, std::size_t cap) {
  // Without blocking: a FIFO opens at once (and is then refused) instead of waiting for a
  // writer that never comes.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>{};
    if (err == ELOOP) return std::unexpected(Error("a symbolic link"));
    if (err == ENXIO) return std::unexpected(Error("not a regular file (a socket)"));
    return std::unexpected(system_text(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(system_text(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(system_text(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "of an unknown kind";
    return std::unexpected(Error("not a regular file (") + kind + ")");
  }
  auto too_big = [&] { return std::unexpected(Error("larger than " + std::to_string(cap) + " bytes")); };
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    ::close(fd);
    return too_big();
  }
  // The size may grow while it is read: never more than the cap.
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(system_text(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > cap) {
      ::close(fd);
      return too_big();
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

namespace {

std::mutex damage_mu;
std::vector<Damage>& damage_met() {
  static auto* met = new std::vector<Damage>();  // lives until the process ends
  return *met;
}

// The UTC time of now as YYYYMMDDTHHMMSSZ: names sort as times do.
std::string stamp_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

Damage set_aside(const std::filesystem::path& path, std::string reason) {
  namespace fs = std::filesystem;
  Damage d{path, std::move(reason), std::nullopt, {}};
  const std::string prefix = path.filename().string() + ".bad-";
  const fs::path base = path.parent_path() / (prefix + stamp_now());
  // Never over one kept before in the same second (rename would replace it): after the last
  // of them, since older ones go first.
  auto taken = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
  };
  int next = taken(base) ? 2 : 0;
  for (int n = 2; n < 1000; ++n)
    if (taken(base.string() + "-" + std::to_string(n))) next = n + 1;
  const fs::path aside = next == 0 ? base : fs::path(base.string() + "-" + std::to_string(next));
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    d.kept_error = system_text(errno);
    std::lock_guard lock(damage_mu);
    damage_met().push_back(d);
    return d;
  }
  d.kept = aside;
  {
    std::lock_guard lock(damage_mu);
    damage_met().push_back(d);
  }
  // The newest few stay; names hold the time, so the name order is the time order.
  std::vector<fs::path> kept;
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) kept.push_back(it->path());
  }
  // By the time in the name, then by the number that tells apart those of one second.
  const std::size_t stamp_end = prefix.size() + 16;
  auto order = [&](const fs::path& p) {
    std::string name = p.filename().string();
    std::string stamp = name.substr(0, stamp_end);
    long n = name.size() > stamp_end + 1 ? std::strtol(name.c_str() + stamp_end + 1, nullptr, 10) : 1;
    return std::pair(std::move(stamp), n);
  };
  std::sort(kept.begin(), kept.end(), [&](const fs::path& a, const fs::path& b) { return order(a) < order(b); });
  while (kept.size() > KEPT_ASIDE) {
    fs::remove_all(kept.front(), ec);
    kept.erase(kept.begin());
  }
  return d;
}

std::vector<Damage> take_damage() {
  std::lock_guard lock(damage_mu);
  return std::exchange(damage_met(), {});
}

Result<void> write(const std::filesystem::path& path, std::string_view bytes) {
  // 1. The folder. The root folder and the empty path have none.
  if (path.empty() || !path.has_relative_path()) return std::unexpected(Error("No folder."));
  std::filesystem::path folder = path.parent_path();

  // 2. Create it and every missing folder above it (0777 less the creation mask).
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
  }

  // 3, 4. The temporary file beside the target: created 0600, or reused when left over.
  // Writers in other processes (browsers start a host process per message) share it, so
  // each takes it under an exclusive lock, and starts again when the file it locked was
  // renamed away meanwhile by the writer before.
  std::string temp = path.native() + ".new";
  int fd = -1;
  for (;;) {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(system_text(errno));
    lock(fd);
    if (still_named(fd, temp)) break;
    ::close(fd);
  }
  if (::ftruncate(fd, 0) != 0) {
    close_quietly(fd);
    return std::unexpected(system_text(errno));
  }

  // 5. All bytes, after partial writes and interruptions.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close_quietly(fd);
      return std::unexpected(system_text(errno));
    }
    if (n == 0) {
      ::close(fd);
      return std::unexpected(Error("failed to write whole buffer"));
    }
    done += static_cast<std::size_t>(n);
  }

  // 6. To permanent storage before the rename, so the rename never exposes missing data.
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    close_quietly(fd);
    return std::unexpected(system_text(errno));
  }

  // 7, 8. One rename replaces the target, while the lock still keeps other writers out of
  // the temporary file; closing releases it. The bytes are on the disk already, so a late
  // error from close changes nothing.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    close_quietly(fd);
    return std::unexpected(system_text(errno));
  }
  ::close(fd);

  // The folder entry too, so the new name survives a power loss.
  sync_folder(folder);
  return {};
}

Error keychain_error(std::int32_t status) { return "Keychain " + std::to_string(status); }

Result<std::optional<std::string>> Vault::load() const {
  if (const auto* file = std::get_if<File>(&where)) {
    auto bytes = read(file->path);
    if (!bytes || !*bytes) return bytes;
    return decoded(std::move(**bytes));
  }

  const auto& item = std::get<Keychain>(where);
  if (!item.keyring) return std::unexpected(keychain_error(status::not_available));
  Keyring::Copy got = item.keyring->copy(item.service, kAccount);
  std::int32_t code = got.status;
  if (code == status::ok && !got.data) code = status::param;
  if (code == status::not_found) return std::optional<std::string>{};
  if (code != status::ok) return std::unexpected(keychain_error(code));
  return decoded(std::move(*got.data));
}

Result<void> Vault::store(std::string_view text) const {
  if (const auto* file = std::get_if<File>(&where)) return write(file->path, text);

  const auto& item = std::get<Keychain>(where);
  if (!item.keyring) return std::unexpected(keychain_error(status::not_available));
  std::int32_t code = item.keyring->add(item.service, kAccount, text);
  if (code == status::duplicate) code = item.keyring->update(item.service, kAccount, text);
  if (code != status::ok) return std::unexpected(keychain_error(code));
  return {};
}

Result<void> Vault::create(std::string_view text) const {
  if (const auto* file = std::get_if<File>(&where)) return write(file->path, text);

  const auto& item = std::get<Keychain>(where);
  if (!item.keyring) return std::unexpected(keychain_error(status::not_available));
  std::int32_t code = item.keyring->add(item.service, kAccount, text);
  if (code != status::ok) return std::unexpected(keychain_error(code));
  return {};
}

}  // namespace wexa_core::vault
