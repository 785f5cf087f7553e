// The tray: an Ayatana AppIndicator with the program's picture, a title beside it, a tooltip
// and the menu. It shows only where a panel hosts status items; without one the program runs
// on without it and puts it up when a host appears.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <string>
#include <vector>

#include "app/shell/desktop.hpp"

namespace wexa_platform::shell {

class Tray {
 public:
  // `on_menu` hears the id of every menu item chosen.
  explicit Tray(std::function<void(const std::string& id)> on_menu);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Starts looking for a panel that hosts status items (main loop, once).
  void watch_host();
  // The whole tray; shown now when a host is there, else when one appears.
  void set(std::string tooltip, std::string title, std::vector<wexa_app::shell::MenuItem> items);

 private:
  void put_up();

  std::function<void(const std::string&)> on_menu_;
  AppIndicator* indicator_ = nullptr;
  bool host_ = false;
  bool set_ = false;
  std::string tooltip_, title_;
  std::vector<wexa_app::shell::MenuItem> items_;
};

}  // namespace wexa_platform::shell
