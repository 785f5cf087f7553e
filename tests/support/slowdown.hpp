// How much slower than an idle machine the tests may run: the environment variable
// WEXA_TEST_SLOWDOWN (a number >= 1, default 1; scripts/test raises it when the machine is busy).
// Every ceiling a test waits against is scaled by it; a verdict never rests on a fixed sleep.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace wexa_test {

inline double slowdown() {
  static const double factor = [] {
    const char* text = std::getenv("WEXA_TEST_SLOWDOWN");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    return (end != text && *end == '\0' && value >= 1.0 && value <= 100.0) ? value : 1.0;
  }();
  return factor;
}

// A ceiling tuned on an idle machine, scaled by the slowdown factor.
template <class Rep, class Period>
std::chrono::milliseconds ceiling(std::chrono::duration<Rep, Period> idle) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      std::chrono::duration<double, std::milli>(idle).count() * slowdown()));
}

// Asks `ready` until it says yes or the scaled ceiling has passed; its last answer.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds idle_limit = std::chrono::seconds(10),
                       std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  auto until = std::chrono::steady_clock::now() + ceiling(idle_limit);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > until) return ready();
    std::this_thread::sleep_for(step);
  }
}

}  // namespace wexa_test
