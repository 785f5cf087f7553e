// A recording fake of the agent hooks for tests: every call is kept in order, and the
// answers of decided_notice can be scripted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <optional>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/realtime/hooks.hpp"
#include "core/json/value.hpp"

namespace wexa_app::agent {

class RecordingHooks : public Hooks {
 public:
  struct Call {
    std::string name;  // "queue", "emit", "failed", "connected", "disconnected", "decided_notice", "notify"
    std::optional<Work> work;
    std::optional<engine::EngineError> error;
    wexa_core::json::Value request;
    std::string language;
    std::optional<Notice> notice;
  };

  // Run inside failed(), e.g. to unpair the engine the way the agent does.
  std::function<void(const engine::EngineError&)> on_failed;
  // The answer of decided_notice; none by default.
  std::function<std::optional<Notice>(const wexa_core::json::Value&, std::string_view)> notice_for;

  void queue(Work work) override { record({.name = "queue", .work = work}); }
  void emit() override { record({.name = "emit"}); }
  engine::EngineError failed(engine::EngineError error) override {
    record({.name = "failed", .error = error});
    if (on_failed) on_failed(error);
    return error;
  }
  void connected() override { record({.name = "connected"}); }
  void disconnected() override { record({.name = "disconnected"}); }
  std::optional<Notice> decided_notice(const wexa_core::json::Value& request,
                                       std::string_view language) override {
    std::optional<Notice> n = notice_for ? notice_for(request, language) : std::nullopt;
    record({.name = "decided_notice", .request = request, .language = std::string(language), .notice = n});
    return n;
  }
  void notify(const Notice& notice) override { record({.name = "notify", .notice = notice}); }

  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.name);
    return out;
  }
  // Waits until pred holds for the calls so far, or the timeout passes; whether it held.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout,
                const std::function<bool(const std::vector<Call>&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(calls_); });
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

 private:
  void record(Call c) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(c));
    }
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

}  // namespace wexa_app::agent
