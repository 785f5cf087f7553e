#include "app/shell/desktop.hpp"

namespace wexa_app::shell {

WindowPlan main_window() {
  WindowPlan w;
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

}  // namespace wexa_app::shell
