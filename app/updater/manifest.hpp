// The update manifest and version numbers.
//
// The manifest is a JSON object:
//   {"version": "1.1.0", "notes": "...", "date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
// "version" is a semantic version; "notes" and "date" are optional texts; each platform
// entry names an HTTPS address of the archive and the base64 of its minisign signature file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexa_app::updater {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-" and optional
// build metadata after "+".
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string build;
};

std::optional<Version> parse_version(std::string_view text);
// Precedence: negative, zero or positive; build metadata does not count.
int compare(const Version& a, const Version& b);

struct Update {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;        // https only
  std::string signature;  // the text of the minisign signature file
};

// This machine's key in the manifest's "platforms": "linux-x86_64", "linux-aarch64", ...
std::string platform_key();

// Reads a manifest for a program of version `current` on `platform`: none when the
// manifest's version is not greater than the current one.
std::expected<std::optional<Update>, std::string> read_manifest(std::string_view body, std::string_view current,
                                                                std::string_view platform);

}  // namespace wexa_app::updater
