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
#include "app/shell/calls.hpp"

namespace wexa_app::commands {

// The one answer of a command (the JSON text of its value, or the rejection text).
using shell::Answer;

// A JSON text answered as it is: the view text that an emit just sent.
struct Json {
  std::string text;
};

// What the error policy does with a failed long command.
enum class Sorted {
  Report,  // a failure: status 500 or more, or the key "vault.unavailable" or "engine.reply"
  Refuse,  // anything else: one INFO line "command refused"
};
Sorted sort(const engine::EngineError& error);

// Applies the policy to one failure (the report, or the log line) and gives the rejection:
// the JSON text of the error record.
Answer settle(const engine::EngineError& error);

// A long command's outcome as its answer: the JSON text, or the error record settled.
Answer settled(engine::Outcome<Json> outcome);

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

// Runs a long command on the calling thread (a pool thread) and gives its answer; an
// exception that escapes it (a fault of the program) rejects with a text that is not JSON and
// is reported as a crash would be, never as a refused or failed command.
Answer guarded(const std::function<Answer()>& run);

}  // namespace wexa_app::commands
