#include "platform/linux/notify/server.hpp"

#include <systemd/sd-bus.h>

#include <cstring>

namespace wexa_platform {
namespace {

constexpr const char* NAME = "org.freedesktop.Notifications";

// Calls a method of the bus itself; the reply or null.
sd_bus_message* ask_bus(sd_bus* bus, const char* method, const char* types, const char* arg) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = arg ? sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                   &error, &reply, types, arg)
              : sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                   &error, &reply, "");
  sd_bus_error_free(&error);
  if (r < 0) {
    sd_bus_message_unref(reply);
    return nullptr;
  }
  return reply;
}

std::optional<bool> server_present() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return std::nullopt;
  sd_bus_set_method_call_timeout(bus, 3'000'000);
  std::optional<bool> present;
  if (auto* reply = ask_bus(bus, "NameHasOwner", "s", NAME)) {
    int owned = 0;
    if (sd_bus_message_read(reply, "b", &owned) >= 0) present = owned != 0;
    sd_bus_message_unref(reply);
  }
  if (present == false) {
    if (auto* reply = ask_bus(bus, "ListActivatableNames", "", nullptr)) {
      char** names = nullptr;
      if (sd_bus_message_read_strv(reply, &names) >= 0 && names) {
        for (char** n = names; *n; ++n) {
          if (std::strcmp(*n, NAME) == 0) present = true;
          free(*n);
        }
        free(names);
      }
      sd_bus_message_unref(reply);
    }
  }
  sd_bus_flush_close_unref(bus);
  return present;
}

}  // namespace

void NotificationServer::settings(wexa_core::os::SettingsReply reply) {
  using wexa_core::os::Authorization;
  if (auto present = server_present()) {
    reply(static_cast<int>(*present ? Authorization::authorized : Authorization::denied));
  }
}

}  // namespace wexa_platform
