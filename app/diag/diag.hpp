// Error reports to the error-report service, the user's diagnostics choice and the crash
// hook. Nothing here blocks or fails its caller: reports go out on threads of their own and
// their answers are not read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/report/report.hpp"

namespace wexa_app::diag {

struct Trace;  // a stack captured where an error was made

// The process's stack-trace switch: error values capture their stack where they are made
// while it is set to anything but "0" (the start sets it to "1" unless the environment
// gives it). A report still carries the stack of where it was sent.
inline constexpr const char* BACKTRACE_SWITCH = "WEXA_BACKTRACE";
bool captures_stacks();

// An error with the chain of what was being done, outermost first, down to the root cause.
//
//   AppError e = AppError("disk full").context("saving usage");   // "saving usage: disk full"
//   AppError e2("starting the engine", AppError::engine(503, "network"));
class AppError {
 public:
  struct Layer {
    std::string text;  // display text
    // The error's type name when it is one of the program's own records (a service error is
    // "EngineError"); empty for plain layers.
    std::string type;
  };

  // A root cause given by its text. Captures the stack here when captures_stacks().
  explicit AppError(std::string root);
  // A context over a cause: "context: cause...".
  AppError(std::string context, AppError cause);
  // A service error record as the root cause: "engine answer <status> <key>".
  static AppError engine(std::uint16_t status, std::string_view key);
  // A root layer of a given type name.
  static AppError typed(std::string type, std::string text);

  // This error with one more outer layer.
  AppError context(std::string text) &&;
  AppError context(std::string text) const&;

  const std::vector<Layer>& layers() const { return layers_; }
  // The outermost layer's text.
  const std::string& display() const { return layers_.front().text; }
  // Every layer's text, outermost first, joined with ": ".
  std::string chain() const;
  const std::shared_ptr<const Trace>& trace() const { return trace_; }

 private:
  AppError() = default;
  std::vector<Layer> layers_;
  std::shared_ptr<const Trace> trace_;
};

// Logs the error (ERROR, target "wexa_app::diag") and, for the first 20 reports of the
// process, sends a report with its chain and stack. origin: "shell" for the program's own
// errors.
void report_error(const AppError& error, bool critical, std::string_view origin) noexcept;

// Sends a report made of texts (counted against the same limit of 20). origin "window"
// marks reports from the user interface.
void report_message(std::string_view kind, std::string_view message, std::optional<std::string_view> stack,
                    bool critical, std::string_view origin) noexcept;

// The user-interface commands "diagnostics_log" and "diagnostics_report".
void diagnostics_log(std::string_view level, std::string_view message) noexcept;
void diagnostics_report(std::string_view kind, std::string_view message, std::optional<std::string_view> stack,
                        bool critical) noexcept;

// Installs the crash hook for the process (once; later calls do nothing): an exception that
// nobody catches, on any thread, and std::terminate are logged and reported as critical
// before the previous terminate handler runs; fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP, SIGSYS) write a log line and a crash record with the native
// stack using only async-signal-safe calls, and the record is reported at the next start.
void install_panic_hook();

// For a program about to stop: report_error, then wait up to `wait` for the report to leave.
void report_error_wait(const AppError& error, bool critical, std::string_view origin,
                       std::chrono::milliseconds wait) noexcept;
// A fatal error the program stops for, handled as the crash hook handles a panic: the ERROR
// line "panic: <text>" and a critical report; waits up to `wait` for the report to leave.
void report_panic(std::string_view text, std::string_view place, std::chrono::milliseconds wait) noexcept;

}  // namespace wexa_app::diag
