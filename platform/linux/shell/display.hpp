// The display's loss: the X server ended, or the connection to it broke. GDK's own answer
// (and Xlib's) is to end the process at once with status 1, leaving nothing in the log.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <string>

namespace wexa_platform::shell {

// From now on the loss of the X display goes to `lost`, with the display's name, on the
// thread that found it, under Xlib's call that found it: `lost` must end the process and
// touch no X connection. Nothing for a display that is not X11's. Call once, after GDK has
// opened the display.
void watch_display(GdkDisplay* display, std::function<void(const std::string& name)> lost);

}  // namespace wexa_platform::shell
