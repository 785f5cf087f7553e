// Showing the program's notices through the desktop's notification server (libnotify): the
// title, the body, the default action that brings the program forward and, for a warning
// about an app, the action that asks for more time.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/shell/desktop.hpp"

namespace wexa_platform::notify {

class Client {
 public:
  // A notification's action ("default" or "ask") with its notice's "ask" text.
  using Action = std::function<void(const std::string& action, const std::optional<std::string>& ask)>;

  // Actions arrive on the main loop while it runs; the client outlives it.
  explicit Client(Action on_action);

  // Shows the notice; main loop only.
  void show(const wexa_app::shell::Notice& notice);

 private:
  Action on_action_;
  std::optional<bool> reads_markup_;  // the notification server's "body-markup", once known
};

}  // namespace wexa_platform::notify
