/*
 * Turns a Place into a path by finding its base folder from environment variables and appending
 * the part below it; the overloads without an Env read the process's own environment.
 */
#include "core/sys/folders.hpp"

#include <cstdlib>

namespace wexa_core::sys {

namespace fs = std::filesystem;

std::optional<fs::path> base_folder(Base base, const Env& env) {
  const char* xdg = nullptr;
  const char* fallback = nullptr;
  switch (base) {
    case Base::Home:
      break;
    case Base::Data:
      xdg = "XDG_DATA_HOME";
      fallback = ".local/share";
      break;
    case Base::State:
      xdg = "XDG_STATE_HOME";
      fallback = ".local/state";
      break;
    case Base::Config:
      xdg = "XDG_CONFIG_HOME";
      fallback = ".config";
      break;
    case Base::Cache:
      xdg = "XDG_CACHE_HOME";
      fallback = ".cache";
      break;
  }
  if (xdg) {
    // The test for '/' also rejects an empty value.
    if (const char* v = env(xdg); v && v[0] == '/') return fs::path(v);
  }
  // HOME is read only now, so an absolute XDG value works without it.
  const char* home = env("HOME");
  if (!home || !*home) return std::nullopt;
  return fallback ? fs::path(home) / fallback : fs::path(home);
}

std::optional<fs::path> base_folder(Base base) {
  return base_folder(base, [](const char* n) { return std::getenv(n); });
}

std::optional<fs::path> folder(const Place& place, const Env& env) {
  auto base = base_folder(place.base, env);
  if (!base) return std::nullopt;
  // Appending an empty path would add a trailing slash, turning "/h" into "/h/".
  return place.below.empty() ? *base : *base / place.below;
}

std::optional<fs::path> folder(const Place& place) {
  return folder(place, [](const char* n) { return std::getenv(n); });
}

}  // namespace wexa_core::sys
