#include "app/agent/commands/dispatch.hpp"

#include <array>
#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/agent/agent.hpp"
#include "app/agent/commands/bodies.hpp"
#include "app/agent/history.hpp"
#include "app/agent/view.hpp"
#include "app/diag/diag.hpp"
#include "app/engine/engine.hpp"
#include "app/shell/gate.hpp"
#include "core/json/value.hpp"

#ifndef WEXA_WEBSITE_URL
#define WEXA_WEBSITE_URL "https://wexa.tarnilo.app"
#endif

namespace wexa_app::commands {

namespace {

namespace json = wexa_core::json;
using agent::Agent;

// ---- the argument readers of the rows: each names its key and its type ----

template <class T, Args::Read<T> (Args::*Reads)(std::string_view) const>
struct Reader {
  using type = T;
  std::string_view key;
  Args::Read<T> operator()(const Args& args) const { return (args.*Reads)(key); }
};
using Text = Reader<std::string, &Args::text>;
using Flag = Reader<bool, &Args::flag>;
using Count32 = Reader<std::uint32_t, &Args::count32>;
using Rectangle = Reader<Slot, &Args::rect>;
using OptionalText = Reader<std::optional<std::string>, &Args::optional_text>;
using OptionalCount32 = Reader<std::optional<std::uint32_t>, &Args::optional_count32>;
using OptionalCount64 = Reader<std::optional<std::uint64_t>, &Args::optional_count64>;
using OptionalRectangle = Reader<std::optional<Slot>, &Args::optional_rect>;

// ---- what a body gives, as the answer ----

// A failure of the service goes through the error policy on its way to the page.
Refusal refusal(Refusal refusal) { return refusal; }
Refusal refusal(const engine::EngineError& error) { return settle(error); }

Answer answer(Json text) { return Answer::value(std::move(text.text)); }
Answer answer(const Value& value) { return Answer::value(json::dump(value)); }
template <class T, class E>
Answer answer(std::expected<T, E> got) {
  if (!got) return refuse(refusal(got.error()));
  if constexpr (std::is_void_v<T>) {
    return Answer::value("null");
  } else {
    return answer(std::move(*got));
  }
}

template <class Run>
Answer answer_of(Run&& run) {
  if constexpr (std::is_void_v<std::invoke_result_t<Run>>) {
    run();
    return Answer::value("null");
  } else {
    return answer(run());
  }
}

// A body takes the started agent, or the context, or only its arguments.
template <class Body, class... A>
Answer run_body(Context& c, const Body& body, A&&... a) {
  if constexpr (std::is_invocable_v<const Body&, Agent&, A...>) {
    return answer_of([&] { return body(c.started(), std::forward<A>(a)...); });
  } else if constexpr (std::is_invocable_v<const Body&, Context&, A...>) {
    return answer_of([&] { return body(c, std::forward<A>(a)...); });
  } else {
    return answer_of([&] { return body(std::forward<A>(a)...); });
  }
}

// ---- the rows ----

struct Command {
  std::string_view name;
  Runs runs;
  // Reads the arguments in the row's order and runs the body with them.
  std::function<Answer(Context&, const Args&)> run;
};

template <class Body, class... R>
Command row(std::string_view name, Runs runs, Body body, R... readers) {
  return Command{name, runs, [body, readers...](Context& c, const Args& args) -> Answer {
                   std::optional<Answer> refused;
                   [[maybe_unused]] auto read = [&](const auto& reader) {
                     std::optional<typename std::decay_t<decltype(reader)>::type> out;
                     if (refused) return out;
                     auto got = reader(args);
                     if (got)
                       out.emplace(std::move(*got));
                     else
                       refused = refuse(Refusal::text(std::move(got.error())));
                     return out;
                   };
                   // A braced list reads in order: the first refusal stops the rest.
                   std::tuple<std::optional<typename R::type>...> values{read(readers)...};
                   if (refused) return std::move(*refused);
                   return std::apply([&](auto&... v) { return run_body(c, body, std::move(*v)...); }, values);
                 }};
}

using enum Runs;

// Every command: name, where it runs, body, and its arguments in order.
const std::vector<Command>& table() {
  static const std::vector<Command> rows = {
      row("agent_state", Inline, [](Agent& a) { return Json{view_text(a)}; }),
      row("agent_history", Inline, [](Agent& a) { return history(a); }),
      row("app_config", Inline, [] { return app_config(); }),
      row("agent_sync", Runner, agent::agent_sync),
      row("agent_self_test", Runner, agent::agent_self_test),
      row("agent_login_item", Runner, agent::agent_login_item),
      row("agent_game", Runner, agent::agent_game, Text{"action"}, Text{"id"}),
      row("agent_cancel", Runner, agent::agent_cancel, Text{"id"}),
      row("agent_request", Runner, agent::agent_request, Count32{"minutes"}, OptionalText{"reason"}),
      row("agent_pair", Runner, agent::agent_pair, Text{"code"}, Text{"captchaToken"}),
      row("agent_own_add", Inline, agent::agent_own_add, Text{"id"}, Text{"label"}, OptionalCount32{"minutes"},
          Flag{"locked"}),
      row("agent_own_remove", Inline, agent::agent_own_remove, Text{"id"}),
      row("agent_rules_here", Inline, agent::agent_rules_here, Flag{"on"}),
      row(
          "agent_app_icon", Inline,
          [](Agent& a, std::string id) {
            auto url = agent::agent_app_icon(a, id);
            return url ? Value(std::move(*url)) : Value();
          },
          Text{"id"}),
      row(
          "connect_hello", Inline,
          [](Context& c, std::string language, std::string zone, std::optional<std::uint64_t> break_min) {
            return agent::connect_hello(c.service_client(), c.agent_if_started(), language, zone, break_min);
          },
          Text{"language"}, Text{"timeZone"}, OptionalCount64{"breakMin"}),
      row("open_location_settings", Inline, agent::open_location_settings),
      row("block_close", Inline, agent::block_close),
      row(
          "captcha_open", Task,
          [](Context& c, std::string url, std::optional<Slot> slot) -> Refused<void> {
            if (!c.captcha_open) return {};
            auto opened = c.captcha_open(std::move(url), slot);
            if (!opened) return std::unexpected(Refusal::text(std::move(opened.error())));
            return {};
          },
          Text{"url"}, OptionalRectangle{"slot"}),
      row(
          "captcha_place", Inline,
          [](Context& c, Slot slot, bool visible) {
            if (c.captcha_place) c.captcha_place(slot, visible);
          },
          Rectangle{"slot"}, Flag{"visible"}),
      row("captcha_close", Inline,
          [](Context& c) {
            if (c.captcha_close) c.captcha_close();
          }),
      row(
          "diagnostics_log", Inline,
          [](std::string level, std::string message) { diag::diagnostics_log(level, message); }, Text{"level"},
          Text{"message"}),
      row(
          "diagnostics_report", Inline,
          [](std::string kind, std::string message, std::optional<std::string> stack, bool critical) {
            diag::diagnostics_report(kind, message, stack ? std::optional<std::string_view>(*stack) : std::nullopt,
                                     critical);
          },
          Text{"kind"}, Text{"message"}, OptionalText{"stack"}, Flag{"critical"}),
      row(
          "diagnostics_set", Inline, [](bool enabled) { diagnostics_set(enabled); }, Flag{"enabled"}),
  };
  return rows;
}

const Command* find(std::string_view name) {
  for (const auto& c : table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

agent::Agent& Context::started() const {
  if (Agent* a = agent_if_started()) return *a;
  return *agent::AGENT;
}

agent::Agent* Context::agent_if_started() const { return agent ? agent() : agent::AGENT.get(); }

engine::Service& Context::service_client() const { return service ? service() : *engine::ENGINE; }

std::span<const std::string_view> command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& c : table()) out.push_back(c.name);
    return out;
  }();
  return names;
}

std::optional<Runs> runs(std::string_view name) {
  if (const Command* c = find(name)) return c->runs;
  return std::nullopt;
}

Value app_config() {
  return Value{{"build", engine::APP_BUILD},         {"diagnostics", true},
               {"engineUrl", engine::service_url()}, {"platform", "macos"},
               {"version", engine::APP_VERSION},     {"websiteUrl", WEXA_WEBSITE_URL}};
}

void diagnostics_set(bool enabled) {
  diag::ENABLED.exchange(enabled, std::memory_order_seq_cst);
  diag::DECIDED.exchange(true, std::memory_order_seq_cst);
}

Dispatcher::Dispatcher(Context context, std::size_t pool_threads) : context_(std::move(context)), pool_(pool_threads) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::invoke(const shell::Call& call, Reply reply) {
  const Command* c = find(call.name);
  if (c == nullptr) return reply(refuse(Refusal::text("Command " + std::string(call.name) + " not found")));
  if (c->runs == Runs::Inline) return reply(c->run(context_, Args(c->name, call.args)));
  // The arguments are read on the pool thread too, so a bad one answers from there.
  std::optional<Value> args;
  if (call.args) args = *call.args;
  pool_.post([this, c, args = std::move(args), reply = std::move(reply)] {
    Args read(c->name, args ? &*args : nullptr);
    Answer answer = c->runs == Runs::Runner ? guarded([&] { return c->run(context_, read); }) : c->run(context_, read);
    if (context_.gate == nullptr) return reply(std::move(answer));
    context_.gate->pass([&](shell::Desktop&) { reply(std::move(answer)); });
  });
}

WindowAction Dispatcher::on_window_event(std::string_view label, WindowEvent event) {
  if (label == "main" && event == WindowEvent::CloseRequested) {
    if (context_.hide_main) context_.hide_main();
    return WindowAction::PreventClose;
  }
  if (label == "block" && event == WindowEvent::Destroyed) agent::unblock(context_.started());
  return WindowAction::Default;
}

}  // namespace wexa_app::commands
