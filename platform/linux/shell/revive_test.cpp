// The bound on bringing back a view whose web process ended, on readings of the uptime clock.
#include "platform/linux/shell/revive.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wexa_platform::shell {
namespace {

using namespace std::chrono_literals;
using Uptime = Revivals::Uptime;

TEST(Revivals, ThreeAMinuteThenTheNextWhenTheOldestIsAMinuteOld) {
  struct Step {
    Uptime at;
    Uptime wait;  // what the bound says at that moment (an attempt follows when it is zero)
  };
  // Uptime starts anywhere: 1000 s here.
  const std::vector<Step> steps = {
      {1000s, 0s},       // the first ending
      {1001s, 0s},       // the reload's process ended again
      {1010s, 0s},       // and once more: the third within the minute
      {1011s, 49s},      // the fourth waits until the first is a minute old
      {1059999ms, 1ms},  // one millisecond short of it
      {1060s, 0s},       // now: attempt (the first has left the minute)
      {1061s, 0s},       // the second has left too
      {1062s, 8s},       // attempts at 1010, 1060 and 1061: the next at 1070
      {1200s, 0s},       // long after: the bound is free again
  };
  Revivals r;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(r.wait(step.at), step.wait);
    if (step.wait == 0s) r.take(step.at);
  }
}

TEST(Revivals, AnAttemptMadePastTheBoundStillCounts) {
  // A window shown by hand, or a revival that came late, is an attempt all the same.
  Revivals r;
  for (int i = 0; i < 5; ++i) r.take(Uptime(10s));
  EXPECT_EQ(r.wait(Uptime(69s)), 1s);
  EXPECT_EQ(r.wait(Uptime(70s)), 0s);
}

}  // namespace
}  // namespace wexa_platform::shell
