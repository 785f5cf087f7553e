// The command runner: the bodies of the long commands (service calls, a test app, the login
// item) run on a pool of blocking threads, never on the thread that delivers commands, and
// their failures are sorted once here: failures of the service or of this computer are
// reported, refusals are logged, and the user interface gets the error record in both cases.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/error.hpp"
#include "core/json/value.hpp"

namespace wexa_app::commands {

using wexa_core::json::Value;

// How one command call ends: resolved with a value, or rejected with a value (for the
// program's own rejections, a JSON string).
struct Answer {
  bool ok = true;
  Value value;

  static Answer resolve(Value v);
  // Rejected with the text as a JSON string.
  static Answer reject(std::string text);
  // Rejected with the JSON text of the error record.
  static Answer reject(const engine::EngineError& error);
};

// What the error policy does with a failed long command.
enum class Sorted {
  Report,  // a failure: status 500 or more, or the key "vault.unavailable" or "engine.reply"
  Refuse,  // anything else: one INFO line "command refused"
};
Sorted sort(const engine::EngineError& error);

// Applies the policy to one failure (the report, or the log line) and gives the rejection.
Answer settle(const engine::EngineError& error);

// The blocking pool: threads made on demand up to a limit, each running queued jobs in
// order; jobs beyond the limit wait for a free thread. The destructor waits for every job.
class Pool {
 public:
  explicit Pool(std::size_t max_threads = 32);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_;
  bool stopping_ = false;
};

// The body of a long command: the view, or the error record.
using Body = std::function<engine::Outcome<Value>()>;

// Runs the body on the calling thread (a pool thread) and turns its outcome into the answer:
// a value resolves; an error record is settled by the policy; an exception that escapes the
// body (a fault of the program) rejects with a text that is not JSON and is reported as a
// crash would be, never as a refused or failed command.
Answer blocking(const Body& body);

}  // namespace wexa_app::commands
