// Scriptable stand-ins for the operating-system seams, for tests of the agent and of the
// logic in core/os. Everything is kept in memory and recorded for the test to read back.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/os/system.hpp"

namespace wexa_core::os::fake {

// A desktop whose applications the test sets up. Launching and quitting take effect after
// a number of running() calls, so a test can play out a slow start or a stubborn app.
class Workspace final : public os::Workspace {
 public:
  struct App {
    std::vector<std::int32_t> pids;
    int starts_after = 0;  // running() calls after a launch before the app shows up
    int quits_after = 0;   // running() calls after a quit before its process is gone
    bool launches = true;  // whether launch_hidden succeeds
    bool quits = true;     // whether a quit request ends the process at all
    int processes = 1;     // processes one launch starts
  };

  std::optional<Frontmost> front;
  std::string why_unreadable;  // what unreadable() says
  std::string why_background;  // what background() says
  std::map<std::string, App, std::less<>> apps;
  std::vector<std::string_view> candidates{std::begin(LINUX_TEST_APPS), std::end(LINUX_TEST_APPS)};
  std::int32_t next_pid = 1000;

  // What was asked, in order: "launch <id>", "quit <pid>", "hide <pid>".
  std::vector<std::string> calls;

  std::optional<Frontmost> frontmost() override {
    std::lock_guard lock(mutex_);
    return front;
  }

  // What misled() answers.
  bool lied = false;
  bool misled() override {
    std::lock_guard lock(mutex_);
    return lied;
  }

  std::string unreadable() override {
    std::lock_guard lock(mutex_);
    return why_unreadable;
  }

  std::string background() override {
    std::lock_guard lock(mutex_);
    return why_background;
  }

  std::vector<std::int32_t> running(std::string_view id) override {
    std::lock_guard lock(mutex_);
    auto it = apps.find(id);
    if (it == apps.end()) return {};
    auto& [name, app] = *it;
    auto& p = pending_[name];
    if (p.start && p.start-- == 1) start(app);
    if (p.quit && p.quit-- == 1) app.pids.clear();
    return app.pids;
  }

  bool quit(std::int32_t pid) override {
    std::lock_guard lock(mutex_);
    calls.push_back("quit " + std::to_string(pid));
    for (auto& [name, app] : apps) {
      if (std::find(app.pids.begin(), app.pids.end(), pid) == app.pids.end()) continue;
      if (app.quits) {
        if (app.quits_after == 0) {
          std::erase(app.pids, pid);
        } else {
          pending_[name].quit = app.quits_after;
        }
      }
      return true;
    }
    return false;
  }

  bool hide(std::int32_t pid) override {
    std::lock_guard lock(mutex_);
    calls.push_back("hide " + std::to_string(pid));
    for (auto& [name, app] : apps) {
      if (std::find(app.pids.begin(), app.pids.end(), pid) != app.pids.end()) return true;
    }
    return false;
  }

  bool launch_hidden(std::string_view id) override {
    std::lock_guard lock(mutex_);
    calls.push_back("launch " + std::string(id));
    auto it = apps.find(id);
    if (it == apps.end() || !it->second.launches) return false;
    if (it->second.starts_after == 0) {
      start(it->second);
    } else {
      pending_[it->first].start = it->second.starts_after;
    }
    return true;
  }

  std::span<const std::string_view> test_apps() const override { return candidates; }

 private:
  void start(App& app) {
    for (int i = 0; i < app.processes; ++i) app.pids.push_back(next_pid++);
  }
  struct Pending {
    int start = 0;
    int quit = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Pending, std::less<>> pending_;
};

class Idle final : public os::Idle {
 public:
  std::optional<double> value = 0.0;
  std::optional<double> seconds() override { return value; }
};

// Answers with a fixed status, or keeps the reply and never answers, or drops it.
class Notifier final : public os::Notifier {
 public:
  enum class Mode { answer, never, drop };
  bool installed = true;
  Mode mode = Mode::answer;
  int status = static_cast<int>(Authorization::authorized);
  std::atomic<int> requests{0};

  bool may_ask() override { return installed; }
  void settings(SettingsReply reply) override {
    switch (mode) {
      case Mode::answer:
        reply(status);
        break;
      case Mode::never: {
        std::lock_guard lock(mutex_);
        kept_.push_back(std::move(reply));
        break;
      }
      case Mode::drop:
        break;
    }
  }
  void request() override { ++requests; }

  // Answers every kept reply now (late answers after the caller gave up).
  void answer_late(int late_status) {
    std::lock_guard lock(mutex_);
    for (auto& r : kept_) r(late_status);
  }

 private:
  std::mutex mutex_;
  std::vector<SettingsReply> kept_;
};

// A clock that moves only when the code under test sleeps.
class Clock final : public os::Clock {
 public:
  std::chrono::steady_clock::time_point at{};
  std::vector<std::chrono::milliseconds> sleeps;
  std::chrono::steady_clock::time_point now() override { return at; }
  void sleep(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    at += d;
  }
};

}  // namespace wexa_core::os::fake
