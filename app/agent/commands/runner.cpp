#include "app/agent/commands/runner.hpp"

#include <exception>
#include <utility>

#include "app/diag/diag.hpp"
#include "app/logs/log.hpp"

namespace wexa_app::commands {

Sorted sort(const engine::EngineError& error) {
  if (error.status >= 500 || error.key == engine::keys::vault || error.key == engine::keys::reply) {
    return Sorted::Report;
  }
  return Sorted::Refuse;
}

Refusal Refusal::keyed(std::string_view key) { return Refusal{.key = std::string(key)}; }

Refusal Refusal::text(std::string message) { return Refusal{.message = std::move(message), .plain = true}; }

Refusal Refusal::of(const engine::EngineError& error) {
  return Refusal{error.key, error.message, error.status, error.code, error.retry_after, false};
}

std::string Refusal::wire() const {
  if (plain) return message;
  engine::EngineError record{status, key, message, code, retry_after};
  return record.to_json();
}

Answer refuse(const Refusal& refusal) { return Answer::reject(refusal.wire()); }

Refusal settle(const engine::EngineError& error) {
  if (sort(error) == Sorted::Report) {
    diag::AppError report("command failed", diag::AppError::engine(error.status, error.key));
    diag::report_error(report, false, "shell");
  } else {
    logs::info("wexa_app::agent", "command refused", {{"status", error.status}, {"key", error.key}});
  }
  return Refusal::of(error);
}

Answer guarded(const std::function<Answer()>& run) {
  std::string fault;
  try {
    return run();
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  // A fault of the program: reported like a crash, and the call rejected with plain text.
  std::string text = "task panicked: " + fault;
  diag::report_error(diag::AppError(text), true, "shell");
  return refuse(Refusal::text(std::move(text)));
}

Pool::Pool(std::size_t max_threads) : max_(max_threads == 0 ? 1 : max_threads) {}

Pool::~Pool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void Pool::post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  if (jobs_.size() > idle_ && threads_.size() < max_) {
    threads_.emplace_back([this] { run(); });
  } else {
    cv_.notify_one();
  }
}

void Pool::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing left to do
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace wexa_app::commands
