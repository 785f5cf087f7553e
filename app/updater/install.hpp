// The installed program and its replacement.
//
// The program is installed as a bundle: a folder whose name ends in ".app", holding the
// executable two folders down (Wexa.app/Contents/Linux/wexa). An update archive holds a
// whole bundle's content (Contents/...). It is extracted into a fresh folder beside the
// bundle, which then takes the bundle's place in one atomic exchange of the two folders; the
// old folder is removed afterwards. A process stopped at any moment leaves either the old or
// the new bundle in place, complete; leftovers beside it are removed by the next install.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wexa_app::updater {

// Where the executable lives inside a bundle, and the privileged helper beside it.
inline constexpr std::string_view kExecutable = "Contents/Linux/wexa";
inline constexpr std::string_view kHelper = "wexa-update-helper";
// The update key that came with the installed bundle (a minisign public-key file).
inline constexpr std::string_view kBundleKey = "Contents/Resources/update-key.pub";
// Largest archive accepted.
inline constexpr std::size_t kMaxArchive = 512u << 20;

// The path of the running executable.
std::optional<std::filesystem::path> running_executable();

// The bundle of an executable: its third parent folder, when that folder's name has the
// extension "app" (lower case; the text after the last dot, a dot that is not the first
// character).
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& exe);

// Whether this process can create and delete the file ".wexa-update-probe" in the folder.
bool probe_writable(const std::filesystem::path& folder);

// Checks the archive's minisign signature against the key and, with require_version, that
// the signature's trusted comment names exactly `version`. The error says what failed.
std::expected<void, std::string> verify_archive(int fd, std::string_view public_key_file,
                                                std::string_view signature_file, std::string_view version,
                                                bool require_version);

// Extracts the archive beside the bundle and exchanges the two folders. The bundle's folder
// must be writable by this process.
std::expected<void, std::string> replace_bundle(int archive_fd, const std::filesystem::path& bundle);

// Copies everything readable from `in` (up to kMaxArchive bytes) into a sealed in-memory
// file that nobody else can change; returns that file's descriptor.
std::expected<int, std::string> private_copy(int in);

}  // namespace wexa_app::updater
