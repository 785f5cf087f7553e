// The seams between the agent and the operating system: small interfaces, and the logic built
// on them (the notification permission, the self-test).
//
// Nothing here is process-wide. The composition root (app/run) makes the platform's object of
// each seam (platform/linux/ on Linux) and hands them to the agent in its ports
// (app/agent/ports.hpp); tests hand it the scriptable fakes of core/os/testing/fake.hpp. A port
// left empty is filled with an object that knows nothing: no frontmost application, nothing
// running, every request refused.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/os.hpp"

namespace wexa_core::os {

// The applications the self-test starts and quits, tried in this order.
inline constexpr std::string_view MACOS_TEST_APPS[] = {"com.apple.calculator", "com.apple.Chess", "com.apple.Stickies"};
// Their Linux desktop ids: a calculator, a chess board and sticky notes.
inline constexpr std::string_view LINUX_TEST_APPS[] = {"galculator", "xboard", "xpad"};

// The desktop's applications: the one in front, the running ones, and requests to them.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // The application in front; none when the system reports none.
  virtual std::optional<Frontmost> frontmost() = 0;
  // Process ids of the live instances of an application id, in the system's order.
  virtual std::vector<std::int32_t> running(std::string_view id) = 0;
  // Asks the application with that process id to quit; true when the request was delivered.
  virtual bool quit(std::int32_t pid) = 0;
  // Hides the application's windows; true when there was an application to hide.
  virtual bool hide(std::int32_t pid) = 0;
  // Starts an application in the background without showing it; true when the launch
  // succeeded.
  virtual bool launch_hidden(std::string_view id) = 0;
  // The self-test's candidates on this system.
  virtual std::span<const std::string_view> test_apps() const = 0;
  // Whether the system's account of the application in front has been false for a while
  // (another program rewrites it; frontmost goes by the truth meanwhile). False where that
  // cannot be told.
  virtual bool misled() { return false; }
  // Why frontmost gives none on this desktop, when it is a lasting fact of the desktop (one
  // that does not tell which window is in front); empty when there is no such reason.
  virtual std::string unreadable() { return {}; }
  // Puts in place what this desktop needs of the program to tell the app in front and hide
  // apps (a part of the program the desktop runs), at start.
  virtual void set_up() {}
  // Why that part is missing, switched off or from another version of the program; empty when
  // it serves or none is needed.
  virtual std::string background() { return {}; }
};

// Seconds since the user last touched the keyboard or the pointer.
class Idle {
 public:
  virtual ~Idle() = default;
  virtual std::optional<double> seconds() = 0;
};

// Why the user's session is being left, as handed to the leave callback.
inline constexpr std::string_view LEAVE_SLEEP = "sleep";
inline constexpr std::string_view LEAVE_POWER_OFF = "power off";
inline constexpr std::string_view LEAVE_USER_SWITCH = "user switch";

using OnLeave = std::function<void(std::string_view why)>;
using OnBack = std::function<void()>;

// Sleep, power-off and session switches.
class Power {
 public:
  virtual ~Power() = default;
  // Registers the callbacks for the life of the process. on_leave runs before the computer
  // sleeps or powers off and when the session becomes inactive; the system waits for it to
  // return. on_back runs when the session is active again, after a wake from sleep too.
  virtual void watch(OnLeave on_leave, OnBack on_back) = 0;
};

// The system's answer about notifications for this program.
enum class Authorization : int {
  not_determined = 0,
  denied = 1,
  authorized = 2,
  provisional = 3,
  ephemeral = 4,
};

// The notifier's answer about its settings (an Authorization as its number), on a one-shot
// channel: the first call delivers the answer, later calls are dropped, and when every copy is
// gone without an answer the waiting side learns it at once. (A command's reply to the front
// end is shell::Reply, app/shell/calls.hpp.)
class SettingsReply {
 public:
  struct Box;
  explicit SettingsReply(std::shared_ptr<Box> box);
  void operator()(int status) const;

 private:
  struct Sender;
  std::shared_ptr<Sender> sender_;
};

// Whether this program may post notifications.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // False when this program cannot have a permission at all (not an installed application).
  virtual bool may_ask() = 0;
  // Hands the current Authorization (as its number) to reply, from any thread, at any time,
  // or never. Must not block for long.
  virtual void settings(SettingsReply reply) = 0;
  // Asks the user for permission (alerts, sounds, badges); the answer is not awaited.
  virtual void request() = 0;
};

// How long the agent waits for the system's notification settings.
inline constexpr std::chrono::milliseconds NOTIFICATION_WAIT{3000};

// Notification permission as the notifier gives it: true allowed, false denied, none unknown
// (no notifier, none may be asked, no answer within the bound). An undetermined answer asks
// the user once per asked flag.
std::optional<bool> notifications(const std::shared_ptr<Notifier>& notifier, std::chrono::milliseconds bound,
                                  std::atomic<bool>& asked);

// The self-test's clock, replaceable so its deadlines can be checked without waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

// Proves on the workspace that this program can start and stop applications: none when it
// passed, else "frontmost", "unsupported", "launch" or "quit". Takes up to about 20 s.
std::optional<std::string> self_test(Workspace& workspace);
// The same with a given sandbox flag and clock.
std::optional<std::string> self_test(Workspace& workspace, bool sandboxed, Clock& clock);

}  // namespace wexa_core::os
