#include "core/os/system.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/os/testing/fake.hpp"

namespace wexa_core::os {
namespace {

using namespace std::chrono_literals;

struct SelfTestCase {
  const char* name;
  bool front = true;
  bool sandboxed = false;
  std::vector<std::string> already_running;
  int starts_after = 0;
  int quits_after = 0;
  bool launches = true;
  bool quits = true;
  std::optional<std::string> result;
  std::vector<std::string> calls;
};

TEST(SelfTest, StepsDeadlinesAndReasons) {
  const SelfTestCase cases[] = {
      {.name = "no frontmost", .front = false, .result = "frontmost"},
      {.name = "sandboxed passes at once", .sandboxed = true},
      {.name = "plain pass", .calls = {"launch galculator", "quit 1000"}},
      {.name = "calculator open uses chess",
       .already_running = {"galculator"},
       .calls = {"launch xboard", "quit 1000"}},
      {.name = "all open", .already_running = {"galculator", "xboard", "xpad"}, .result = "unsupported"},
      {.name = "launcher fails", .launches = false, .result = "launch", .calls = {"launch galculator"}},
      // Polls run at 0, 0.2, ... 9.8 s: the 50th poll is the last before the 10 s deadline.
      {.name = "shows up on the last poll", .starts_after = 50, .calls = {"launch galculator", "quit 1000"}},
      {.name = "shows up too late", .starts_after = 51, .result = "launch", .calls = {"launch galculator"}},
      {.name = "ends on the last poll", .quits_after = 50, .calls = {"launch galculator", "quit 1000"}},
      {.name = "ends too late", .quits_after = 51, .result = "quit", .calls = {"launch galculator", "quit 1000"}},
      {.name = "refuses to quit", .quits = false, .result = "quit", .calls = {"launch galculator", "quit 1000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Workspace w;
    if (c.front) w.front = Frontmost{"org.example.Editor", "Editor", 77};
    for (std::string_view id : LINUX_TEST_APPS) {
      auto& app = w.apps[std::string(id)];
      app.starts_after = c.starts_after;
      app.quits_after = c.quits_after;
      app.launches = c.launches;
      app.quits = c.quits;
    }
    std::int32_t other = 500;
    for (const auto& id : c.already_running) w.apps[id].pids.push_back(other++);
    fake::Clock clock;
    EXPECT_EQ(self_test(w, c.sandboxed, clock), c.result);
    EXPECT_EQ(w.calls, c.calls);
    for (auto d : clock.sleeps) EXPECT_EQ(d, 200ms);
    if (!c.result && !c.sandboxed) {
      for (std::string_view id : LINUX_TEST_APPS) {
        if (std::find(c.already_running.begin(), c.already_running.end(), id) == c.already_running.end()) {
          EXPECT_TRUE(w.running(id).empty()) << id;  // a pass leaves no test app behind
        }
      }
    }
  }
}

TEST(SelfTest, QuitsEveryInstanceOfTheTestApp) {
  fake::Workspace w;
  w.front = Frontmost{"a", "A", 1};
  w.candidates = {MACOS_TEST_APPS[0], MACOS_TEST_APPS[1], MACOS_TEST_APPS[2]};
  for (auto id : MACOS_TEST_APPS) w.apps[std::string(id)];
  w.apps["com.apple.calculator"].starts_after = 1;
  w.apps["com.apple.calculator"].processes = 2;
  fake::Clock clock;
  EXPECT_EQ(self_test(w, false, clock), std::nullopt);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"launch com.apple.calculator", "quit 1000", "quit 1001"}));
}

struct PermissionCase {
  const char* name;
  bool installed = true;
  fake::Notifier::Mode mode = fake::Notifier::Mode::answer;
  int status = 2;
  std::optional<bool> result;
  int requests = 0;
};

TEST(Notifications, MapsTheSystemAnswerAndAsksOncePerProcess) {
  const PermissionCase cases[] = {
      {.name = "not an installed app", .installed = false, .result = std::nullopt},
      {.name = "denied", .status = 1, .result = false},
      {.name = "authorized", .status = 2, .result = true},
      {.name = "provisional", .status = 3, .result = true},
      {.name = "ephemeral", .status = 4, .result = true},
      {.name = "not determined asks", .status = 0, .result = std::nullopt, .requests = 1},
      {.name = "unknown status asks", .status = 9, .result = std::nullopt, .requests = 1},
      {.name = "handler dropped", .mode = fake::Notifier::Mode::drop, .result = std::nullopt},
      {.name = "never answers", .mode = fake::Notifier::Mode::never, .result = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = std::make_shared<fake::Notifier>();
    n->installed = c.installed;
    n->mode = c.mode;
    n->status = c.status;
    std::atomic<bool> asked{false};
    EXPECT_EQ(notifications(n, 200ms, asked), c.result);
    EXPECT_EQ(notifications(n, 200ms, asked), c.result);
    EXPECT_EQ(n->requests.load(), c.requests);
  }
}

TEST(Notifications, NeverWaitsPastTheBoundAndDropsLateAnswers) {
  auto n = std::make_shared<fake::Notifier>();
  n->mode = fake::Notifier::Mode::never;
  std::atomic<bool> asked{false};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(notifications(n, NOTIFICATION_WAIT, asked), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, NOTIFICATION_WAIT);
  n->answer_late(2);  // the caller has gone: nothing to deliver to, nothing breaks
  EXPECT_EQ(n->requests.load(), 0);
}

TEST(Notifications, AHandlerThatDropsTheReplyEndsTheWaitAtOnce) {
  auto n = std::make_shared<fake::Notifier>();
  n->mode = fake::Notifier::Mode::drop;
  std::atomic<bool> asked{false};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(notifications(n, std::chrono::minutes(10), asked), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(10));
}

}  // namespace
}  // namespace wexa_core::os
