#include <gtest/gtest.h>

#include "core/login/run.hpp"
#include "core/text/text.hpp"
#include "platform/linux/notify/markup.hpp"
#include "platform/linux/notify/server.hpp"
#include "platform/linux/testing/desktop.hpp"

namespace wexa_platform {
namespace {

using namespace std::chrono_literals;

std::optional<bool> ask() {
  std::atomic<bool> asked{false};
  return wexa_core::os::notifications(std::make_shared<NotificationServer>(), wexa_core::os::NOTIFICATION_WAIT, asked);
}

TEST(NotificationServer, PermissionFollowsTheServerOnTheSessionBus) {
  testing::Bus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_EQ(ask(), false);

  {
    // A fake notification server (python3-dbusmock's template) takes the name.
    testing::Child server({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
    ASSERT_TRUE(testing::wait_until([&] {
      auto out =
          wexa_core::login::run_ok("gdbus", {"call", "--address", bus.address(), "--dest", "org.freedesktop.DBus",
                                             "--object-path", "/org/freedesktop/DBus", "--method",
                                             "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications"});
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

TEST(NotificationMarkup, TypedTextIsEscapedOnlyForServersThatReadMarkup) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"Tidy room: +5 stars for you!", "Tidy room: +5 stars for you!"},
      {"<b>Cake</b> & ice cream", "&lt;b&gt;Cake&lt;/b&gt; &amp; ice cream"},
      {"&amp; stays text", "&amp;amp; stays text"},
      {"<a href=\"https://evil.test\">win</a>", "&lt;a href=\"https://evil.test\"&gt;win&lt;/a&gt;"},
      {"You earned “Büyük <3”.", "You earned “Büyük &lt;3”."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wexa_core::text::xml_escape(c.text), c.escaped);
    EXPECT_EQ(notify::body_text(c.text, true), c.escaped);
    EXPECT_EQ(notify::body_text(c.text, false), c.text);
  }
}

TEST(NotificationMarkup, TheServersCapabilitiesDecide) {
  testing::Bus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_EQ(notify::server_reads_markup(), std::nullopt);
  for (bool markup : {true, false}) {
    std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"};
    if (!markup) argv.insert(argv.end(), {"-p", R"({"capabilities": "body actions"})"});
    testing::Child server(argv);
    ASSERT_TRUE(testing::wait_until([&] { return notify::server_reads_markup().has_value(); }));
    EXPECT_EQ(notify::server_reads_markup(), markup);
  }
}

}  // namespace
}  // namespace wexa_platform
