// What a recording fake was asked, in order, under a lock: tests may read it, and wait for it,
// from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace wexa_test {

template <class Call>
class Recorder {
 public:
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Waits until pred holds for the calls so far, or the timeout (a ceiling the caller has
  // scaled) passes; whether it held.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout, const std::function<bool(const std::vector<Call>&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(calls_); });
  }

 protected:
  void record(Call c) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(c));
    }
    cv_.notify_all();
  }
  // f's answer on the calls so far, read under the lock.
  template <class F>
  auto read(F f) const {
    std::lock_guard lock(mu_);
    return f(calls_);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

}  // namespace wexa_test
