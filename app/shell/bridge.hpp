// The command bridge: every call from a page is checked against the permissions with the
// calling view's window, label and page, its arguments are read once, and it is handed to
// the store, the URL opener, the window's own operations or the program's commands.
#pragma once

#include <functional>
#include <string>

#include "app/shell/calls.hpp"
#include "app/shell/desktop.hpp"
#include "app/shell/store.hpp"

namespace wexa_app::shell {

struct BridgeHooks {
  Commands* commands = nullptr;  // the program's own commands (none: every one not found)
  // "start_dragging", "internal_toggle_maximize" of the calling window.
  std::function<Answer(const Caller& caller, const std::string& command)> window;
  // Opens an address that the scope allows in the default application; false on failure.
  std::function<bool(const std::string& url)> open_url;
};

class Bridge {
 public:
  Bridge(Store& store, BridgeHooks hooks) : store_(store), hooks_(std::move(hooks)) {}
  // args: the JSON text the page sent ("" reads as {}).
  void call(const Caller& caller, const std::string& command, const std::string& args, Reply reply);

 private:
  Store& store_;
  BridgeHooks hooks_;
};

}  // namespace wexa_app::shell
