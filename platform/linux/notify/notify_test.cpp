#include <gtest/gtest.h>

#include "core/login/run.hpp"
#include "platform/linux/notify/server.hpp"
#include "platform/linux/testing/desktop.hpp"

namespace wexa_platform {
namespace {

using namespace std::chrono_literals;

std::optional<bool> ask() {
  std::atomic<bool> asked{false};
  return wexa_core::os::notifications(std::make_shared<NotificationServer>(), wexa_core::os::NOTIFICATION_WAIT,
                                      asked);
}

TEST(NotificationServer, PermissionFollowsTheServerOnTheSessionBus) {
  testing::Bus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_EQ(ask(), false);

  {
    // A fake notification server (python3-dbusmock's template) takes the name.
    testing::Child server({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
    ASSERT_TRUE(testing::wait_until([&] {
      auto out = wexa_core::login::run_ok(
          "gdbus", {"call", "--address", bus.address(), "--dest", "org.freedesktop.DBus", "--object-path",
                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                    "org.freedesktop.Notifications"});
      return out && out->find("true") != std::string::npos;
    }));
    EXPECT_EQ(ask(), true);
  }
  EXPECT_TRUE(testing::wait_until([] { return ask() == false; }));
}

TEST(NotificationServer, NoSessionBusIsUnknown) {
  testing::TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "none").string()).c_str(), 1);
  EXPECT_EQ(ask(), std::nullopt);
}

}  // namespace
}  // namespace wexa_platform
