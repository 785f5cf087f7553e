// A page's calls of the program's own commands as the command bridge hands them on, and the
// one answer of every command, the program's own and the shell's alike.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/shell/permissions.hpp"
#include "core/json/fwd.hpp"

namespace wexa_app::shell {

// The answer to one command: the JSON text of the value, or the rejection text.
struct Answer {
  bool ok = true;
  std::string text;
  static Answer value(std::string json) { return {true, std::move(json)}; }
  static Answer reject(std::string message) { return {false, std::move(message)}; }
};
using Reply = std::function<void(Answer)>;

// One call of the program's own commands (a name without "plugin:"), its caller already let
// through by the permissions. The bridge reads the arguments once; whatever they are, they
// are handed on as read.
struct Call {
  const Caller& caller;
  std::string_view name;
  // The arguments, or nullptr when the page sent bytes that are not JSON.
  const wexa_core::json::Value* args = nullptr;
};

// The program's own commands behind the bridge.
class Commands {
 public:
  virtual ~Commands() = default;
  // Answers exactly once: before the return, or later from any thread. A name the program
  // does not know is rejected with "Command <name> not found".
  virtual void invoke(const Call& call, Reply reply) = 0;
};

}  // namespace wexa_app::shell
