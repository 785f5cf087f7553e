// One update pass with the real component and the real bundle check, for tests that run it
// as another user from inside a bundle:
//   pass_driver --endpoint URL --ca FILE --key BASE64 --log DIR [--anyway] [--elevate PROGRAM]
// Prints "emit" for each emit, "restarted" for the restart, and "waiting=0|1" at the end.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/logs/logs.hpp"
#include "app/updater/component.hpp"
#include "app/updater/updater.hpp"

int main(int argc, char** argv) {
  using namespace wexa_app::updater;
  Settings s;
  bool anyway = false;
  std::string log;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--endpoint")
      s.endpoints = {next()};
    else if (a == "--ca")
      s.ca_file = next();
    else if (a == "--key")
      s.pubkey = next();
    else if (a == "--log")
      log = next();
    else if (a == "--anyway")
      anyway = true;
    else if (a == "--elevate")
      s.elevate = {next()};
  }
  wexa_app::logs::init(log);
  App app;
  app.plugin = self_update(s);
  app.emit = [] { std::puts("emit"); };
  app.restart = [] { std::puts("restarted"); };
  app.replaceable = [] { return replaceable(); };
  app.under_launchd = [] { return false; };
  app.exit = [](int status) { std::printf("exit %d\n", status); };
  app.sleep = [](std::chrono::seconds) {};
  run(app, anyway);
  std::printf("waiting=%d\n", WAITING.load() ? 1 : 0);
  return 0;
}
