// Inside the error reports: the event object and stacks. Used by the crash hook and the
// tests; callers elsewhere use app/diag/diag.hpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/diag/diag.hpp"
#include "core/json/value.hpp"

namespace wexa_app::diag {

using Event = wexa_core::json::Value;

// A stack as return addresses; symbolised only when a report is built.
struct Trace {
  std::vector<std::uintptr_t> pcs;
};

// The stack of the caller, without the `skip` innermost frames of its own.
std::shared_ptr<const Trace> capture(int skip = 0);
// One frame of a stack, symbolised (inlined calls give several frames for one address).
struct FrameInfo {
  std::string function;  // demangled; empty when unknown
  std::string file;      // empty when unknown
  int line = 0;
  std::uintptr_t pc = 0;
};
std::vector<FrameInfo> symbolise(const Trace& trace);
// The stack as text: "   N: function" lines, each followed by "             at file:line"
// when the place is known.
std::string trace_text(const Trace& trace);
std::string frames_text(const std::vector<FrameInfo>& frames);

// Stack text -> list of frames (50 at most, outermost first).
wexa_core::json::Value frames(std::string_view stack);
Event build_event(wexa_core::json::Value values, wexa_core::json::Value contexts, bool critical,
                  std::string_view origin);
Event report_chain(const AppError& error, bool critical, std::string_view origin);
// The envelope of one event.
std::string event_envelope(std::string_view dsn_text, const Event& event);

// Finishes when its report has been posted (or given up).
class Sent {
 public:
  void done();
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
};

// Posts the event on a thread of its own; the event is built there (symbolising a stack
// takes time that the caller does not wait for).
std::shared_ptr<Sent> send_later(std::function<Event()> build);
void send(Event event);

// report_error with a handle that tells when the report has left (none when it was not sent).
std::shared_ptr<Sent> report_error_sent(const AppError& error, bool critical, std::string_view origin) noexcept;

// The counted part of report_message; the handle tells when the report has left.
// timestamp: the moment of the event when it is not now (a crash of an earlier run).
std::shared_ptr<Sent> report_message_sent(std::string_view kind, std::string_view message,
                                          std::optional<std::string_view> stack, bool critical, std::string_view origin,
                                          std::optional<double> timestamp = std::nullopt);

// The crash hook's work for one failure: the ERROR line "panic: <payload>" with the place,
// then a critical report of kind "panic"; waits up to `wait` for the report to leave.
void panic_hook(std::string_view payload, std::string_view place, std::string_view stack,
                std::chrono::milliseconds wait);

namespace detail {
// Told by the log once its folder is usable (see logs::on_folder_ready): the crash path
// writes there, and a crash record left by an earlier run is reported now.
void log_folder_ready(const std::filesystem::path& dir) noexcept;
}  // namespace detail

}  // namespace wexa_app::diag
