#include "app/tray/tray.hpp"

namespace wexa_app::tray {

std::vector<shell::MenuItem> menu(std::string_view status, bool paired, bool update_waiting, const Texts& texts) {
  std::vector<shell::MenuItem> items = {
      {"status", std::string(status), false},
      {"", "", false},
      {"open", texts.open_app, true},
  };
  if (update_waiting) items.push_back({"update", texts.install_update, true});
  if (!paired) items.push_back({"quit", texts.quit_app, true});
  return items;
}

void create(shell::Desktop& desktop, bool update_waiting) {
  Texts en;
  desktop.set_tray("Wexa", "", menu(en.not_paired, false, update_waiting, en));
}

void on_menu(shell::Desktop& desktop, std::string_view id, const Actions& actions) {
  if (id == "update") {
    if (actions.install_update) actions.install_update();
  } else if (id == "open") {
    show_main(desktop);
  } else if (id == "quit") {
    // Only an unpaired device may quit; a stale menu of an earlier state does nothing.
    if (actions.paired && !actions.paired()) desktop.exit(0);
  }
}

}  // namespace wexa_app::tray

namespace wexa_app {

void show_main(shell::Desktop& desktop) { desktop.show("main"); }

}  // namespace wexa_app
