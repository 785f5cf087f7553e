// The program's self-update: a thread that looks for an update two minutes after start and
// then six hours after the end of each pass, the tray's "Install update" item, and the
// decision to install now, to wait for an administrator, or to do nothing.
//
// Wiring (done by the shell's setup):
//   auto app = wexa_app::updater::production(emit, shell_restart);
//   wexa_app::updater::start(app);                  // step "start the update thread"
//   tray rebuild: offer the item "update" while wexa_app::updater::WAITING is set
//   tray item "update": wexa_app::updater::install_now();
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/diag/diag.hpp"
#include "app/updater/manifest.hpp"

namespace wexa_app::updater {

// A pass is running; set and read by one atomic swap at the start of a pass.
extern std::atomic<bool> BUSY;
// An update was found that this user cannot install: the tray offers "Install update".
extern std::atomic<bool> WAITING;

inline constexpr std::chrono::seconds FIRST_WAIT{120};
inline constexpr std::chrono::seconds PERIOD{21'600};

// The self-update component as a pass uses it.
class Plugin {
 public:
  virtual ~Plugin() = default;
  // No update, one update, or an error (network, HTTP status, unreadable manifest).
  virtual std::expected<std::optional<Update>, diag::AppError> check() = 0;
  // Downloads, verifies and installs the update, asking for an administrator's approval
  // when this user cannot replace the bundle.
  virtual std::expected<void, diag::AppError> install(const Update& update) = 0;
};

// The application as the updater sees it: the component and the parts of the shell and the
// agent that a pass calls. Every member is set by production(); tests set their own.
struct App {
  std::shared_ptr<Plugin> plugin;
  std::function<void()> emit;                       // wexa_app::agent::emit
  std::function<void()> restart;                    // the shell's restart after an install
  std::function<bool()> replaceable;                // updater::replaceable
  std::function<bool()> under_launchd;              // wexa_core::login::under_launchd
  std::function<void(int)> exit;                    // ends the process with a status
  std::function<void(std::chrono::seconds)> sleep;  // sleep_whole
  std::chrono::seconds first_wait = FIRST_WAIT;     // before the update thread's first pass
};

// The production application: the self-update component with the build's settings, the
// real checks, and the given emit and shell restart (when empty: the program is started
// again from disk and this process ends).
std::shared_ptr<App> production(std::function<void()> emit, std::function<void()> shell_restart);

namespace testing {
// Test builds under "--automation": the manifest's address, the CA it is served under, the
// update key (base64 of a minisign public-key file) and the first wait of the update thread,
// in place of the build's settings; production() takes them from then on.
void use(std::string endpoint, std::string ca_file, std::string pubkey, std::chrono::seconds first_wait);
}  // namespace testing

// Starts the update thread (detached, for the life of the process). Throws when the thread
// cannot be made.
void start(std::shared_ptr<App> app);
// The tray's "Install update": a pass with install_anyway on a thread of its own. Does
// nothing before start.
void install_now();

// The update thread's body: wait FIRST_WAIT, then forever a pass and PERIOD.
void update_thread(App& app);
// One pass; returns at once when another pass is running.
void run(App& app, bool install_anyway);
// The decision and the install.
std::expected<void, diag::AppError> check(App& app, bool install_anyway);
// Whether the current user can replace the running program's bundle.
bool replaceable();
bool replaceable(const std::filesystem::path& exe);
// Ends the process after an install: status 1 under the login agent (which starts the new
// version), else the shell's restart.
void restart(App& app);
// Sleeps the whole duration on the uptime clock; a signal does not shorten it.
void sleep_whole(std::chrono::nanoseconds duration);

}  // namespace wexa_app::updater
