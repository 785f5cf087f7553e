// Where every state file is replaced, and where the device secrets live.
//
// write() is the one routine through which the program replaces a file: the new bytes go to
// "<path>.new" beside the target, are forced to the disk, and then take the target's place
// through one rename, so a reader (or the next start after a crash) sees either the whole
// old file or the whole new one.
//
// A Vault holds one text (the device secrets) either as a generic-password item in the
// user's keychain or as a plain file. The keychain is reached through the Keyring seam; the
// Linux side (platform/linux/secret) speaks to the Secret Service, tests use FakeKeyring
// (core/vault/testing/fake_keyring.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wexa_core::vault {

// A failure: the error text (the system's description, or one of the texts below).
using Error = std::string;
template <class T>
using Result = std::expected<T, Error>;

// Replaces the file at path by bytes (steps in vault.cpp). After a failure the file keeps
// its previous contents; a leftover "<path>.new" may stay and is reused by the next write.
// Writes of one path from several threads or processes take turns on the temporary file
// (an exclusive lock on it), so the last to finish wins whole.
Result<void> write(const std::filesystem::path& path, std::string_view bytes);

// The most bytes a store file of the program may hold: above the largest agent.json (ten
// thousand app limits and as many schedules, every text at its longest: about 5.6 MB; the
// service's own largest rules are about 2.4 MB); read() refuses a larger one.
inline constexpr std::size_t STORE_CAP = std::size_t{8} << 20;

// The whole contents of a file: none when it does not exist, the system's text for any
// other failure (no permission, a folder at the path). Never throws, never waits and never
// follows a final symbolic link: a link, a FIFO or anything else that is not a regular file is
// refused ("a symbolic link", "not a regular file (a FIFO)"...), and so is a file of more than
// `cap` bytes ("larger than N bytes").
Result<std::optional<std::string>> read(const std::filesystem::path& path, std::size_t cap = STORE_CAP);

// A store file that could not be taken as it was: which, why, and the name it was kept under.
struct Damage {
  std::filesystem::path file;
  std::string reason;
  std::optional<std::filesystem::path> kept;  // none when it could not be moved aside
  std::string kept_error;                     // why, then
};

// How many damaged files of one name are kept aside; older ones are deleted.
inline constexpr std::size_t KEPT_ASIDE = 3;

// Moves the file at path (whatever it is: a link is moved, not followed) aside to
// "<name>.bad-<UTC time>" in its folder, so that the next write makes a new one, and deletes
// the oldest of those beyond KEPT_ASIDE.
Damage set_aside(const std::filesystem::path& path, std::string reason);

// The damage set_aside met in this process since the last call, oldest first (any thread):
// the agent logs it and tells the family.
std::vector<Damage> take_damage();

// The item statuses of the keychain seam, in the keychain's own numbering.
namespace status {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t param = -50;             // a malformed request or answer
inline constexpr std::int32_t duplicate = -25299;      // the item exists already
inline constexpr std::int32_t not_found = -25300;      // no such item
inline constexpr std::int32_t not_available = -25291;  // the keychain could not be used
inline constexpr std::int32_t locked = -25308;         // the item's keychain is locked
}  // namespace status

// The keychain seam: generic-password items addressed by (service, account). Implementations
// may be called from any thread.
class Keyring {
 public:
  struct Copy {
    std::int32_t status = status::ok;
    // The item's data; none when the answer held no data object (only meaningful with ok).
    std::optional<std::string> data;
  };
  virtual ~Keyring() = default;
  // The data of the item, or not_found.
  virtual Copy copy(std::string_view service, std::string_view account) = 0;
  // Creates the item; duplicate when one exists already (its data then stays as it was).
  virtual std::int32_t add(std::string_view service, std::string_view account, std::string_view data) = 0;
  // Replaces the data of the existing item; not_found when there is none.
  virtual std::int32_t update(std::string_view service, std::string_view account, std::string_view data) = 0;
  // From now on, calls `changed` (on any thread) whenever the keyring may have become usable
  // again: a collection unlocked, the keyring service started anew. Watches nothing unless
  // the implementation can tell.
  virtual void watch(std::function<void()> changed) { (void)changed; }
};

// The account under which the secrets item is kept.
inline constexpr std::string_view kAccount = "state";

// "Keychain " followed by the status in signed decimal.
Error keychain_error(std::int32_t status);

// Where the device secrets text lives.
struct Vault {
  // A generic-password item (service, kAccount) in the keyring.
  struct Keychain {
    std::string service;
    std::shared_ptr<Keyring> keyring;
  };
  // The whole contents of one file.
  struct File {
    std::filesystem::path path;
  };
  std::variant<Keychain, File> where;

  static Vault keychain(std::string service, std::shared_ptr<Keyring> keyring) {
    return Vault{Keychain{std::move(service), std::move(keyring)}};
  }
  static Vault file(std::filesystem::path path) { return Vault{File{std::move(path)}}; }

  // The stored text; none when nothing is stored yet (a first start). Failures: "Keychain
  // <status>", "Invalid device vault encoding" (the bytes are not UTF-8), or the system's
  // text for a file that exists but cannot be read.
  Result<std::optional<std::string>> load() const;

  // Stores the text, replacing what was stored (one item per service and account; a file
  // through write()). Failures: "Keychain <status>" or write()'s error text.
  Result<void> store(std::string_view text) const;

  // Stores the text only where nothing is stored yet: "Keychain -25299" when an item exists
  // already, which keeps its text. A file is written as store() writes it.
  Result<void> create(std::string_view text) const;
};

}  // namespace wexa_core::vault
