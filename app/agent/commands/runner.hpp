// The command runner: the bodies of the long commands (service calls, a test app, the login
// item) run on a pool of blocking threads, never on the thread that delivers commands, and
// their failures are sorted once here: failures of the service or of this computer are
// reported, refusals are logged, and the user interface gets the error record in both cases.
// Here too the one refusal of every command, and its one text for the page.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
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

// A command that does not do what was asked says why with one Refusal, from its body (or the
// reading of its arguments, or the dispatcher) to the page. One with a key is an error
// record the page turns into its own words: the family service's (status, code and retry
// delay with it, the key itself empty when the service named none) or the program's own
// ("own.invalid"). A plain one is a text of the program's alone (a bad argument, an unknown
// command, a challenge page that is not the service's).
struct Refusal {
  std::string key;
  std::string message;
  std::uint16_t status = 0;
  std::string code;               // the service's error code, decimal digits ("40002")
  std::uint64_t retry_after = 0;  // seconds
  bool plain = false;             // the message alone, no record

  // The program's own refusal under a key.
  static Refusal keyed(std::string_view key);
  // A plain text.
  static Refusal text(std::string message);
  // What the service said.
  static Refusal of(const engine::EngineError& error);

  // The page's one text of it: a record's JSON
  // ({"code":"engine","errorCode","key","message","retryAfter","status"}, always all six, so
  // always beginning with '{'), or a plain one's message as it stands.
  std::string wire() const;

  bool operator==(const Refusal&) const = default;
};

// What a body gives that may refuse.
template <class T>
using Refused = std::expected<T, Refusal>;

// What the error policy does with a failed long command.
enum class Sorted {
  Report,  // a failure: status 500 or more, or the key "vault.unavailable" or "engine.reply"
  Refuse,  // anything else: one INFO line "command refused"
};
Sorted sort(const engine::EngineError& error);

// The answer that refuses: the page's one text of the refusal.
Answer refuse(const Refusal& refusal);

// Applies the policy to one failure of the service (the report, or the log line) and gives
// the refusal: the error record.
Refusal settle(const engine::EngineError& error);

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
// exception that escapes it (a fault of the program) refuses plainly ("task panicked: ...")
// and is reported as a crash would be, never as a refused or failed command.
Answer guarded(const std::function<Answer()>& run);

}  // namespace wexa_app::commands
