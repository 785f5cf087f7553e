// Test support for the commands: a page of the embedded front end in the window "main" that
// calls as a real page does, through the shell's command bridge (the permissions, the
// arguments read once) into a dispatcher on the given context.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/agent/commands/dispatch.hpp"
#include "app/shell/bridge.hpp"
#include "tests/support/files.hpp"
#include "tests/support/slowdown.hpp"

namespace wexa_app::commands::testing {

struct Page {
  wexa_test::TempDir dir;  // the key-value store's folder
  shell::Store store{dir.path()};
  Dispatcher dispatcher;
  shell::Bridge bridge{store, shell::BridgeHooks{&dispatcher, nullptr, nullptr}};
  shell::Caller caller{"main", "main", true};

  explicit Page(Context context, std::size_t pool_threads = 4) : dispatcher(std::move(context), pool_threads) {}

  // One call as the page sends it (args: the JSON text of the arguments); its answer.
  shell::Answer call(std::string_view name, std::string_view args = "{}") {
    auto got = std::make_shared<std::promise<shell::Answer>>();
    auto answer = got->get_future();
    bridge.call(caller, std::string(name), std::string(args), [got](shell::Answer a) { got->set_value(std::move(a)); });
    if (answer.wait_for(wexa_test::ceiling(std::chrono::seconds(60))) != std::future_status::ready) {
      ADD_FAILURE() << name << " " << args << ": no answer";
      return shell::Answer::reject("no answer");
    }
    return answer.get();
  }
};

}  // namespace wexa_app::commands::testing
