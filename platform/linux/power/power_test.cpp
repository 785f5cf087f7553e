#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "core/login/run.hpp"
#include "platform/linux/power/logind.hpp"
#include "platform/linux/testing/desktop.hpp"

namespace wexa_platform {
namespace {

using testing::wait_until;

// Drives the fake logind (python3-dbusmock's logind template) on a private bus.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) : address_(address) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    // Its log of calls goes to /dev/null.
    int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    mock_ = testing::Child({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"}, -1, quiet);
    ::close(quiet);
    if (!wait_until([&] {
          return call("/org/freedesktop/login1", "org.freedesktop.login1.Manager.CanSuspend", {}).has_value();
        })) {
      throw std::runtime_error("the fake logind did not start");
    }
  }

  std::optional<std::string> call(const std::string& path, const std::string& method,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> argv{"call", "--address", address_, "--dest", "org.freedesktop.login1",
                                  "--object-path", path, "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    return wexa_core::login::run_ok("gdbus", argv);
  }

  void emit(const std::string& signal, bool value) {
    call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.EmitSignal",
         {"org.freedesktop.login1.Manager", signal, "b", value ? "[<true>]" : "[<false>]"});
  }

  void set_active(const std::string& session, bool active) {
    call("/org/freedesktop/login1/session/" + session, "org.freedesktop.DBus.Mock.UpdateProperties",
         {"org.freedesktop.login1.Session", active ? "{'Active': <true>}" : "{'Active': <false>}"});
  }

  // Whether our delay lock on sleep and shutdown is held.
  bool inhibited() {
    auto out = call("/org/freedesktop/login1", "org.freedesktop.login1.Manager.ListInhibitors", {});
    return out && out->find("'sleep:shutdown', 'Wexa'") != std::string::npos && out->find("'delay'") != std::string::npos;
  }

 private:
  std::string address_;
  testing::Child mock_;
};

TEST(Logind, LeaveAndBackFollowSleepShutdownAndTheSession) {
  testing::Bus bus;
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
                          {"c7", "seat0", std::to_string(::getuid()), "child", "true"}));
  ::setenv("XDG_SESSION_ID", "c7", 1);

  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<bool> held_during_leave;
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
          std::lock_guard lock(mutex);
          events.emplace_back("back");
        });
    ASSERT_TRUE(wait_until([&] { return logind.inhibited(); })) << "no delay lock taken";

    logind.emit("PrepareForSleep", true);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 1; }));
    EXPECT_TRUE(wait_until([&] { return !logind.inhibited(); })) << "the lock must go once the goodbye is out";

    // Waking up takes the lock again but is no "back": only the session becoming active is.
    logind.emit("PrepareForSleep", false);
    EXPECT_TRUE(wait_until([&] { return logind.inhibited(); }));

    logind.emit("PrepareForShutdown", true);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 2; }));
    logind.emit("PrepareForShutdown", false);
    EXPECT_TRUE(wait_until([&] { return logind.inhibited(); }));

    logind.set_active("c7", false);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 3; }));
    logind.set_active("c7", false);  // no change, no event
    logind.set_active("c7", true);
    ASSERT_TRUE(wait_until([&] { return seen().size() == 4; }));
    EXPECT_EQ(seen(), (std::vector<std::string>{"sleep", "power off", "user switch", "back"}));
    EXPECT_EQ(held_during_leave, (std::vector<bool>{true, true, true}));
  }
  // Ending the watcher lets the lock go.
  EXPECT_TRUE(wait_until([&] { return !logind.inhibited(); }));
  ::unsetenv("XDG_SESSION_ID");
}

TEST(Logind, WithoutLogindNothingHappensAndStoppingIsPrompt) {
  testing::Bus bus;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  Logind power;
  bool called = false;
  power.watch([&](std::string_view) { called = true; }, [&] { called = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace wexa_platform
