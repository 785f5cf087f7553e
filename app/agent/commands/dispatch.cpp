#include "app/agent/commands/dispatch.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "app/diag/diag.hpp"
#include "app/engine/engine.hpp"

#ifndef WEXA_WEBSITE_URL
#define WEXA_WEBSITE_URL "https://wexa.tarnilo.app"
#endif

namespace wexa_app::commands {

namespace {

using Handler = Answer (*)(const Bodies&, const Args&);

struct Command {
  std::string_view name;
  Runs runs;
  Handler handler;
};

// Reads one argument into a local or returns the shell's refusal from the handler.
#define READ(var, expr)                                         \
  auto var##_read = (expr);                                     \
  if (!var##_read) return Answer::reject(var##_read.error());   \
  auto var = std::move(*var##_read)

Answer missing(std::string_view name) {
  return Answer::reject("command " + std::string(name) + " is not available");
}

Answer reply(Reply r) {
  if (r) return Answer::resolve(std::move(*r));
  return Answer::reject(std::move(r.error()));
}

Answer done(std::expected<void, std::string> r) {
  if (r) return Answer::resolve(nullptr);
  return Answer::reject(std::move(r.error()));
}

Answer run_long(const std::function<Long()>& body) { return blocking(body); }

// The table, in the order of the command list: name, how it runs, the handler that reads
// the arguments in order and runs the body.
const std::array<Command, 23> kCommands = {{
    {"agent_state", Runs::Inline,
     [](const Bodies& b, const Args&) {
       if (!b.agent_state) return missing("agent_state");
       return Answer::resolve(b.agent_state());
     }},
    {"agent_history", Runs::Inline,
     [](const Bodies& b, const Args&) {
       if (!b.agent_history) return missing("agent_history");
       return Answer::resolve(b.agent_history());
     }},
    {"app_config", Runs::Inline,
     [](const Bodies&, const Args&) { return Answer::resolve(app_config()); }},
    {"agent_sync", Runs::Runner,
     [](const Bodies& b, const Args&) {
       if (!b.agent_sync) return missing("agent_sync");
       return run_long(b.agent_sync);
     }},
    {"agent_self_test", Runs::Runner,
     [](const Bodies& b, const Args&) {
       if (!b.agent_self_test) return missing("agent_self_test");
       return run_long(b.agent_self_test);
     }},
    {"agent_login_item", Runs::Runner,
     [](const Bodies& b, const Args&) {
       if (!b.agent_login_item) return missing("agent_login_item");
       return run_long(b.agent_login_item);
     }},
    {"agent_game", Runs::Runner,
     [](const Bodies& b, const Args& a) {
       READ(action, a.text("action"));
       READ(id, a.text("id"));
       if (!b.agent_game) return missing("agent_game");
       return run_long([&] { return b.agent_game(std::move(action), std::move(id)); });
     }},
    {"agent_cancel", Runs::Runner,
     [](const Bodies& b, const Args& a) {
       READ(id, a.text("id"));
       if (!b.agent_cancel) return missing("agent_cancel");
       return run_long([&] { return b.agent_cancel(std::move(id)); });
     }},
    {"agent_request", Runs::Runner,
     [](const Bodies& b, const Args& a) {
       READ(minutes, a.count32("minutes"));
       READ(reason, a.optional_text("reason"));
       if (!b.agent_request) return missing("agent_request");
       return run_long([&] { return b.agent_request(minutes, std::move(reason)); });
     }},
    {"agent_pair", Runs::Runner,
     [](const Bodies& b, const Args& a) {
       READ(code, a.text("code"));
       READ(token, a.text("captchaToken"));
       if (!b.agent_pair) return missing("agent_pair");
       return run_long([&] { return b.agent_pair(std::move(code), std::move(token)); });
     }},
    {"agent_own_add", Runs::Inline,
     [](const Bodies& b, const Args& a) {
       READ(id, a.text("id"));
       READ(label, a.text("label"));
       READ(minutes, a.optional_count32("minutes"));
       READ(locked, a.flag("locked"));
       if (!b.agent_own_add) return missing("agent_own_add");
       return reply(b.agent_own_add(std::move(id), std::move(label), minutes, locked));
     }},
    {"agent_own_remove", Runs::Inline,
     [](const Bodies& b, const Args& a) {
       READ(id, a.text("id"));
       if (!b.agent_own_remove) return missing("agent_own_remove");
       return reply(b.agent_own_remove(std::move(id)));
     }},
    {"agent_rules_here", Runs::Inline,
     [](const Bodies& b, const Args& a) {
       READ(on, a.flag("on"));
       if (!b.agent_rules_here) return missing("agent_rules_here");
       return reply(b.agent_rules_here(on));
     }},
    {"agent_app_icon", Runs::Inline,
     [](const Bodies& b, const Args& a) {
       READ(id, a.text("id"));
       if (!b.agent_app_icon) return Answer::resolve(nullptr);
       auto url = b.agent_app_icon(std::move(id));
       return Answer::resolve(url ? Value(std::move(*url)) : Value(nullptr));
     }},
    {"connect_hello", Runs::Inline,
     [](const Bodies& b, const Args& a) {
       READ(language, a.text("language"));
       READ(zone, a.text("timeZone"));
       READ(break_min, a.optional_count64("breakMin"));
       if (!b.connect_hello) return missing("connect_hello");
       return done(b.connect_hello(std::move(language), std::move(zone), break_min));
     }},
    {"open_location_settings", Runs::Inline,
     [](const Bodies& b, const Args&) {
       if (b.open_location_settings) b.open_location_settings();
       return Answer::resolve(nullptr);
     }},
    {"block_close", Runs::Inline,
     [](const Bodies& b, const Args&) {
       if (b.block_close) b.block_close();
       return Answer::resolve(nullptr);
     }},
    {"captcha_open", Runs::Task,
     [](const Bodies& b, const Args& a) {
       READ(url, a.text("url"));
       READ(slot, a.optional_rect("slot"));
       if (!b.captcha_open) return Answer::resolve(nullptr);
       return done(b.captcha_open(std::move(url), slot));
     }},
    {"captcha_place", Runs::Inline,
     [](const Bodies& b, const Args& a) {
       READ(slot, a.rect("slot"));
       READ(visible, a.flag("visible"));
       if (b.captcha_place) b.captcha_place(slot, visible);
       return Answer::resolve(nullptr);
     }},
    {"captcha_close", Runs::Inline,
     [](const Bodies& b, const Args&) {
       if (b.captcha_close) b.captcha_close();
       return Answer::resolve(nullptr);
     }},
    {"diagnostics_log", Runs::Inline,
     [](const Bodies& b, const Args& a) {
       READ(level, a.text("level"));
       READ(message, a.text("message"));
       if (b.diagnostics_log) b.diagnostics_log(std::move(level), std::move(message));
       return Answer::resolve(nullptr);
     }},
    {"diagnostics_report", Runs::Inline,
     [](const Bodies& b, const Args& a) {
       READ(kind, a.text("kind"));
       READ(message, a.text("message"));
       READ(stack, a.optional_text("stack"));
       READ(critical, a.flag("critical"));
       if (b.diagnostics_report) {
         b.diagnostics_report(std::move(kind), std::move(message), std::move(stack), critical);
       }
       return Answer::resolve(nullptr);
     }},
    {"diagnostics_set", Runs::Inline,
     [](const Bodies& b, const Args& a) {
       READ(enabled, a.flag("enabled"));
       if (b.diagnostics_set) b.diagnostics_set(enabled);
       return Answer::resolve(nullptr);
     }},
}};

#undef READ

const Command* find(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const std::array<std::string_view, 23> kNames = [] {
  std::array<std::string_view, 23> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> command_names() { return kNames; }

std::optional<Runs> runs(std::string_view name) {
  if (const Command* c = find(name)) return c->runs;
  return std::nullopt;
}

Value app_config() {
  return Value{{"build", engine::APP_BUILD},
               {"diagnostics", true},
               {"engineUrl", engine::service_url()},
               {"platform", "macos"},
               {"version", engine::APP_VERSION},
               {"websiteUrl", WEXA_WEBSITE_URL}};
}

void diagnostics_set(bool enabled) {
  diag::ENABLED.exchange(enabled, std::memory_order_seq_cst);
  diag::DECIDED.exchange(true, std::memory_order_seq_cst);
}

Dispatcher::Dispatcher(Bodies bodies, std::size_t pool_threads)
    : bodies_(std::move(bodies)), pool_(pool_threads) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::invoke(const Call& call, Respond respond) {
  const Command* c = find(call.name);
  if (c == nullptr) return false;
  if (c->runs == Runs::Inline) {
    Args args(c->name, call.raw ? nullptr : &call.args);
    respond(c->handler(bodies_, args));
    return true;
  }
  // The arguments are read on the pool thread too, so a bad one answers from there.
  pool_.post([this, c, raw = call.raw, value = call.args, respond = std::move(respond)] {
    Args args(c->name, raw ? nullptr : &value);
    respond(c->handler(bodies_, args));
  });
  return true;
}

std::optional<Answer> Dispatcher::call(const Call& call) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> answer;
  };
  auto slot = std::make_shared<Slot>();
  bool handled = invoke(call, [slot](Answer a) {
    std::lock_guard lock(slot->mu);
    slot->answer = std::move(a);
    slot->cv.notify_all();
  });
  if (!handled) return std::nullopt;
  std::unique_lock lock(slot->mu);
  slot->cv.wait(lock, [&] { return slot->answer.has_value(); });
  return std::move(slot->answer);
}

WindowAction Dispatcher::on_window_event(std::string_view label, WindowEvent event) {
  if (label == "main" && event == WindowEvent::CloseRequested) {
    if (bodies_.hide_main) bodies_.hide_main();
    return WindowAction::PreventClose;
  }
  if (label == "block" && event == WindowEvent::Destroyed) {
    if (bodies_.unblock) bodies_.unblock();
  }
  return WindowAction::Default;
}

}  // namespace wexa_app::commands
