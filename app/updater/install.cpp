/*
 * Finds the installed bundle, checks an update archive and swaps the bundle it holds for the
 * installed one. running_executable and bundle_of give the folder to replace, and private_copy
 * turns a stream into a descriptor whose content is fixed. That descriptor goes to verify_archive
 * first and then to replace_bundle, which checks no signature itself and relies on this order.
 * Failures come back as short texts for the caller to show.
 */
#include "app/updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/updater/archive.hpp"
#include "app/updater/minisign.hpp"

namespace wexa_app::updater {

namespace fs = std::filesystem;

namespace {

using Unexpected = std::unexpected<std::string>;

std::string why(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Closes its descriptor on each return path. The negative result of a failed open is kept and not
// closed, so an open call can be wrapped directly and tested afterwards. Copying is deleted
// because two owners would close the same number twice.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A file's bytes mapped for reading.
struct Mapped {
  // MAP_FAILED, not null, stands for "nothing mapped", since that is what mmap returns on failure.
  void* at = MAP_FAILED;
  std::size_t size = 0;
  ~Mapped() {
    if (at != MAP_FAILED) ::munmap(at, size);
  }
  // The span points into the mapping and must not be used after this object is gone.
  std::span<const std::uint8_t> bytes() const {
    if (at == MAP_FAILED) return {};
    return {static_cast<const std::uint8_t*>(at), size};
  }
};

// Folders an earlier install left beside the bundle (stopped half-way).
std::string swap_prefix(const std::string& name) { return "." + name + ".swap-"; }

// Needs the folder lock held by replace_bundle: the prefix (".Wexa.app.swap-" for "Wexa.app") also
// matches the folder of an install in progress. Paths are collected first and deleted afterwards,
// so the folder does not change while it is being read. Errors are ignored, since a leftover does
// not stop the install.
void remove_leftovers(const fs::path& parent, const std::string& name) {
  std::error_code ec;
  std::vector<fs::path> old;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(swap_prefix(name))) old.push_back(it->path());
  for (const auto& p : old) fs::remove_all(p, ec);
}

}  // namespace

std::optional<fs::path> running_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<fs::path> bundle_of(const fs::path& exe) {
  fs::path p = exe;
  for (int i = 0; i < 3; ++i) {
    // The parent of "/" is "/" again, so the root must be refused here or the loop would stay on
    // it. For /opt/Wexa.app/Contents/Linux/wexa the three steps give .../Linux, .../Contents and
    // /opt/Wexa.app.
    if (!p.has_relative_path() || !p.has_parent_path()) return std::nullopt;
    p = p.parent_path();
  }
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "app") return std::nullopt;
  return p;
}

bool probe_writable(const fs::path& folder) {
  auto probe = folder / ".wexa-update-probe";
  // O_NOFOLLOW refuses a link under the probe's name, so O_TRUNC cannot empty the file it points
  // to. Without O_EXCL, a probe left by a stopped run does not count as failure.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return ::unlink(probe.c_str()) == 0;
}

std::expected<void, std::string> verify_archive(int fd, std::string_view public_key_file,
                                                std::string_view signature_file, std::string_view version,
                                                bool require_version) {
  auto key = minisign::parse_public_key(public_key_file);
  if (!key) return Unexpected(key.error());
  auto sig = minisign::parse_signature(signature_file);
  if (!sig) return Unexpected(sig.error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Unexpected(why("cannot read the archive"));
  // mmap refuses a length of zero, so an empty file gets its own error here. Ruling out negative
  // sizes also makes the unsigned cast below exact.
  if (st.st_size <= 0) return Unexpected("the archive is empty");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxArchive) return Unexpected("the archive is too large");
  Mapped m;
  m.size = static_cast<std::size_t>(st.st_size);
  m.at = ::mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (m.at == MAP_FAILED) return Unexpected(why("cannot read the archive"));
  if (auto ok = minisign::verify(*key, *sig, m.bytes()); !ok) return ok;
  // Comes after verify because the trusted comment proves nothing until its own signature has been
  // checked. The comparison is of exact text: "1.2.0+5" does not match "1.2.0", although compare()
  // ranks them as equal.
  if (require_version) {
    auto named = minisign::signed_version(sig->trusted_comment);
    if (!named) return Unexpected(named.error());
    if (*named != version)
      return Unexpected("the signature is for version " + *named + ", not " + std::string(version));
  }
  return {};
}

std::expected<void, std::string> replace_bundle(int archive_fd, const fs::path& bundle) {
  fs::path parent = bundle.parent_path();
  std::string name = bundle.filename().string();
  if (parent.empty() || name.empty()) return Unexpected("the bundle has no folder around it");
  // Carries the lock, and serves as the base for the openat and renameat2 calls, so these keep
  // working on the same folder even if its path is renamed meanwhile.
  Fd pfd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (pfd.fd < 0) return Unexpected(why("cannot open the bundle's folder"));
  // One install at a time per folder, across processes; the lock ends with the process.
  if (::flock(pfd.fd, LOCK_EX | LOCK_NB) != 0)
    return Unexpected(errno == EWOULDBLOCK ? "another install is running" : why("cannot lock the bundle's folder"));
  remove_leftovers(parent, name);

  // Made in the bundle's own parent folder because a rename cannot cross file systems. mkdtemp
  // replaces the X's in this string with a unique ending.
  std::string templ = (parent / (swap_prefix(name) + "XXXXXX")).string();
  if (!::mkdtemp(templ.data())) return Unexpected(why("cannot make a folder beside the bundle"));
  std::string staging = fs::path(templ).filename().string();
  auto discard = [&] {
    std::error_code ec;
    fs::remove_all(parent / staging, ec);
  };
  Fd sfd(::openat(pfd.fd, staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sfd.fd < 0) return discard(), Unexpected(why("cannot open the new bundle"));

  if (auto ok = extract(archive_fd, sfd.fd); !ok) return discard(), ok;
  struct stat st {};
  // Checked before the exchange, so an archive without a program leaves the installed bundle
  // untouched. The file must be a regular one that its owner may execute; a link fails S_ISREG
  // because it is not followed.
  if (::fstatat(sfd.fd, std::string(kExecutable).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & 0100) == 0)
    return discard(), Unexpected("the archive holds no program at " + std::string(kExecutable));
  // mkdtemp creates the folder with mode 0700, which would keep other users from starting the
  // program.
  if (::fchmod(sfd.fd, 0755) != 0 || ::fsync(sfd.fd) != 0)
    return discard(), Unexpected(why("cannot finish the new bundle"));

  // The exchange needs both names to exist. Afterwards the staging name refers to the old bundle,
  // which is why the same discard() then removes that one.
  if (::renameat2(pfd.fd, staging.c_str(), pfd.fd, name.c_str(), RENAME_EXCHANGE) != 0)
    return discard(), Unexpected(why("cannot put the new bundle in place"));
  ::fsync(pfd.fd);
  discard();  // now the old bundle; a leftover goes with the next install
  return {};
}

// On success the caller owns the returned descriptor; the error paths after its creation close it.
std::expected<int, std::string> private_copy(int in) {
  int fd = ::memfd_create("wexa-update", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return Unexpected(why("cannot keep the archive"));
  std::vector<char> buf(1 << 16);
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ::close(fd), Unexpected(why("cannot read the archive"));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > kMaxArchive) return ::close(fd), Unexpected("the archive is too large");
    // write may take fewer bytes than asked: if 4096 of 65536 are taken, the next round starts at
    // offset 4096. A result of zero counts as failure, or the loop might never end.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return ::close(fd), Unexpected(why("cannot keep the archive"));
      off += w;
    }
  }
  // Seals come last because F_SEAL_WRITE would refuse the writes above. F_SEAL_SEAL then fixes the
  // set of seals itself. They can be added only because the file was created with
  // MFD_ALLOW_SEALING.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
    return ::close(fd), Unexpected(why("cannot seal the archive"));
  return fd;
}

}  // namespace wexa_app::updater
