#include "core/vault/vault.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json/value.hpp"
#include "core/sys/sys.hpp"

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

Result<std::optional<std::string>> read(const std::filesystem::path& path) {
  auto bytes = sys::read_file(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::optional<std::string>{};
    return std::unexpected(system_text(bytes.error()));
  }
  return std::optional<std::string>(std::move(*bytes));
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
