// Application mode's entry in libwexa_app.so, called by the wexa executable.
#include <pthread.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/agent/agent.hpp"
#include "app/agent/commands/dispatch.hpp"
#include "app/agent/goodbye.hpp"
#include "app/agent/ports.hpp"
#include "app/agent/saved.hpp"
#include "app/agent/socket.hpp"
#include "app/diag/diag.hpp"
#include "app/engine/engine.hpp"
#include "app/logs/log.hpp"
#include "app/logs/logs.hpp"
#include "app/report/report.hpp"
#include "app/run/captcha.hpp"
#include "app/run/guard.hpp"
#include "app/run/run.hpp"
#include "app/run/start.hpp"
#include "app/run/wiring.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/gate.hpp"
#include "app/shell/url.hpp"
#include "app/tray/tray.hpp"
#include "app/updater/component.hpp"
#include "app/updater/install.hpp"
#include "app/updater/updater.hpp"
#include "core/build/build.hpp"
#include "core/json/value.hpp"
#include "core/login/login.hpp"
#include "core/web/web.hpp"
#include "platform/linux/shell/application.hpp"

#ifndef WEXA_TEST_SWITCHES
#define WEXA_TEST_SWITCHES 0
#endif

namespace wexa_app::run {

namespace json = wexa_core::json;

Switches switches(std::span<const char* const> args, bool test_build) {
  Switches s;
  for (const char* a : args) {
    std::string_view arg = a ? a : "";
    if (arg == "--hidden") s.hidden = true;
    if (arg == "--automation" && test_build) s.automation = true;
  }
  return s;
}

void stack_trace_switch() {
  if (!std::getenv(BACKTRACE_SWITCH) && ::setenv(BACKTRACE_SWITCH, "1", 0) != 0) {
    std::fputs("Wexa could not set its stack-trace switch\n", stderr);
    std::abort();
  }
}

bool shows_main(const Switches& sw, bool paired) { return !(sw.hidden && paired); }

bool may_quit(bool paired) { return !paired; }

void engine_failed(const std::string& error) {
  // The program stops right after this: the report leaves first (or gives up).
  diag::report_error_wait(diag::AppError("starting the engine", diag::AppError(error)), true, "shell",
                          std::chrono::seconds(15));
}

namespace {

// Test builds with "--automation": an engine start that fails with this text.
const char*& forced_engine_failure() {
  static const char* text = nullptr;
  return text;
}
const char* test_engine_failure() { return forced_engine_failure(); }

bool paired() { return engine::ENGINE.ready() && engine::ENGINE->paired(); }

}  // namespace

std::expected<void, std::string> setup(shell::Desktop& desktop, const Switches& sw) {
  if (auto folder = logs::folder(); !folder.empty()) logs::init(folder);
  logs::info("wexa_app", "Wexa started", {{"version", WEXA_VERSION}, {"os", "linux"}});
  auto data = wexa_core::web::data_dir();
  if (!data) return std::unexpected("no application data folder (HOME is not set)");
  if (const char* forced = test_engine_failure()) {
    engine_failed(forced);
    return std::unexpected(std::string(forced));
  }
  engine::EngineSetup engine_setup;
  wire(engine_setup);
  engine_setup.paired_before = [folder = *data] { return agent::paired_here(folder); };
  if (auto made = engine::init(std::move(engine_setup)); !made) {
    engine_failed(made.error());
    return std::unexpected(made.error());
  }
  tray::create(desktop, updater::WAITING.load());
  agent::start(agent_ports(desktop), *data);
  // Secrets that the keyring held back, or changes it could not take, are in step again:
  // the calls that waited for them go out now.
  engine::ENGINE->on_keyring_open([] {
    agent::queue(agent::Work::Full);
    agent::emit();
  });
  on_power([](std::string_view why) { agent::goodbye(why); }, [] { agent::woke(); });
  // A build without an update address (the demo's) never asks for updates.
  if (!updater::build_settings().endpoints.empty())
    updater::start(updater::production([] { agent::emit(); }, [d = &desktop] { d->restart(); }));
  if (shows_main(sw, paired())) show_main(desktop);
  watch_stop_signals(desktop);
  return {};
}

namespace {

// The settings that only test builds read, with "--automation": where the family service
// (WEXA_TEST_SERVICE_URL, its CA WEXA_TEST_CA) and the error reports (WEXA_TEST_DSN, its CA
// WEXA_TEST_DSN_CA) are, and an engine start that fails (WEXA_TEST_ENGINE_FAILURE).
void test_settings() {
  if (const char* url = std::getenv("WEXA_TEST_SERVICE_URL")) {
    const char* ca = std::getenv("WEXA_TEST_CA");
    engine::testing::use_service(url, ca ? ca : "");
  }
  forced_engine_failure() = std::getenv("WEXA_TEST_ENGINE_FAILURE");
  // The update manifest (WEXA_TEST_UPDATE_URL, under the CA of WEXA_TEST_CA), the key its
  // archives are signed with (WEXA_TEST_UPDATE_KEY) and the first pass's wait in seconds
  // (WEXA_TEST_UPDATE_WAIT).
  if (const char* url = std::getenv("WEXA_TEST_UPDATE_URL")) {
    const char* ca = std::getenv("WEXA_TEST_CA");
    const char* key = std::getenv("WEXA_TEST_UPDATE_KEY");
    const char* wait = std::getenv("WEXA_TEST_UPDATE_WAIT");
    updater::testing::use(url, ca ? ca : "", key ? key : "",
                          std::chrono::seconds(wait ? std::strtoul(wait, nullptr, 10) : 0));
  }
  if (const char* dsn = std::getenv("WEXA_TEST_DSN")) {
    const char* ca = std::getenv("WEXA_TEST_DSN_CA");
    diag::testing::set_target(dsn, ca ? ca : "");
  }
}

// The application context is built on a thread of its own with an 8 MiB stack.
struct Context {
  shell::WindowPlan main;
  const shell::AssetTable* assets = nullptr;
};

Context inner() { return Context{shell::main_window(), &shell::embedded()}; }

Context build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  struct Slot {
    std::optional<Context> context;
  } slot;
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        try {
          static_cast<Slot*>(p)->context = inner();
        } catch (...) {
        }
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!slot.context) {
    std::fputs("The generated application context failed during its creation.\n", stderr);
    std::_Exit(101);
  }
  return *slot.context;
}

}  // namespace

}  // namespace wexa_app::run

extern "C" __attribute__((visibility("default"))) int wexa_app_main(int argc, char** argv) {
  using namespace wexa_app;
  namespace json = wexa_core::json;
  const std::optional<std::filesystem::path> start_exe = updater::running_executable();
  run::stack_trace_switch();
  diag::install_panic_hook();
  run::Switches sw =
      run::switches(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), WEXA_TEST_SWITCHES != 0);
  if (sw.automation) run::test_settings();
  if (wexa_core::login::hand_over(run::login_jobs(), wexa_core::login::Process::current())) return 0;
  run::Context context = run::build_context();
  (void)context;

  wexa_platform::shell::AppHooks hooks;
  wexa_platform::shell::AppOptions options;
  options.automation = sw.automation;
  // A test's WebDriver session ends with its view: under "--automation" a hidden page is let
  // go only when WEXA_TEST_TEARDOWN_SECONDS says when.
  if (sw.automation) {
    const char* after = std::getenv("WEXA_TEST_TEARDOWN_SECONDS");
    options.teardown_seconds = after ? static_cast<unsigned>(std::strtoul(after, nullptr, 10)) : 0;
  }
  options.data_folder = wexa_core::web::data_dir().value_or(std::filesystem::path());
  options.trusted_ca = std::string(engine::service_ca_file());
  // Everything of the program reaches the window layer through the gate, which shuts when
  // the event loop ends; it stays (as the process's other threads may still hold it) until
  // the process ends.
  auto* gate = new shell::Gate();
  shell::Desktop* desktop = gate;
  hooks.setup = [gate, sw](shell::Desktop& d) {
    gate->open(d);
    return run::setup(*gate, sw);
  };
  hooks.loop_ended = [gate] { gate->shut(); };
  hooks.display_lost = [](const std::string& display) { run::display_lost(display); };
  hooks.second_launch = [desktop] { show_main(*desktop); };
  hooks.may_quit = [] { return run::may_quit(engine::ENGINE.ready() && engine::ENGINE->paired()); };
  // The program's own commands go from the command bridge to the agent's dispatcher; the
  // challenge view's and the main window's operations are the shell's.
  commands::Context reach;
  // captcha_open runs on the dispatcher's pool: the view is made on the main loop, and the
  // command waits for the outcome there.
  reach.captcha_open = [desktop](std::string url, std::optional<shell::Slot> slot) -> std::expected<void, std::string> {
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto outcome = done->get_future();
    desktop->post(
        [desktop, done, url = std::move(url), slot] { done->set_value(captcha::captcha_open(*desktop, url, slot)); });
    // A main loop that has ended answers no more: the command gives up instead of waiting.
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return std::unexpected(std::string("the challenge view was not made"));
    if (auto error = outcome.get()) return std::unexpected(*error);
    return {};
  };
  reach.captcha_place = [desktop](shell::Slot slot, bool visible) { captcha::captcha_place(*desktop, slot, visible); };
  reach.captcha_close = [desktop] { captcha::captcha_close(*desktop); };
  reach.hide_main = [desktop] { desktop->hide("main"); };
  // An answer that comes after the event loop has ended has no page to go to: dropped.
  reach.gate = gate;
  // The commands' pool outlives the event loop (a command may still wait on the service when
  // the program quits): it is made once and never taken down.
  auto* dispatcher = new commands::Dispatcher(std::move(reach));
  hooks.commands = dispatcher;
  hooks.window_destroyed = [dispatcher](const std::string& label) {
    dispatcher->on_window_event(label, commands::WindowEvent::Destroyed);
  };
  hooks.navigation = [](const std::string& label, const std::string& url) {
    auto parsed = shell::parse_url(url);
    return parsed && run::guard_navigation(label, *parsed);
  };
  hooks.own_page = [](const std::string& url) {
    auto parsed = shell::parse_url(url);
    return parsed && parsed->scheme == run::OWN_SCHEME && run::own_origin(*parsed);
  };
  hooks.tray_menu = [desktop](const std::string& id) {
    tray::on_menu(*desktop, id,
                  tray::Actions{[] { return engine::ENGINE.ready() && engine::ENGINE->paired(); },
                                [] { updater::install_now(); }});
  };
  // A click on a notification or on its action: main comes forward, and a warning's "ask"
  // text goes to it.
  hooks.notification = [](const std::string&, const std::optional<std::string>& ask) {
    json::Value extra = json::Value::object();
    if (ask) extra["ask"] = *ask;
    agent::notification_clicked(extra);
  };

  auto end = wexa_platform::shell::run(std::move(hooks), std::move(options));
  if (end.cannot_start) {
    std::string text = "Wexa could not start: " + *end.cannot_start;
    std::fprintf(stderr, "%s\n", text.c_str());
    return 101;
  }
  if (end.setup_failed) {
    std::string text = "Failed to setup app: " + *end.setup_failed;
    diag::report_panic(text, "app/run/app.cpp", std::chrono::seconds(10));
    std::fprintf(stderr, "%s\n", text.c_str());
    return 101;
  }
  run::end_by_stop_signal();
  // Every other end that comes this way is an allowed one.
  agent::ended();
  // The event loop has ended and the gate is shut: nothing reaches the window layer any more.
  // The program's other threads (the agent's loops, the real-time channel, the update thread,
  // a command still waiting on the service) run on until the process ends, so it ends here,
  // without running static destructors under them; every log line is already in its file.
  std::fflush(nullptr);
  if (end.restart) {
    // The path the program was started from: after an update it holds the new version, while
    // /proc/self/exe still names the old file, deleted with the old bundle.
    if (start_exe) ::execv(start_exe->c_str(), argv);
    std::fprintf(stderr, "Wexa could not restart: %s\n", std::strerror(errno));
    std::fflush(nullptr);
    ::_exit(1);
  }
  ::_exit(end.code);
}
