// The small commands: the sync on demand, app icons for the front end, the front end's
// greeting, the location settings and the "block" window.
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <mutex>
#include <thread>

#include "app/agent/agent.hpp"
#include "app/agent/commands/bodies.hpp"
#include "app/agent/commands/checks.hpp"
#include "app/agent/reports.hpp"
#include "app/agent/sync.hpp"
#include "app/engine/service.hpp"

extern char** environ;

namespace wexa_app::agent {

Json emitted(Agent& a) {
  a.emit();
  return Json{a.state.lock()->emitted};
}

engine::Outcome<Json> agent_sync(Agent& a) {
  // A failed sync is recorded by sync() itself and shows in the view's "error".
  sync(a);
  return emitted(a);
}

namespace {

struct IconCache {
  std::mutex mu;
  std::map<std::string, std::optional<std::string>, std::less<>> urls;
};

IconCache& icon_cache() {
  static auto* cache = new IconCache;  // process-wide, never destroyed
  return *cache;
}

std::string data_url(const std::vector<std::uint8_t>& png) { return "data:image/png;base64," + base64(png); }

}  // namespace

std::optional<std::string> agent_app_icon(Agent& a, const std::string& id) {
  IconCache& cache = icon_cache();
  {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.urls.find(id); it != cache.urls.end()) return it->second;
  }
  // Drawn without the lock: a slow lookup holds up no other id.
  std::optional<std::string> url;
  if (auto png = a.ports.icon(id)) url = data_url(*png);
  std::lock_guard lock(cache.mu);
  cache.urls[id] = url;
  return url;
}

void forget_icons() {
  IconCache& cache = icon_cache();
  std::lock_guard lock(cache.mu);
  cache.urls.clear();
}

Refused<void> connect_hello(engine::Service& service, Agent* agent, std::string_view language,
                            std::string_view time_zone, std::optional<std::uint64_t> break_min) {
  if (!commands::locale_ok(language, time_zone, break_min))
    return std::unexpected(Refusal::keyed(commands::keys::locale));
  service.set_locale(commands::language_tag(language), std::string(time_zone));
  if (agent != nullptr) {
    if (break_min) agent->break_min.store(*break_min);
    agent->emit();
  }
  return {};
}

void open_location_settings() {
  // The location panel of the desktop's settings (the system settings' location-services
  // page on macOS). Not waited for: a thread of its own reaps it.
#ifdef __APPLE__
  std::vector<std::string> args = {"/usr/bin/open",
                                   "x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices"};
#else
  std::vector<std::string> args = {"gnome-control-center", "location"};
#endif
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
  try {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (...) {
  }
}

void block_close(Agent& a) {
  a.ports.shell->close(std::string(BLOCK_WINDOW));
  unblock(a);
}

void unblock(Agent& a) {
  a.state.lock()->blocked.reset();
  a.emit();
}

}  // namespace wexa_app::agent
