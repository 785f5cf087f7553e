// Application mode's entry in libwexa_app.so, called by the wexa executable.
#include <cstdio>

#include "app/run/run.hpp"

extern "C" __attribute__((visibility("default"))) int wexa_app_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf(
      "Wexa: the application mode (menu-bar agent and windows) is not built yet.\n"
      "Browsers can already start this program as their native-messaging host.\n");
  return 0;
}
