/*
 * Builds JSON events from errors and messages and posts each from a detached thread. The entry
 * points copy their arguments into a closure for send_later; scrubbing, symbolising and the
 * envelope are then done on the new thread, so the caller does not wait for them. Errors and
 * messages draw on one process-wide count, taken before anything is queued. The Sent handle
 * finishes on success, on failure and when sending is off, so waiting on it tells that the attempt
 * is over, not that the report arrived.
 */
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/diag/diag.hpp"
#include "app/diag/internal.hpp"
#include "app/logs/log.hpp"
#include "app/logs/logs.hpp"
#include "app/logs/sinks.hpp"
#include "app/report/report.hpp"
#include "app/text/text.hpp"

#ifndef WEXA_ERROR_REPORTS
#define WEXA_ERROR_REPORTS ""
#endif

namespace wexa_app::diag {

using wexa_core::json::Value;

namespace {

constexpr unsigned kMaxReports = 20;
constexpr std::size_t kReportChars = 16384;

// Keeps counting past the limit: the twentieth call reads 19 and passes, the twenty-first reads 20
// and does not. Only the number matters and no other data is published through it, so relaxed
// order is enough.
std::atomic<unsigned> g_reports{0};

// True when this report may still be sent (the first 20 of the process).
bool count_report() { return g_reports.fetch_add(1, std::memory_order_relaxed) < kMaxReports; }

}  // namespace

// ---- AppError

bool captures_stacks() {
  // Unset and exactly "0" mean no stacks; another value, such as "1" or "false", turns them on.
  const char* value = std::getenv(BACKTRACE_SWITCH);
  return value && std::string_view(value) != "0";
}

// The skip of 1 leaves out the constructor's own frame, so the stack starts where the error was
// made.
AppError::AppError(std::string root)
    : layers_{{std::move(root), {}}}, trace_(captures_stacks() ? capture(1) : nullptr) {}

// Layers run from the outermost to the root, so new context goes in front. The cause's trace is
// taken over and no new one is made: the stack stays that of the root error.
AppError::AppError(std::string context, AppError cause)
    : layers_(std::move(cause.layers_)), trace_(std::move(cause.trace_)) {
  layers_.insert(layers_.begin(), Layer{std::move(context), {}});
}

AppError AppError::engine(std::uint16_t status, std::string_view key) {
  return typed("EngineError", fmt::format("engine answer {} {}", status, key));
}

AppError AppError::typed(std::string type, std::string text) {
  AppError e;
  e.layers_.push_back(Layer{std::move(text), std::move(type)});
  if (captures_stacks()) e.trace_ = capture(1);
  return e;
}

AppError AppError::context(std::string text) && { return AppError(std::move(text), std::move(*this)); }
AppError AppError::context(std::string text) const& { return AppError(std::move(text), AppError(*this)); }

std::string AppError::chain() const {
  std::string out;
  for (const auto& layer : layers_) {
    if (!out.empty()) out += ": ";
    out += layer.text;
  }
  return out;
}

// ---- Events

Event build_event(Value values, Value contexts, bool critical, std::string_view origin) {
  Event e = Value::object();
  e["contexts"] = std::move(contexts);
  e["environment"] = "production";
  e["event_id"] = random_hex();
  e["exception"] = {{"values", std::move(values)}};
  e["level"] = critical ? "fatal" : "error";
  e["platform"] = origin == "window" ? "javascript" : "native";
  e["release"] = RELEASE;
  e["tags"] = {{"critical", critical}, {"origin", wexa_core::json::valid_utf8(origin)}, {"os", "macos"}};
  e["timestamp"] = logs::now_seconds();
  return e;
}

Event report_chain(const AppError& error, bool critical, std::string_view origin) {
  const auto& layers = error.layers();
  std::vector<std::string> texts;
  texts.reserve(layers.size());
  for (const auto& layer : layers) texts.push_back(scrub(layer.text));

  Value values = Value::array();
  for (std::size_t i = 0; i < layers.size(); ++i) {
    // With two untyped layers the first becomes "Context" and the last, the root, "Error"; a type
    // given through typed() wins over both.
    std::string type = !layers[i].type.empty() ? layers[i].type : i + 1 == layers.size() ? "Error" : "Context";
    values.push_back(
        {{"type", std::move(type)}, {"value", texts[i]}, {"mechanism", {{"type", "chained"}, {"handled", !critical}}}});
  }
  // The event lists the root cause first, the opposite of the layers; the outermost layer thus
  // ends up last and takes the stack.
  std::reverse(values.begin(), values.end());
  if (!values.empty()) {
    // An error made while stacks were off has no trace; then the stack of this function's caller
    // is used.
    auto trace = error.trace() ? error.trace() : capture(1);
    values.back()["stacktrace"] = {{"frames", frames(trace_text(*trace))}};
  }

  std::string report;
  for (const auto& t : texts) {
    if (!report.empty()) report += ": ";
    report += t;
  }
  Value contexts = {{"chain", {{"layers", layers.size()}, {"report", clip(report, kReportChars)}}}};
  return build_event(std::move(values), std::move(contexts), critical, origin);
}

std::string event_envelope(std::string_view dsn_text, const Event& event) {
  // The id is repeated here from the event and stays null when the event has none. Newlines
  // separate the parts of an envelope, so each dump must fit on one line.
  Value header = {{"dsn", dsn_text}, {"event_id", nullptr}};
  if (const Value* id = wexa_core::json::find(event, "event_id")) header["event_id"] = *id;
  Value item = {{"type", "event"}};
  return wexa_core::json::dump(header) + "\n" + wexa_core::json::dump(item) + "\n" + wexa_core::json::dump(event) +
         "\n";
}

// ---- Sending

void Sent::done() {
  {
    // Set under the lock so that a waiter between its test of done_ and its sleep cannot miss the
    // wake-up.
    std::lock_guard lock(lock_);
    done_ = true;
  }
  cv_.notify_all();
}

bool Sent::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  return cv_.wait_for(lock, timeout, [this] { return done_; });
}

std::shared_ptr<Sent> send_later(std::function<Event()> build) {
  auto sent = std::make_shared<Sent>();
  std::string dsn_text = dsn();
  if (!parse_dsn(dsn_text) || !logs::switch_on(WEXA_ERROR_REPORTS)) {
    sent->done();
    return sent;
  }
  try {
    std::thread([sent, dsn_text = std::move(dsn_text), build = std::move(build)] {
      try {
        post_envelope(event_envelope(dsn_text, build()));
      } catch (...) {
      }
      // Stands after the inner try so that a failing build or post also releases the waiters; an
      // exception leaving the thread would end the program.
      sent->done();
    }).detach();
  } catch (...) {
    // No thread could be started: the report is dropped like one that failed to send.
    sent->done();
  }
  return sent;
}

void send(Event event) {
  // Moving the event out works only because send_later calls build once; a second call would find
  // it emptied.
  send_later([event = std::move(event)]() mutable { return std::move(event); });
}

// ---- Entry points

void report_error(const AppError& error, bool critical, std::string_view origin) noexcept {
  (void)report_error_sent(error, critical, origin);
}

void report_error_wait(const AppError& error, bool critical, std::string_view origin,
                       std::chrono::milliseconds wait) noexcept {
  auto sent = report_error_sent(error, critical, origin);
  if (sent && wait.count() > 0) (void)sent->wait_for(wait);
}

std::shared_ptr<Sent> report_error_sent(const AppError& error, bool critical, std::string_view origin) noexcept {
  try {
    // Logged before the count is taken, so errors beyond the twentieth still reach the log.
    logs::event(logs::Level::Error, "wexa_app::diag", error.display(),
                {{"critical", critical}, {"origin", origin}, {"error", error.chain()}});
    if (!count_report()) return nullptr;
    return send_later(
        [error, critical, origin = std::string(origin)] { return report_chain(error, critical, origin); });
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<Sent> report_message_sent(std::string_view kind, std::string_view message,
                                          std::optional<std::string_view> stack, bool critical, std::string_view origin,
                                          std::optional<double> timestamp) {
  if (!count_report()) return nullptr;
  // The views may dangle once the caller returns, so the texts are copied before the thread
  // starts. These copies can throw, which is why the noexcept report_message wraps the call.
  return send_later([kind = std::string(kind), message = std::string(message),
                     stack = stack ? std::optional<std::string>(*stack) : std::nullopt, critical,
                     origin = std::string(origin), timestamp] {
    Value value = {{"type", scrub(kind)}, {"value", scrub(message)}};
    if (stack) value["stacktrace"] = {{"frames", frames(*stack)}};
    Event e = build_event(Value::array({std::move(value)}), Value::object(), critical, origin);
    if (timestamp) e["timestamp"] = *timestamp;
    return e;
  });
}

void report_message(std::string_view kind, std::string_view message, std::optional<std::string_view> stack,
                    bool critical, std::string_view origin) noexcept {
  try {
    (void)report_message_sent(kind, message, stack, critical, origin);
  } catch (...) {
  }
}

void diagnostics_log(std::string_view level, std::string_view message) noexcept {
  try {
    std::string text = clip(message, 2048);
    logs::Level l = level == "error" ? logs::Level::Error : level == "warn" ? logs::Level::Warn : logs::Level::Info;
    logs::event(l, "window", text);
  } catch (...) {
  }
}

void diagnostics_report(std::string_view kind, std::string_view message, std::optional<std::string_view> stack,
                        bool critical) noexcept {
  try {
    std::string k = clip(kind, 128);
    std::string m = clip(message, 4096);
    std::optional<std::string> s;
    // s owns the clipped text while report_message copies from it. The limits apply before
    // scrubbing: a kind of 200 characters reaches scrub as 128.
    if (stack) s = clip(*stack, 16384);
    report_message(k, m, s ? std::optional<std::string_view>(*s) : std::nullopt, critical, "window");
  } catch (...) {
  }
}

}  // namespace wexa_app::diag
