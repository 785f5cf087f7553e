#include "platform/linux/shell/display.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <utility>

namespace wexa_platform::shell {
namespace {

// Set once before the handler is, and kept until the process ends.
const std::function<void(const std::string&)>* on_lost = nullptr;

// Xlib's handler of a broken connection, for every connection of the process's Xlib (GDK's,
// and WebKit's through it); Xlib ends the process should it return.
int io_error(::Display* display) {
  const char* name = display ? DisplayString(display) : nullptr;
  (*on_lost)(name ? name : "");
  ::_exit(1);
}

}  // namespace

void watch_display(GdkDisplay* display, std::function<void(const std::string&)> lost) {
  if (!lost || !display || !GDK_IS_X11_DISPLAY(display)) return;
  on_lost = new std::function<void(const std::string&)>(std::move(lost));
  // GDK put its own in place when it opened the display: this one replaces it.
  XSetIOErrorHandler(io_error);
}

}  // namespace wexa_platform::shell
