// What the real-time channel calls of the agent: work for its queue, its error handling, the
// socket flag and notifications. The interface belongs to the channel, its user; the agent
// implements it (in namespace agent, whose queue and texts it names); tests use the
// recording fake in app/realtime/testing/hooks_fake.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/error.hpp"
#include "app/shell/desktop.hpp"
#include "core/json/fwd.hpp"

namespace wexa_app::agent {

// The kinds of work of the agent's queue.
enum class Work : std::uint8_t {
  Full = 0,
  Sync = 1,
  SelfTest = 2,
  Reports = 3,
  Game = 4,
  Location = 5,
  // No job: the worker looks at its timers at once.
  Timers = 255,
};

// A notification: the shell's record (the agent fills in the texts of its actions).
using shell::Notice;

class Hooks {
 public:
  virtual ~Hooks() = default;

  // Hands a kind of work to the agent's worker and returns at once.
  virtual void queue(Work work) = 0;
  // Rebuilds the view and pushes it to the user interface when it changed.
  virtual void emit() = 0;
  // Records the error as the agent's last error, unpairs the device when the error says
  // the pairing has ended, pushes the view, and hands the same error back.
  virtual engine::EngineError failed(engine::EngineError error) = 0;
  // The real-time channel is connected (may queue a catch-up sync), or no longer is.
  virtual void connected() = 0;
  virtual void disconnected() = 0;
  // The title and body telling the child how a request was decided, in the language given
  // (its first two letters choose the catalogue), or none.
  virtual std::optional<Notice> decided_notice(const wexa_core::json::Value& request, std::string_view language) = 0;
  // Shows one system notification; a failure is ignored.
  virtual void notify(const Notice& notice) = 0;
};

}  // namespace wexa_app::agent
