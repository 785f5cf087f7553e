// The GeoClue2 client against a GeoClue2 mock (python3-dbusmock with our template) on a
// private system bus: the settings it asks for, the permission in each case, fixes as the
// service announces them, and no service at all.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "core/login/run.hpp"
#include "platform/linux/location/geoclue.hpp"
#include "platform/linux/testing/desktop.hpp"
#include "tests/support/paths.hpp"

namespace wexa_platform::location {
namespace {

using testing::wait_until;
using namespace std::chrono_literals;

const std::string TEMPLATE = wexa_test::source_dir() + "/platform/linux/location/geoclue2_mock.py";
constexpr const char* CLIENT = "/org/freedesktop/GeoClue2/Client/1";

// The default main context, run by a thread of its own as the desktop's loop would.
class MainLoop {
 public:
  MainLoop() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {
    wait_until([&] { return g_main_loop_is_running(loop_) != 0; });
  }
  ~MainLoop() {
    g_main_loop_quit(loop_);
    thread_.join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(loop_);
  }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

class FakeGeoClue {
 public:
  FakeGeoClue(const std::string& address, bool refuse) : address_(address) {
    int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", TEMPLATE};
    if (refuse) argv.insert(argv.end(), {"-p", R"({"refuse": true})"});
    mock_ = testing::Child(argv, -1, quiet);
    ::close(quiet);
    if (!wait_until([&] { return client("Get", {"org.freedesktop.GeoClue2.Client", "Active"}).has_value(); }))
      throw std::runtime_error("the fake GeoClue2 did not start");
  }
  std::optional<std::string> call(const std::string& path, const std::string& method,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> argv{"call",          "--address", address_,   "--dest", "org.freedesktop.GeoClue2",
                                  "--object-path", path,        "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    return wexa_core::login::run_ok("gdbus", argv);
  }
  std::optional<std::string> client(const std::string& method, const std::vector<std::string>& args) {
    return call(CLIENT, "org.freedesktop.DBus.Properties." + method, args);
  }
  void fix(double lat, double lng, double accuracy, std::uint64_t seconds) {
    // "--": a negative number is no option of gdbus.
    call("/org/freedesktop/GeoClue2/Manager", "org.freedesktop.DBus.Mock.SetFix",
         {"--", std::to_string(lat), std::to_string(lng), std::to_string(accuracy), std::to_string(seconds)});
  }

 private:
  std::string address_;
  testing::Child mock_;
};

Reading read(GeoClue& g) {
  auto got = std::make_shared<std::promise<Reading>>();
  g.read([got](Reading r) { got->set_value(r); });
  auto f = got->get_future();
  if (f.wait_for(wexa_test::ceiling(5s)) != std::future_status::ready) throw std::runtime_error("no reading");
  return f.get();
}

// One call to the service over the client's own connection (the process's system bus), its
// reply handled on the main context: whatever the service sent the client before it, and
// the main context's work on that, has been handled by then.
void round_trip() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!bus) throw std::runtime_error("no system bus");
  auto done = std::make_shared<std::promise<void>>();
  g_dbus_connection_call(
      bus, "org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.GeoClue2.Manager", "InUse"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::promise<void>>> answered(
            static_cast<std::shared_ptr<std::promise<void>>*>(data));
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
          g_variant_unref(reply);
        (*answered)->set_value();
      },
      new std::shared_ptr<std::promise<void>>(done));
  g_object_unref(bus);
  if (done->get_future().wait_for(wexa_test::ceiling(5s)) != std::future_status::ready)
    throw std::runtime_error("no answer from the service");
}

// The client has handled everything the service announced so far, and the answers to what
// it asked the service about it in turn.
void settle() {
  round_trip();
  round_trip();
}

TEST(GeoClue, StartsWithItsSettingsAndFollowsTheFixes) {
  testing::Bus bus;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  FakeGeoClue service(bus.address(), false);
  MainLoop loop;
  GeoClue g;
  EXPECT_EQ(read(g).permission, 2);  // no client yet

  // A fix that was there before the client started is read at the start.
  service.fix(41.0082, 28.9784, 65.5, 1'765'000'000);
  g.start();
  g.start();
  ASSERT_TRUE(wait_until([&] { return read(g).fix.has_value(); }));
  Reading r = read(g);
  EXPECT_EQ(r.permission, 0);
  EXPECT_DOUBLE_EQ(r.fix->lat, 41.0082);
  EXPECT_DOUBLE_EQ(r.fix->lng, 28.9784);
  EXPECT_DOUBLE_EQ(r.fix->accuracy, 65.5);
  EXPECT_DOUBLE_EQ(r.fix->at, 1'765'000'000.5);
  EXPECT_NE(service.client("Get", {"org.freedesktop.GeoClue2.Client", "DistanceThreshold"})->find("uint32 100"),
            std::string::npos);
  EXPECT_NE(service.client("Get", {"org.freedesktop.GeoClue2.Client", "DesktopId"})->find("tarnilo.app.wexa"),
            std::string::npos);
  EXPECT_NE(service.client("Get", {"org.freedesktop.GeoClue2.Client", "Active"})->find("true"), std::string::npos);

  // The service announces a move.
  service.fix(41.02, 29.0, 12, 1'765'000'100);
  ASSERT_TRUE(wait_until([&] { return read(g).fix->lat == 41.02; }));
  EXPECT_DOUBLE_EQ(read(g).fix->accuracy, 12);

  // A fix without a usable accuracy keeps the one before.
  service.fix(1, 2, -1, 1'765'000'200);
  settle();
  EXPECT_DOUBLE_EQ(read(g).fix->lat, 41.02);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// GeoClue stops the client when its access is taken away (the client's "Active" turns false):
// the access reads as denied from then on, and the last fix is no longer handed out.
TEST(GeoClue, AClientThatGeoClueStoppedIsNoLongerGranted) {
  testing::Bus bus;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  FakeGeoClue service(bus.address(), false);
  MainLoop loop;
  GeoClue g;
  service.fix(41.0082, 28.9784, 65.5, 1'765'000'000);
  g.start();
  ASSERT_TRUE(wait_until([&] { return read(g).fix.has_value(); }));
  EXPECT_EQ(read(g).permission, 0);

  service.call(CLIENT, "org.freedesktop.GeoClue2.Client.Stop", {});
  ASSERT_NE(service.client("Get", {"org.freedesktop.GeoClue2.Client", "Active"})->find("false"), std::string::npos);
  Reading r = read(g);
  EXPECT_EQ(r.permission, 1);
  EXPECT_FALSE(r.fix);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(GeoClue, ARefusalIsDenied) {
  testing::Bus bus;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  FakeGeoClue service(bus.address(), true);
  MainLoop loop;
  GeoClue g;
  g.start();
  ASSERT_TRUE(wait_until([&] { return read(g).permission == 1; }));
  service.fix(41.0, 29.0, 10, 1'765'000'000);
  settle();
  EXPECT_FALSE(read(g).fix);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(GeoClue, NoServiceIsDeniedNeverACrash) {
  testing::Bus bus;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  MainLoop loop;
  GeoClue g;
  g.start();
  ASSERT_TRUE(wait_until([&] { return read(g).permission == 1; }));
  EXPECT_FALSE(read(g).fix);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  {
    GeoClue nobus;
    nobus.start();
    ASSERT_TRUE(wait_until([&] { return read(nobus).permission == 1; }));
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace wexa_platform::location
