#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/login/run.hpp"
#include "platform/linux/power/logind.hpp"
#include "platform/linux/testing/desktop.hpp"
#include "platform/linux/testing/logind.hpp"

namespace wexa_platform {
namespace {

using testing::FakeLogind;
using testing::wait_until;

TEST(Logind, LeaveAndBackFollowSleepShutdownAndTheSession) {
  testing::Bus bus;
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
                          {"c7", "seat0", std::to_string(::getuid()), "child", "true"}));
  ::setenv("XDG_SESSION_ID", "c7", 1);

  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<bool> held_during_leave;
  std::vector<bool> held_at_back;
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return events;
  };

  {
    Logind power;
    power.watch(
        [&](std::string_view why) {
          bool held = logind.inhibited();  // the goodbye runs while the system still waits for us
          std::lock_guard lock(mutex);
          events.emplace_back(why);
          held_during_leave.push_back(held);
        },
        [&] {
          bool held = logind.inhibited();  // taken again before the desktop counts as back
          std::lock_guard lock(mutex);
          events.emplace_back("back");
          held_at_back.push_back(held);
        });
    ASSERT_TRUE(wait_until([&] { return logind.inhibited(); })) << "no delay lock taken";

    logind.emit("PrepareForSleep", true);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 1; }));
    EXPECT_TRUE(wait_until([&] { return !logind.inhibited(); })) << "the lock must go once the goodbye is out";

    // Waking up takes the lock again, then the desktop is back (the session stayed active).
    logind.emit("PrepareForSleep", false);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 2; }));

    // A shutdown called off only takes the lock back.
    logind.emit("PrepareForShutdown", true);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 3; }));
    logind.emit("PrepareForShutdown", false);
    EXPECT_TRUE(wait_until([&] { return logind.inhibited(); }));

    logind.set_active("c7", false);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 4; }));
    logind.set_active("c7", false);  // no change, no event
    logind.set_active("c7", true);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 5; }));

    // Asleep and awake while another user's session is in front: the desktop is back only when
    // ours is.
    logind.set_active("c7", false);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 6; }));
    logind.emit("PrepareForSleep", true);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 7; }));
    logind.emit("PrepareForSleep", false);
    EXPECT_TRUE(wait_until([&] { return logind.inhibited(); }));
    logind.set_active("c7", true);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 8; }));
    EXPECT_EQ(seen(), (std::vector<std::string>{"sleep", "back", "power off", "user switch", "back", "user switch",
                                                "sleep", "back"}));
    EXPECT_EQ(held_during_leave, (std::vector<bool>{true, true, true, true, true}));
    EXPECT_EQ(held_at_back, (std::vector<bool>{true, true, true}));
  }
  // Ending the watcher lets the lock go.
  EXPECT_TRUE(wait_until([&] { return !logind.inhibited(); }));
  ::unsetenv("XDG_SESSION_ID");
}

TEST(Logind, WithoutLogindNothingHappensAndStoppingIsPrompt) {
  testing::Bus bus;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  testing::BusMonitor monitor(bus.address(), "interface='org.freedesktop.login1.Manager'");
  std::atomic<bool> called = false;
  {
    Logind power;
    power.watch([&](std::string_view) { called = true; }, [&] { called = true; });
    // The delay lock is the last thing the watcher asks logind for; once the watcher has
    // stopped, whatever it made of the answers has happened.
    ASSERT_TRUE(wait_until([&] { return monitor.seen("member=Inhibit"); })) << "the watcher never asked for the lock";
  }
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace wexa_platform
