// The one dispatcher of the user interface's commands and the window-event handler. The
// command bridge hands it every call of the program's own commands, its arguments read
// once; it answers with the one answer type of the shell and knows nothing of the toolkit.
//
// Every command is one row of the table in dispatch.cpp: its name, its arguments (each read
// under its exact key with a fixed type, in the row's order; the first one missing or of the
// wrong type refuses the call before the body runs), where it runs, and its body. The
// program's start hands the dispatcher one Context: what the bodies reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/agent/commands/args.hpp"
#include "app/agent/commands/runner.hpp"
#include "app/shell/calls.hpp"

namespace wexa_app::agent {
class Agent;
}
namespace wexa_app::engine {
class Service;
}
namespace wexa_app::shell {
class Gate;
}

namespace wexa_app::commands {

using shell::Reply;

// What the commands reach.
struct Context {
  // The agent, or nullptr before its start; empty: the process's agent.
  std::function<agent::Agent*()> agent;
  // The service client; empty: the process's.
  std::function<engine::Service&()> service;
  // The challenge view's operations (empty: nothing happens, captcha_open answers null).
  std::function<std::expected<void, std::string>(std::string url, std::optional<Slot> slot)> captcha_open;
  std::function<void(Slot slot, bool visible)> captcha_place;
  std::function<void()> captcha_close;
  // Hides the window "main" (its close is turned into a hide).
  std::function<void()> hide_main;
  // The answers that come later, from a pool thread, pass through the gate, which drops them
  // once the window layer is gone; none: they are given at once.
  shell::Gate* gate = nullptr;

  // The started agent; before the start the program stops, as every agent entry point does
  // ("agent::start runs in setup").
  agent::Agent& started() const;
  // The agent, or nullptr before its start.
  agent::Agent* agent_if_started() const;
  engine::Service& service_client() const;
};

// How the handler treats a window event.
enum class WindowEvent { CloseRequested, Destroyed, Other };
enum class WindowAction {
  Default,       // the shell's own handling
  PreventClose,  // the close is prevented (the window was hidden instead)
};

// The 23 command names, in the table's order.
std::span<const std::string_view> command_names();

// Where a command runs: answered inside invoke(), or on a pool thread as a task, or on a pool
// thread as a long command of the runner (which also goes through the error policy).
enum class Runs { Inline, Task, Runner };
std::optional<Runs> runs(std::string_view name);

// The configuration object of app_config (keys sorted); the same on every call.
Value app_config();

// diagnostics_set: stores the choice, then marks it decided (both sequentially consistent).
void diagnostics_set(bool enabled);

class Dispatcher final : public shell::Commands {
 public:
  explicit Dispatcher(Context context, std::size_t pool_threads = 32);
  // Waits for the calls still running on the pool.
  ~Dispatcher() override;

  // A name outside the table is rejected at once and nothing runs; the commands that run
  // inline answer before the return, the others later from a pool thread.
  void invoke(const shell::Call& call, Reply reply) override;

  WindowAction on_window_event(std::string_view label, WindowEvent event);

 private:
  Context context_;
  Pool pool_;
};

}  // namespace wexa_app::commands
