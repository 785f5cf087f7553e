// Recording fakes of the agent's ports for tests, and a bundle that owns one of each and
// hands out the Ports of a fresh agent. Every call is kept in order under a lock, so tests
// may read them from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/agent/ports.hpp"
#include "app/engine/testing/scripted.hpp"
#include "core/os/testing/fake.hpp"
#include "core/time/testing/fake_clock.hpp"
#include "tests/support/recorder.hpp"

namespace wexa_app::agent::fake {

// What the shell was asked, in order.
struct ShellCall {
  // "emit", "emit_to", "show" (open_window, with its plan), "show_main" (show of the
  // window "main"), "raise" (show of another window), "hide", "close"
  std::string what;
  std::string label;
  std::string event;
  std::string payload;
  WindowPlan plan;
};

class Shell final : public agent::Shell, public wexa_test::Recorder<ShellCall> {
 public:
  using Call = ShellCall;
  void emit(std::string event, std::string payload) override {
    record({"emit", "", std::move(event), std::move(payload), {}});
  }
  void emit_to(std::string label, std::string event, std::string payload) override {
    record({"emit_to", std::move(label), std::move(event), std::move(payload), {}});
  }
  void open_window(WindowPlan plan) override { record({"show", plan.label, "", "", plan}); }
  void show(std::string label) override {
    record({label == "main" ? "show_main" : "raise", std::move(label), "", "", {}});
  }
  void hide(std::string label) override { record({"hide", std::move(label), "", "", {}}); }
  void close(std::string label) override { record({"close", std::move(label), "", "", {}}); }

  // The payloads of the events "agent", in order.
  std::vector<std::string> views() const {
    return read([](const std::vector<Call>& calls) {
      std::vector<std::string> out;
      for (const auto& c : calls)
        if (c.what == "emit" && c.event == "agent") out.push_back(c.payload);
      return out;
    });
  }
};

// Every state the tray was given.
struct TrayCall {
  std::string tooltip;
  std::string title;
  std::vector<MenuItem> menu;
};

class Tray final : public agent::Tray, public wexa_test::Recorder<TrayCall> {
 public:
  using Call = TrayCall;
  void set_tray(std::string tooltip, std::string title, std::vector<MenuItem> menu) override {
    record({std::move(tooltip), std::move(title), std::move(menu)});
  }
};

struct Shown {
  Notice notice;       // its title and body
  std::string action;  // the action's title of a limit warning; empty for a plain one
  std::string ask;     // the "ask" extra value
  std::string open;    // the default action's label
};

class Notifier final : public agent::Notifier, public wexa_test::Recorder<Shown> {
 public:
  void notify(Notice notice) override {
    record({Notice{notice.title, notice.body}, notice.ask ? notice.ask_label : "", notice.ask.value_or(""),
            notice.open_label});
  }
  std::vector<Shown> shown() const { return calls(); }
};

// Thrown by Login::restart_new_build, so a test sees the restart instead of an ended process.
struct Restarted : std::runtime_error {
  Restarted() : std::runtime_error("restart_new_build") {}
};

class Login final : public agent::Login {
 public:
  bool on = false;
  std::optional<std::string> refuse;  // set(): the error to give
  std::optional<wexa_core::login::Stamp> stamp = wexa_core::login::Stamp{1000, 1, 0};
  std::vector<bool> sets;
  int restarts = 0;
  bool enabled() override {
    std::lock_guard lock(mu_);
    return on;
  }
  // Runs inside set(), before the switch, without the fake's lock: another part of the
  // program may act while the login item is being switched.
  std::function<void(bool)> during_set;
  std::expected<void, std::string> set(bool value) override {
    if (during_set) during_set(value);
    std::lock_guard lock(mu_);
    sets.push_back(value);
    if (refuse) return std::unexpected(*refuse);
    on = value;
    return {};
  }
  std::optional<wexa_core::login::Stamp> exe_stamp() override {
    std::lock_guard lock(mu_);
    return stamp;
  }
  [[noreturn]] void restart_new_build() override {
    {
      std::lock_guard lock(mu_);
      ++restarts;
    }
    throw Restarted();
  }

 private:
  std::mutex mu_;
};

class Location final : public agent::Location {
 public:
  int starts = 0;
  // The answer to read(); none: the main loop is busy and the replies wait in held.
  std::optional<Reading> answer = Reading{};
  void start() override { ++starts; }
  void read(std::function<void(Reading)> reply) override {
    std::unique_lock lock(mu_);
    if (!answer) {
      held_.push_back(std::move(reply));
      return;
    }
    Reading r = *answer;
    lock.unlock();
    reply(std::move(r));
  }
  // Answers the held replies late.
  void answer_held(const Reading& r) {
    std::vector<std::function<void(Reading)>> held;
    {
      std::lock_guard lock(mu_);
      held.swap(held_);
    }
    for (auto& reply : held) reply(r);
  }

 private:
  std::mutex mu_;
  std::vector<std::function<void(Reading)>> held_;
};

// One of each fake, and the Ports that use them. The service is a ScriptedService, paired
// or not as the test sets it. Threads spawned by the agent run inline unless `threads`.
struct Bundle {
  std::shared_ptr<wexa_core::time::FakeClock> clock = std::make_shared<wexa_core::time::FakeClock>();
  engine::ScriptedService service;
  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  std::shared_ptr<Tray> tray = std::make_shared<Tray>();
  std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
  std::shared_ptr<wexa_core::os::fake::Workspace> workspace = std::make_shared<wexa_core::os::fake::Workspace>();
  std::shared_ptr<wexa_core::os::fake::Idle> idle = std::make_shared<wexa_core::os::fake::Idle>();
  std::shared_ptr<Login> login = std::make_shared<Login>();
  std::shared_ptr<Location> location = std::make_shared<Location>();
  bool threads = false;
  int flushes = 0;

  Ports ports(const std::filesystem::path& bridge) {
    Ports p;
    p.clock = clock;
    p.service = &service;
    p.shell = shell;
    p.tray = tray;
    p.notifier = notifier;
    p.workspace = workspace;
    p.idle = idle;
    p.login = login;
    p.location = location;
    p.flush_log = [this] { ++flushes; };
    p.update_waiting = [] { return false; };
    p.bridge_dirs = {bridge};
    if (!threads) p.spawn = [](std::function<void()> work) { work(); };
    return p;
  }
};

}  // namespace wexa_app::agent::fake
