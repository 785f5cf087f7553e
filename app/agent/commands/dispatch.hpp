// The one dispatcher of the user interface's commands and the window-event handler. The
// desktop shell hands every call here as (window label, command name, arguments) with a
// responder and only forwards the answer; nothing here knows the toolkit.
//
// The dispatcher reads each command's arguments under their exact keys, in the table's
// order, and runs its body from a set of Bodies: the program's own set (bodies.hpp) binds
// them to the agent and to the shell's Desktop ports; tests give their own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/agent/commands/args.hpp"
#include "app/agent/commands/runner.hpp"
#include "app/engine/error.hpp"
#include "core/json/value.hpp"

namespace wexa_app::commands {

// One command call as the shell delivers it.
struct Call {
  std::string window;  // the label of the calling window ("main", "block")
  std::string name;    // matched byte for byte
  Value args = Value::object();
  bool raw = false;  // the shell received bytes that are not JSON (args is then not read)
};

// Answers one call exactly once, from any thread.
using Respond = std::function<void(Answer)>;

// The answer of a body that runs inline and can refuse: a value, or the rejection text (the
// JSON text of an error record, or the plain text its command gives).
using Reply = std::expected<Value, std::string>;
// The answer of a body that the runner runs: a value, or an error record.
using Long = engine::Outcome<Value>;

// The body of each command, with its arguments as read.
struct Bodies {
  std::function<Value()> agent_state;
  std::function<Value()> agent_history;
  std::function<Long()> agent_sync;
  std::function<Long()> agent_self_test;
  std::function<Long()> agent_login_item;
  std::function<Long(std::string action, std::string id)> agent_game;
  std::function<Long(std::string id)> agent_cancel;
  std::function<Long(std::uint32_t minutes, std::optional<std::string> reason)> agent_request;
  std::function<Long(std::string code, std::string captcha_token)> agent_pair;
  std::function<Reply(std::string id, std::string label, std::optional<std::uint32_t> minutes,
                      bool locked)>
      agent_own_add;
  std::function<Reply(std::string id)> agent_own_remove;
  std::function<Reply(bool on)> agent_rules_here;
  // A data URL, or none (answered as null).
  std::function<std::optional<std::string>(std::string id)> agent_app_icon;
  std::function<std::expected<void, std::string>(std::string language, std::string time_zone,
                                                 std::optional<std::uint64_t> break_min)>
      connect_hello;
  std::function<void()> open_location_settings;
  std::function<void()> block_close;
  std::function<std::expected<void, std::string>(std::string url, std::optional<Rect> slot)>
      captcha_open;
  std::function<void(Rect slot, bool visible)> captcha_place;
  std::function<void()> captcha_close;
  std::function<void(std::string level, std::string message)> diagnostics_log;
  std::function<void(std::string kind, std::string message, std::optional<std::string> stack,
                     bool critical)>
      diagnostics_report;
  std::function<void(bool enabled)> diagnostics_set;

  // Window events: hide the window "main" (a failure ignored); clear the blocked record.
  std::function<void()> hide_main;
  std::function<void()> unblock;
};

// How the handler treats a window event.
enum class WindowEvent { CloseRequested, Destroyed, Other };
enum class WindowAction {
  Default,       // the shell's own handling
  PreventClose,  // the close is prevented (the window was hidden instead)
};

// The 23 command names, in the table's order.
std::span<const std::string_view> command_names();

// How a command runs: answered inside invoke(), or on a pool thread (a task; a runner task
// also goes through the error policy).
enum class Runs { Inline, Task, Runner };
std::optional<Runs> runs(std::string_view name);

// The configuration object of app_config (keys sorted); the same on every call.
Value app_config();

// diagnostics_set: stores the choice, then marks it decided (both sequentially consistent).
void diagnostics_set(bool enabled);

class Dispatcher {
 public:
  explicit Dispatcher(Bodies bodies, std::size_t pool_threads = 32);
  // Waits for the calls still running on the pool.
  ~Dispatcher();

  // False for a name outside the table: nothing runs and respond is never called (the shell
  // rejects the call itself). True otherwise: respond is called exactly once, before the
  // return for the commands that run inline, later from a pool thread for the others.
  bool invoke(const Call& call, Respond respond);
  // invoke() and wait for the answer; none for a name outside the table.
  std::optional<Answer> call(const Call& call);

  WindowAction on_window_event(std::string_view label, WindowEvent event);

 private:
  Bodies bodies_;
  Pool pool_;
};

}  // namespace wexa_app::commands
