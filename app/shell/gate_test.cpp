// The gate between the program's threads and the window layer: calls pass while it is open,
// none after it has shut, and shutting waits for a call that is inside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/shell/gate.hpp"

namespace wexa_app::shell {
namespace {

// Writes down what reaches it; a post can be held inside until released.
class Recorder final : public Desktop {
 public:
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::promise<void> entered;
  std::shared_future<void> release;
  bool hold = false;

  void post(std::function<void()>) override {
    add("post");
    if (hold) {
      entered.set_value();
      release.wait();
    }
  }
  void emit(std::string event, std::string) override { add("emit " + event); }
  void emit_to(std::string label, std::string event, std::string) override { add("emit_to " + label + " " + event); }
  void emit_canonical(std::string event, std::string) override { add("emit_canonical " + event); }
  void open_window(WindowPlan plan) override { add("open_window " + plan.label); }
  void show(std::string label) override { add("show " + label); }
  void hide(std::string label) override { add("hide " + label); }
  void close(std::string label) override { add("close " + label); }
  bool has_window(const std::string& label) override {
    add("has_window " + label);
    return true;
  }
  std::optional<std::string> add_child_view(const std::string& window, ChildView view) override {
    add("add_child_view " + window + " " + view.label);
    return std::nullopt;
  }
  void place_child_view(const std::string& label, const Slot&) override { add("place_child_view " + label); }
  void close_child_views(const std::string& prefix) override { add("close_child_views " + prefix); }
  void set_tray(std::string tooltip, std::string, std::vector<MenuItem>) override { add("set_tray " + tooltip); }
  void notify(Notice notice) override { add("notify " + notice.title); }
  void exit(int code) override { add("exit " + std::to_string(code)); }
  void restart() override { add("restart"); }

 private:
  void add(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Every call of the desktop, through the gate; the answers of the two that answer.
std::pair<bool, std::optional<std::string>> every_call(Desktop& d) {
  d.post([] {});
  d.emit("agent", "{}");
  d.emit_to("main", "agent", "{}");
  d.emit_canonical("agent", "{}");
  d.open_window(WindowPlan{.label = "block"});
  d.show("main");
  d.hide("main");
  d.close("block");
  bool has = d.has_window("main");
  auto made = d.add_child_view("main", ChildView{.label = "captcha-1"});
  d.place_child_view("captcha-1", Slot{0, 0, 1, 1});
  d.close_child_views("captcha");
  d.set_tray("Wexa", "", {});
  d.notify(Notice{.title = "Time is up"});
  d.exit(0);
  d.restart();
  return {has, made};
}

TEST(Gate, CallsPassOnlyWhileOpen) {
  Recorder desktop;
  Gate gate;
  // Before it opens, and after it has shut, nothing reaches the desktop.
  auto [has_before, made_before] = every_call(gate);
  EXPECT_FALSE(has_before);
  EXPECT_EQ(made_before, "no window main");
  EXPECT_TRUE(desktop.calls().empty());

  gate.open(desktop);
  EXPECT_TRUE(gate.is_open());
  auto [has, made] = every_call(gate);
  EXPECT_TRUE(has);
  EXPECT_EQ(made, std::nullopt);
  const std::vector<std::string> all = {"post",
                                        "emit agent",
                                        "emit_to main agent",
                                        "emit_canonical agent",
                                        "open_window block",
                                        "show main",
                                        "hide main",
                                        "close block",
                                        "has_window main",
                                        "add_child_view main captcha-1",
                                        "place_child_view captcha-1",
                                        "close_child_views captcha",
                                        "set_tray Wexa",
                                        "notify Time is up",
                                        "exit 0",
                                        "restart"};
  EXPECT_EQ(desktop.calls(), all);

  gate.shut();
  EXPECT_FALSE(gate.is_open());
  auto [has_after, made_after] = every_call(gate);
  EXPECT_FALSE(has_after);
  EXPECT_EQ(made_after, "no window main");
  EXPECT_FALSE(gate.pass([](Desktop&) { ADD_FAILURE() << "passed a shut gate"; }));
  EXPECT_EQ(desktop.calls(), all);
  // A shut gate does not open again.
  gate.open(desktop);
  gate.show("main");
  EXPECT_EQ(desktop.calls(), all);
}

TEST(Gate, ShuttingWaitsForTheCallInside) {
  Recorder desktop;
  std::promise<void> go;
  desktop.release = go.get_future().share();
  desktop.hold = true;
  auto entered = desktop.entered.get_future();
  Gate gate;
  gate.open(desktop);

  std::thread poster([&] { gate.post([] {}); });
  entered.wait();  // the post is inside the desktop
  std::atomic<bool> shut{false};
  std::thread shutter([&] {
    gate.shut();
    shut = true;
  });
  // The gate stops letting calls in at once, while the post is still inside.
  while (gate.is_open()) std::this_thread::yield();
  gate.emit("agent", "{}");
  EXPECT_FALSE(shut.load());
  go.set_value();
  poster.join();
  shutter.join();
  EXPECT_TRUE(shut.load());
  EXPECT_EQ(desktop.calls(), std::vector<std::string>{"post"});
}

TEST(Gate, ACallFromInsideACallDoesNotWaitOnItself) {
  Recorder desktop;
  Gate gate;
  gate.open(desktop);
  // A command answered while its body runs: the reply goes through the gate again.
  EXPECT_TRUE(gate.pass([&](Desktop&) { gate.pass([](Desktop& d) { d.show("main"); }); }));
  gate.shut();
  EXPECT_EQ(desktop.calls(), std::vector<std::string>{"show main"});
}

}  // namespace
}  // namespace wexa_app::shell
