// The tray's menu: a disabled status line, "Open Wexa", "Install update" while an update
// waits, and "Quit Wexa" only while the device is not paired. The picture and the platform's
// menu are the shell's.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/desktop.hpp"

namespace wexa_app::tray {

// The catalogue's texts of the tray, in one language.
struct Texts {
  std::string open_app = "Open Wexa";
  std::string install_update = "Install update";
  std::string quit_app = "Quit Wexa";
  std::string not_paired = "Not paired";
};

std::vector<shell::MenuItem> menu(std::string_view status, bool paired, bool update_waiting, const Texts& texts);

// The icon at start: English texts, an unpaired device's menu, the tooltip "Wexa".
void create(shell::Desktop& desktop, bool update_waiting);

struct Actions {
  std::function<bool()> paired;
  std::function<void()> install_update;  // starts the waiting update; returns at once
};

// A chosen item, by its id.
void on_menu(shell::Desktop& desktop, std::string_view id, const Actions& actions);

}  // namespace wexa_app::tray

namespace wexa_app {
// Brings the window "main" to the front: unminimize, show, focus.
void show_main(shell::Desktop& desktop);
}  // namespace wexa_app
