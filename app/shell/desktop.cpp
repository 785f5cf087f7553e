#include "app/shell/desktop.hpp"

namespace wexa_app::shell {

WindowSpec main_window() {
  WindowSpec w;
  w.label = "main";
  w.page = "/";
  w.width = 1120;
  w.height = 760;
  w.min_width = 880;
  w.min_height = 560;
  w.center = true;
  w.visible = false;
  w.hide_on_close = true;
  return w;
}

WindowSpec block_window() {
  WindowSpec w;
  w.label = "block";
  w.page = "/block";
  w.width = 440;
  w.height = 560;
  w.resizable = false;
  w.minimizable = false;
  w.maximizable = false;
  w.always_on_top = true;
  w.all_workspaces = true;
  w.center = true;
  return w;
}

}  // namespace wexa_app::shell
