/*
 * Runs update passes: each asks the plugin for an update, then installs it and restarts, or leaves
 * an offer in WAITING when the program's files can't be replaced. The background thread from start
 * and the request from install_now both go through run, where BUSY admits one pass at a time.
 * install_now uses the App that start stored, so before start it does nothing. An App carries its
 * effects as functions, which production fills with the real ones.
 */
#include "app/updater/updater.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/logs/log.hpp"
#include "app/updater/component.hpp"
#include "app/updater/install.hpp"
#include "core/login/login.hpp"

namespace wexa_app::updater {

std::atomic<bool> BUSY{false};
std::atomic<bool> WAITING{false};

namespace {

constexpr std::string_view kTarget = "wexa_app::updater";

std::mutex g_app_lock;
std::shared_ptr<App> g_app;

struct TestSettings {
  std::string endpoint, ca_file, pubkey;
  std::chrono::seconds first_wait{};
};
std::optional<TestSettings>& test_settings() {
  static std::optional<TestSettings> s;
  return s;
}

}  // namespace

void testing::use(std::string endpoint, std::string ca_file, std::string pubkey, std::chrono::seconds first_wait) {
  test_settings() = TestSettings{std::move(endpoint), std::move(ca_file), std::move(pubkey), first_wait};
}

std::shared_ptr<App> production(std::function<void()> emit, std::function<void()> shell_restart) {
  auto app = std::make_shared<App>();
  Settings settings = build_settings();
  if (const auto& t = test_settings()) {
    settings.endpoints = {t->endpoint};
    settings.ca_file = t->ca_file;
    // An empty key keeps the one from the build's settings.
    if (!t->pubkey.empty()) settings.pubkey = t->pubkey;
    app->first_wait = t->first_wait;
  }
  app->plugin = self_update(std::move(settings));
  app->emit = emit ? std::move(emit) : [] {};
  app->restart = shell_restart ? std::move(shell_restart) : [] { wexa_core::login::restart_new_build(); };
  app->replaceable = [] { return replaceable(); };
  app->under_launchd = [] { return wexa_core::login::under_launchd(); };
  app->exit = [](int status) {
    std::fflush(nullptr);
    ::_exit(status);
  };
  app->sleep = [](std::chrono::seconds s) { sleep_whole(s); };
  return app;
}

void start(std::shared_ptr<App> app) {
  {
    std::lock_guard lock(g_app_lock);
    g_app = app;
  }
  // The detached thread holds its own share of the App, so the reference stays valid however long
  // the loop runs.
  std::thread([app] { update_thread(*app); }).detach();
}

void install_now() {
  std::shared_ptr<App> app;
  {
    std::lock_guard lock(g_app_lock);
    app = g_app;
  }
  if (!app) return;
  std::thread([app] { run(*app, true); }).detach();
}

void update_thread(App& app) {
  app.sleep(app.first_wait);
  for (;;) {
    run(app, false);
    app.sleep(PERIOD);
  }
}

void run(App& app, bool install_anyway) {
  // A pass that finds another running is dropped, not queued.
  if (BUSY.exchange(true)) return;
  auto done = check(app, install_anyway);
  if (!done) logs::warn(kTarget, "update failed", {{"error", done.error().chain()}});
  BUSY.store(false);
}

std::expected<void, diag::AppError> check(App& app, bool install_anyway) {
  auto found = app.plugin->check();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) {
    // exchange returns the old value, so emit runs only when the offer really goes away.
    if (WAITING.exchange(false)) app.emit();
    return {};
  }
  const Update& update = **found;
  // install_anyway skips the write probe, so a requested install is tried even where replaceable
  // would say no.
  if (install_anyway || app.replaceable()) {
    logs::info(kTarget, "installing update", {{"version", update.version}});
    if (auto ok = app.plugin->install(update); !ok) return ok;
    restart(app);
    return {};
  }
  logs::info(kTarget, "update waits for an administrator", {{"version", update.version}});
  if (!WAITING.exchange(true)) app.emit();
  return {};
}

bool replaceable(const std::filesystem::path& exe) {
  auto bundle = bundle_of(exe);
  if (!bundle || !bundle->has_relative_path()) return false;
  auto parent = bundle->parent_path();
  if (parent.empty() || parent == *bundle) return false;
  // The parent must be writable too, since replacing the bundle changes names in that folder.
  return probe_writable(*bundle) && probe_writable(parent);
}

bool replaceable() {
  auto exe = running_executable();
  return exe && replaceable(*exe);
}

void restart(App& app) {
  if (app.under_launchd()) {
    app.exit(1);
    // An exit function that returns, as a test's may, must not go on to app.restart.
    return;
  }
  app.restart();
}

void sleep_whole(std::chrono::nanoseconds duration) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Carries whole seconds over: at 5.9 s with 0.3 s to sleep, ns is 1,200,000,000, which gives a
  // deadline of 6 s and 200,000,000 ns.
  auto ns = deadline.tv_nsec + duration.count() % 1'000'000'000;
  deadline.tv_sec += static_cast<time_t>(duration.count() / 1'000'000'000 + ns / 1'000'000'000);
  deadline.tv_nsec = ns % 1'000'000'000;
  // The deadline is absolute, so a sleep resumed after a signal doesn't grow longer.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace wexa_app::updater
