#include "platform/linux/notify/markup.hpp"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>

#include "core/text/text.hpp"

namespace wexa_platform::notify {

std::string body_text(std::string_view text, bool server_reads_markup) {
  return server_reads_markup ? wexa_core::text::xml_escape(text) : std::string(text);
}

std::optional<bool> server_reads_markup() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return std::nullopt;
  sd_bus_set_method_call_timeout(bus, 3'000'000);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::optional<bool> markup;
  if (sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetCapabilities", &error, &reply, "") >= 0) {
    char** caps = nullptr;
    if (sd_bus_message_read_strv(reply, &caps) >= 0) {
      markup = false;
      for (char** c = caps; c && *c; ++c) {
        if (std::strcmp(*c, "body-markup") == 0) markup = true;
        std::free(*c);
      }
      std::free(caps);
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return markup;
}

}  // namespace wexa_platform::notify
