// The desktop on a GNOME Wayland session. Only GNOME Shell knows which window has the focus
// there and may minimise another program's windows, and it tells no other client: a small
// extension of this program runs inside the shell and answers over the session bus. This
// program writes the extension's files into the user's extension folder at start and switches
// it on; the shell loads a new or changed extension at the next login. An extension that is
// missing, switched off or left from another version of this program is a gap the protection
// report tells (Workspace::background).
//
// Every answer is asked of the connection that owns org.gnome.Shell, never of a well-known
// name a stranger could hold: another program exporting the same object tells nothing. Idle
// time comes from Mutter's idle monitor, whose owner must be the shell itself. The owners'
// unique names are kept between calls (the bus never gives one to a second connection) and
// looked up again when the bus says a name changed hands or a call to a kept name fails.
//
// The tick asks nothing in the steady state: the extension signals each change of the window
// in front (and of its title or class), and the idle monitor signals when the user has been
// idle for a second and when they come back. Only signals sent by the kept owner count; the
// program asks once each time it learns a new owner (its start, a shell started again), so
// nothing is missed before the first signal. An extension of another version, which may not
// signal, is asked on every tick instead.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/system.hpp"
#include "platform/linux/os/desktop.hpp"
#include "platform/linux/os/programs.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace wexa_platform::gnome {

// The extension's id, the interface it exports and where, and the version this program's
// copy of it is: a running extension that answers another number is out of date.
inline constexpr std::string_view UUID = "wexa@tarnilo.app";
inline constexpr std::string_view INTERFACE = WEXA_BUNDLE_ID ".Shell";
inline constexpr std::string_view OBJECT_PATH = "/tarnilo/app/wexa/Shell";
inline constexpr std::uint32_t VERSION = 2;

// Whether the session is GNOME's (XDG_CURRENT_DESKTOP names GNOME among its parts).
bool desktop_is_gnome(std::string_view current_desktop);

// The extension's files: name and text, for this program's version.
struct File {
  std::string name;
  std::string text;
};
std::vector<File> extension_files();

// The extension's folder below the user's data folder (XDG_DATA_HOME or ~/.local/share),
// taken from an environment reader; none without a home.
std::optional<std::filesystem::path> extension_folder(const std::function<const char*(const char*)>& env);

// Writes the files into the folder where they differ from what is there; true when any was
// written (a new or changed extension), the error text when one could not be. *replaced (when
// given) tells whether something other than this program's file stood in a file's place, as
// opposed to nothing.
std::expected<bool, std::string> install(const std::filesystem::path& folder, bool* replaced = nullptr);

// The focused window as the extension tells it.
struct Window {
  pid_t pid = 0;
  std::string app;  // the shell's app id for it ("org.gnome.Calculator.desktop"), a guess
  std::string gtk_id;
  std::string wm_class;
  std::string wm_instance;
  std::string title;
  bool x11 = false;
};

// The session bus and GNOME Shell on it. Thread-safe; every call waits at most `timeout`.
class Shell {
 public:
  // The bus at this address (the session's when empty).
  explicit Shell(std::string address = {}, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The focused window; none when the extension does not answer.
  std::optional<Window> front();
  // Minimises the process's shown windows; how many, none when the extension does not answer.
  std::optional<std::uint32_t> minimize(pid_t pid);
  // The version the running extension answers; none when it does not answer.
  std::optional<std::uint32_t> version();
  // Milliseconds since the last input, from Mutter's idle monitor; none without an answer.
  std::optional<std::uint64_t> idle_ms();
  // Why the extension does not serve this program; empty when it answers with this version.
  std::string gap();
  // Switches the extension on: through the shell when it knows the extension, else in the
  // shell's settings for the next login. False when neither took.
  bool enable();
  // The state the running shell gives the extension (GetExtensionInfo's "state"); none when
  // the shell does not answer.
  std::optional<int> state();
  // Notes that the extension's files were replaced while the running shell has them loaded:
  // the code it runs is not this program's until the shell starts again, and gap() says so.
  void replaced_under_shell();
  // This program's own name on the bus; empty while not connected.
  std::string name();

  // The unique name that owns a well-known name on the bus; none without an owner.
  std::optional<std::string> owner(const char* name);

  // What the bus told the connection: changes of owner of the kept names, the extension's
  // and the idle monitor's signals (the connection's filter needs the type).
  struct Heard;

 private:
  GDBusConnection* bus();
  // A method of the connection that owns `name`, with these arguments (consumed when
  // floating); the reply or null on any failure, its D-Bus error name in *error when asked.
  GVariant* call(const char* name, const char* path, const char* iface, const char* method, GVariant* args,
                 const char* reply_type, std::string* error = nullptr);

  // The two names whose owners are kept.
  enum Name { SHELL = 0, MONITOR = 1 };
  struct Owner {
    std::string unique;
    bool kept = false;             // from an earlier look-up
    std::uint64_t generation = 0;  // the name's count of changes when it was looked up
  };
  // The name's owner: the kept one unless `fresh`, it changed hands since, or the bus does
  // not tell us of changes; none without an owner.
  std::optional<Owner> owner_of(Name name, bool fresh);
  void forget(Name name);
  // Whether the name has not changed hands since this owner was looked up.
  bool still(Name name, const Owner& owner) const;
  // A method of the shell's connection; the reply or null, with why in *failure.
  struct Failure {
    bool no_shell = false;  // nothing owns org.gnome.Shell (or no bus)
    std::string error;      // the call's D-Bus error name
  };
  GVariant* ask_shell(const char* path, const char* iface, const char* method, GVariant* args, const char* reply_type,
                      Failure* failure = nullptr);
  // Has the bus send this connection the signals of the owner (replacing the rule kept in
  // *rule); false when the bus refused.
  bool listen(const std::string& rule_text, std::string* rule);
  // The idle time from the monitor of this owner, learning it first when it is new.
  std::optional<std::uint64_t> idle_of(const Owner& monitor);

  std::string address_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
  // What the bus told (heard on the connection's own thread), shared with the connection's
  // message filter; whether the bus tells changes of owner on this connection, and the owners
  // kept (under mutex_).
  std::shared_ptr<Heard> heard_;
  unsigned filter_ = 0;
  bool watching_ = false;
  Owner kept_[2];
  std::chrono::steady_clock::time_point tried_{};
  bool told_missing_ = false;
  // Learning a new owner (its signals, its first answers) is done by one caller at a time.
  std::mutex learn_;
  std::string shell_rule_, monitor_rule_;  // the signals asked of the bus (learn_)
  std::string replaced_under_;             // the shell that runs code other than this program's (mutex_)
};

class Workspace final : public wexa_core::os::Workspace {
 public:
  Workspace(std::shared_ptr<Shell> shell, std::string desktop);

  std::optional<wexa_core::os::Frontmost> frontmost() override;
  std::vector<std::int32_t> running(std::string_view id) override;
  bool quit(std::int32_t pid) override;
  bool hide(std::int32_t pid) override;
  bool launch_hidden(std::string_view id) override;
  std::span<const std::string_view> test_apps() const override;
  std::string unreadable() override;
  void set_up() override;
  std::string background() override;

 private:
  void remember(pid_t pid);
  bool known(pid_t pid, std::uint64_t start_time);

  std::shared_ptr<Shell> shell_;
  std::string desktop_;
  desktop::Index index_;
  programs::Programs programs_;
  programs::Seen seen_;
};

class Idle final : public wexa_core::os::Idle {
 public:
  explicit Idle(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}
  std::optional<double> seconds() override;

 private:
  std::shared_ptr<Shell> shell_;
};

}  // namespace wexa_platform::gnome
