// What the device tells the service about itself: model, name and system version.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wexa_app::engine {

struct DeviceFacts {
  std::string model;      // hardware model; "Mac" when unknown
  std::string name;       // the computer's name as the user set it; "Mac" when unknown
  std::string osVersion;  // system version; empty when unknown
  bool operator==(const DeviceFacts&) const = default;
};

// The facts of this computer, read fresh on every call.
DeviceFacts device_facts();

// macOS sources: "sw_vers -productVersion", "sysctl -n hw.model" and
// "scutil --get ComputerName", run in this order through the search path.
DeviceFacts facts_from_programs();

// Linux sources: the os-release file (its PRETTY_NAME), the firmware's product name, and
// the pretty host name of machine-info, falling back to the host name.
struct FactFiles {
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path os_release_fallback = "/usr/lib/os-release";
  std::filesystem::path product_name = "/sys/class/dmi/id/product_name";
  std::filesystem::path machine_info = "/etc/machine-info";
  std::filesystem::path host_name = "/proc/sys/kernel/hostname";
};
DeviceFacts facts_from_files(const FactFiles& files = {});

// Runs a program found through PATH with empty input; its output as valid UTF-8, trimmed
// at both ends; the empty text when it cannot start or ends with a status other than 0.
std::string run_program(const std::string& program, const std::vector<std::string>& args);

// The value of one key of an os-release or machine-info text (shell-style quoting
// undone); empty when absent.
std::string env_file_value(std::string_view text, std::string_view key);

// The IANA name of the computer's time zone; "UTC" when it has none.
std::string time_zone();

}  // namespace wexa_app::engine
