// The self-update component: the manifest over HTTPS, the download, its signature and the
// replacement of the bundle (directly, or through the privileged helper with pkexec).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/updater/updater.hpp"
#include "core/build/build.hpp"
#include "core/json/value.hpp"

namespace wexa_app::updater {

struct Settings {
  std::vector<std::string> endpoints;  // manifest addresses, https; the first that answers counts
  std::string pubkey;                  // base64 of the minisign public-key file
  bool require_signed_version = true;  // the signature must name the manifest's version
  std::string version = WEXA_VERSION;  // the running program's version
  std::string platform = platform_key();
  // How the helper is started when the bundle needs an administrator.
  std::vector<std::string> elevate = {"/usr/bin/pkexec"};
  std::string ca_file;               // tests only: trust this CA instead of the system's store
  std::filesystem::path executable;  // tests only: the installed program; empty: this process's
};

// The settings of this build (the manifest address and the update key).
Settings build_settings();
// The updater's settings object of the application configuration:
// {"endpoints": [...], "pubkey": "...", "requireSignedVersion": true,
//  "windows": {"installMode": "quiet"}}.
wexa_core::json::Value config_object();
// Reads the settings object back (endpoints, pubkey, requireSignedVersion).
Settings settings_from(const wexa_core::json::Value& config);

std::shared_ptr<Plugin> self_update(Settings settings);

}  // namespace wexa_app::updater

namespace wexa_app::run {
// Stores the updater's settings object under "updater" in the plug-in settings, replacing
// what was there.
void updater_config(wexa_core::json::Value& plugin_settings);
}  // namespace wexa_app::run
