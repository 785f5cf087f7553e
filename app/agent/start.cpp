// The agent's start-up: the record built from its files and ports, its threads started, and
// the process-wide entry points that reach its rooms. The top of the agent: it includes the
// rooms and the loops, and nothing of the agent includes it.
#include <sys/stat.h>

#include <thread>

#include "app/agent/agent.hpp"
#include "app/agent/saved.hpp"
#include "app/agent/sync.hpp"
#include "app/agent/tick.hpp"
#include "app/agent/view.hpp"
#include "app/agent/worker.hpp"
#include "app/logs/log.hpp"
#include "core/vault/vault.hpp"
#include "core/web/web.hpp"

namespace wexa_app::agent {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> folders_for(const fs::path& agent_json) {
  fs::path parent = agent_json.parent_path();
  return wexa_core::web::dirs(parent.empty() ? fs::path(".") : parent);
}

// The saved state of agent.json: the defaults when there is none. A file that cannot be
// read, or does not read as the agent's state, is kept aside.
Saved read_agent_file(const fs::path& path) {
  auto text = wexa_core::vault::read(path);
  if (!text) {
    wexa_core::vault::set_aside(path, text.error());
    return {};
  }
  if (!*text) return {};
  auto saved = parse_saved(**text);
  if (!saved) {
    wexa_core::vault::set_aside(path, "not an agent state: " + saved.error());
    return {};
  }
  return std::move(*saved);
}

// What is at the run's mark, when it is something a write cannot replace or that is no
// plain file (a folder, a FIFO, a link): the reason to put it aside.
std::optional<std::string> odd_mark(const fs::path& mark) {
  struct stat st {};
  if (::lstat(mark.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "not a regular file (a folder)";
  return "not a regular file";
}

}  // namespace

// ---- the start ----

Agent::Agent(Ports p, fs::path data_folder)
    : ports(filled(std::move(p))),
      folder(std::move(data_folder)),
      path(folder / "agent.json"),
      own(Rank::Own),
      usage(Rank::Usage),
      view_cache(std::make_unique<ViewCache>()) {
  Saved saved = read_agent_file(path);
  auto mark = folder / RUN_MARK;
  std::error_code ec;
  bool left = fs::exists(fs::symlink_status(mark, ec));
  if (auto odd = odd_mark(mark)) wexa_core::vault::set_aside(mark, *odd);
  saves.wrote(RUN_MARK, wexa_core::vault::write(mark, ""));
  bool damaged_use = false, damaged_own = false;
  auto u = wexa_core::usage::Usage::open(folder / "usage.json");
  auto o = wexa_core::own::Own::open(folder / "own.json");
  {
    auto s = state.lock();
    s->saved() = std::move(saved);
    s->login_item = ports.login->enabled();
    s->stopped = left;
  }
  ports.install_manifests();
  ports.workspace->set_up();
  {
    auto s = state.lock();
    auto own_store = own.lock();
    auto use = usage.lock();
    *use = std::move(u);
    *own_store = std::move(o);
    use->on_write([this](const wexa_core::vault::Result<void>& r) { saves.wrote("usage.json", r); });
    own_store->on_write([this](const wexa_core::vault::Result<void>& r) { saves.wrote("own.json", r); });
    // A day's use never goes below what the service was already told of it: a usage.json
    // lost or damaged gives the day back no time.
    for (const auto& [date, sec] : s->reported) {
      if (use->day(date).total_sec < sec) {
        use->at_least(date, sec);
        damaged_use = true;
      }
    }
  }
  bridge_dirs_ = ports.bridge_dirs.empty() ? folders_for(path) : ports.bridge_dirs;
  if (note_damage()) {
    auto s = state.lock();
    damaged_own = s->damaged.contains("own.json");
    damaged_use = damaged_use || s->damaged.contains("usage.json");
    if (s->damaged.contains(path.filename().string())) save(*this, *s);
  }
  // What was kept of a damaged store goes to a new file at once.
  if (damaged_own) own.lock()->save();
  if (damaged_use) usage.lock()->save();
}

Agent::~Agent() = default;

void Agent::watch_login() {
  login_watch = ports.login->watch([this] { queue(Work::Timers); });
}

void Agent::start_threads() {
  watch_login();
  spawn([this] {
    if (!ports.spawn) name_thread("wexa worker");
    Worker(*this).run();
  });
  spawn([this] {
    if (!ports.spawn) name_thread("wexa tick");
    Tick(*this).run();
  });
  queue(Work::Full);
}

void start(Ports ports, fs::path folder) {
  auto* agent = new Agent(std::move(ports), std::move(folder));  // lives until the process ends
  Agent* expected = nullptr;
  if (!AGENT.agent_.compare_exchange_strong(expected, agent, std::memory_order_acq_rel)) {
    delete agent;
    return;
  }
  agent->start_threads();
}

// ---- the process-wide entry points that reach a room ----

void sync() { sync(*AGENT); }

void woke() {
  if (Agent* a = AGENT.get()) woke(*a);
}

}  // namespace wexa_app::agent
