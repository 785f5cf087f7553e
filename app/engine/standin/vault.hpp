// STAND-IN until core/vault lands: where the device secrets live. The keychain variant
// keeps its text in this process only, with a switch that makes writes fail (for tests).
// Remove once the real module is on main.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wexa_core::vault {

struct Keychain {
  std::string service;
};
struct File {
  std::filesystem::path path;
};
using Vault = std::variant<Keychain, File>;

std::expected<std::optional<std::string>, std::string> load(const Vault& vault);
std::expected<void, std::string> store(const Vault& vault, std::string_view text);

namespace standin {
void fail_writes(bool on);
void clear();
std::optional<std::string> peek(const std::string& service);
void put(const std::string& service, std::string text);
}  // namespace standin

}  // namespace wexa_core::vault
