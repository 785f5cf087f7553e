// The login agent: keeps this program running while the user is logged in (started at
// login, started again after a failure exit), hands a program opened by hand over to the
// agent's instance, and restarts into a new build found on disk.
//
// The steps are the same on every system; what differs (where the job's definition lives,
// what it says, and the job manager's operations) sits behind Jobs: launchd on macOS
// (core/login/launchd.hpp), the systemd user manager on Linux (platform/linux/login).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/build/build.hpp"
#include "core/time/clock.hpp"

namespace wexa_core::login {

// The login agent's label, and this program's own id.
inline constexpr std::string_view LABEL = WEXA_BUNDLE_ID ".login";
inline constexpr std::string_view BUNDLE_ID = wexa_core::build::BUNDLE_ID;
inline constexpr std::string_view HIDDEN = "--hidden";
inline constexpr std::string_view NO_HANDOVER = "--no-handover";

// What the login logic reads of this process.
struct Process {
  std::vector<std::string> args;   // the arguments, program path first
  std::optional<std::string> exe;  // path of the running executable
  std::string exe_error;           // the system's text when exe could not be found
  std::map<std::string, std::string, std::less<>> env;
  std::uint32_t pid = 0;

  // This process as the system sees it.
  static Process current();
  const std::string* var(std::string_view name) const;
  bool has_arg(std::string_view arg) const;
};

// The size and modification time of the program's file; equal only when all three are.
struct Stamp {
  std::uint64_t size = 0;
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  bool operator==(const Stamp&) const = default;
};

// A watch over the files that decide whether the login item is on; it ends with the object.
class Watch {
 public:
  virtual ~Watch() = default;
};

// The job manager that runs the login agent, and where its definition lives.
class Jobs {
 public:
  virtual ~Jobs() = default;
  // The definition file; none without a home folder.
  virtual std::optional<std::filesystem::path> file(const Process& process) const = 0;
  // The definition's text for the given executable path (valid UTF-8).
  virtual std::string definition(std::string_view exe) const = 0;
  // A text every definition of this version holds; one without it is from an older one.
  virtual std::string_view current_mark() const = 0;
  // Why this executable cannot become a login item; none when it can.
  virtual std::optional<std::string> refusal(std::string_view exe) const = 0;
  // A second file that starts the job at login where the job manager alone does not (on
  // Linux the XDG autostart entry); written and removed together with the definition. None
  // where the definition is enough.
  virtual std::optional<std::filesystem::path> autostart(const Process&) const { return std::nullopt; }
  virtual std::string autostart_text(std::string_view /*exe*/) const { return {}; }
  // Whether an autostart file with this text still starts the job of this executable (none
  // when it is not known): a desktop switches an entry off by a key in it as well as by
  // removing it, and another program's entry of the same name starts something else.
  virtual bool autostart_on(std::string_view /*text*/, std::string_view /*exe*/) const { return true; }
  // Calls changed, on a thread of the watch's own, soon after a file that decides whether the
  // job is on (its definition, the links that enable it, the autostart file) was written,
  // replaced or removed; at times also when nothing that matters changed. None where the
  // files cannot be watched: the caller then reads them on its timer alone.
  virtual std::unique_ptr<Watch> watch(const Process& /*process*/, std::function<void()> /*changed*/) {
    return nullptr;
  }

  // The manager's operations; domain is the user's session domain ("gui/<uid>").
  // Whether the user switched the job off; none when the manager cannot tell.
  virtual std::optional<bool> disabled(const std::string& domain) = 0;
  virtual void enable(const std::string& domain) = 0;
  // Loads (and so starts) the job from its file; false when that failed.
  virtual bool bootstrap(const std::string& domain, const std::filesystem::path& file) = 0;
  virtual void bootout(const std::string& domain) = 0;
  // Whether the job is loaded.
  virtual bool loaded(const std::string& domain) = 0;
  // Shell text that starts the job's instance now.
  virtual std::string kickstart(const std::string& domain) const = 0;
  // Shell text, run after a successful kickstart, that brings the window of the instance up.
  virtual std::string reopen(std::string_view exe) const = 0;

  // Whether the manager is stopping its jobs because the user's session ends (a log-out, a
  // power-off), as opposed to one job stopped or killed alone; false when it cannot tell.
  virtual bool session_ending() { return false; }

  // The sandboxed build's registration with the system's login-item service.
  virtual bool service_enabled() = 0;
  virtual std::expected<void, std::string> service_set(bool on) = 0;
};

// The login item and the running build, as the running program uses them.
class Item {
 public:
  virtual ~Item() = default;
  virtual bool enabled() = 0;
  // The error is a text to show the user.
  virtual std::expected<void, std::string> set(bool on) = 0;
  virtual std::optional<Stamp> exe_stamp() = 0;
  // Calls changed soon after enabled() may have changed by a hand other than set()'s (see
  // Jobs::watch); none where that cannot be watched.
  virtual std::unique_ptr<Watch> watch(std::function<void()> /*changed*/) { return nullptr; }
  // Starts the build now on disk and ends this process with _exit (no static destructors
  // run under the program's threads).
  [[noreturn]] virtual void restart_new_build() = 0;
};

// The login item kept by a job manager, for this process as it is at each call.
class JobsItem final : public Item {
 public:
  explicit JobsItem(std::shared_ptr<Jobs> jobs);
  bool enabled() override;
  std::expected<void, std::string> set(bool on) override;
  std::optional<Stamp> exe_stamp() override;
  std::unique_ptr<Watch> watch(std::function<void()> changed) override;
  [[noreturn]] void restart_new_build() override;

 private:
  std::shared_ptr<Jobs> jobs_;
};

// This process was started by its login agent.
bool under_launchd();
// The stamp of the program's file as it was started; none when it cannot be read.
std::optional<Stamp> exe_stamp();
// Ends this process so that the executable now on disk runs instead.
[[noreturn]] void restart_new_build();

// What the job manager's tool said when it failed (one line: the call and its reason), told by
// the job manager's side. Each reason is told once a process; until a listener is set (the
// log opens after the hand-over) the first few wait for it.
void job_failed(const std::string& call, const std::string& reason);
// Where those go from now on; the waiting ones first.
void on_job_failure(std::function<void(const std::string& line)> listener);

// The same, for a given process.
bool under_launchd(const Process& process);
std::optional<Stamp> exe_stamp(const Process& process);
[[noreturn]] void restart_new_build(const Process& process);
// Whether the login item is on: the job's definition and, where there is one, its autostart
// file are there and switched on.
bool enabled(Jobs& jobs, const Process& process);
// Turns the login item on or off; the error is a text to show the user.
std::expected<void, std::string> set(Jobs& jobs, const Process& process, bool on);
// True when the login agent's instance was asked to take over: end this process at once.
bool hand_over(Jobs& jobs, const Process& process);
// The same on a given clock: its wall time dates the hand-over marker and judges its age.
bool hand_over(Jobs& jobs, const Process& process, time::Clock& clock);

// The path of the executable behind a /proc/<pid>/exe link. Once the file was replaced or
// removed the kernel adds " (deleted)" to the link's target; that goes. A path that does not
// exist (any more) gives the system's text, as does a link that cannot be read.
std::expected<std::string, std::string> exe_path(const std::filesystem::path& link);

// The user's session domain: "gui/" and the owner of the home folder; none without one.
std::optional<std::string> domain(const Process& process);
// The job's service target: the domain, "/" and the label.
std::string target(std::string_view domain);
// The hand-over marker beside the definition file.
std::filesystem::path marker(const std::filesystem::path& definition);
// Wraps text in single quotes so that /bin/sh reads it back unchanged.
std::string shell_quote(std::string_view text);
// A program path for a shell command line: as it is when the shell reads it unchanged,
// quoted otherwise.
std::string shell_word(std::string_view text);
// The hand-over's shell command.
std::string handover_command(Jobs& jobs, const std::string& domain, std::string_view exe, bool hidden);
// The relaunch command of restart_new_build for these arguments.
std::string relaunch_command(const std::vector<std::string>& args);

}  // namespace wexa_core::login
