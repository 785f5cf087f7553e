// The program's own bodies for the dispatcher, bound to the agent and the service client.
#include "app/agent/agent.hpp"
#include "app/agent/commands/bodies.hpp"
#include "app/diag/diag.hpp"
#include "app/engine/engine.hpp"

namespace wexa_app::commands {

namespace {

// The started agent; before the start, the program stops as every agent entry point does.
agent::Agent& started(const Sources& s) {
  if (agent::Agent* a = s.agent ? s.agent() : nullptr) return *a;
  return *agent::AGENT;
}

}  // namespace

Bodies agent_bodies(Sources s) {
  auto src = std::make_shared<const Sources>(std::move(s));
  Bodies b;
  b.agent_state = [src] { return started(*src).view(); };
  b.agent_history = [src] { return started(*src).history(); };
  b.agent_sync = [src] { return agent::agent_sync(started(*src)); };
  b.agent_self_test = [src] { return agent::agent_self_test(started(*src)); };
  b.agent_login_item = [src] { return agent::agent_login_item(started(*src)); };
  b.agent_game = [src](std::string action, std::string id) {
    return agent::agent_game(started(*src), action, id);
  };
  b.agent_cancel = [src](std::string id) { return agent::agent_cancel(started(*src), id); };
  b.agent_request = [src](std::uint32_t minutes, std::optional<std::string> reason) {
    return agent::agent_request(started(*src), minutes,
                                reason ? std::optional<std::string_view>(*reason) : std::nullopt);
  };
  b.agent_pair = [src](std::string code, std::string token) {
    return agent::agent_pair(started(*src), code, token);
  };
  b.agent_own_add = [src](std::string id, std::string label, std::optional<std::uint32_t> minutes, bool locked) {
    return agent::agent_own_add(started(*src), id, label, minutes, locked);
  };
  b.agent_own_remove = [src](std::string id) { return agent::agent_own_remove(started(*src), id); };
  b.agent_rules_here = [src](bool on) { return agent::agent_rules_here(started(*src), on); };
  b.agent_app_icon = [src](std::string id) { return agent::agent_app_icon(started(*src), id); };
  b.connect_hello = [src](std::string language, std::string zone, std::optional<std::uint64_t> break_min) {
    return agent::connect_hello(src->service(), src->agent ? src->agent() : nullptr, language, zone, break_min);
  };
  b.open_location_settings = [] { agent::open_location_settings(); };
  b.block_close = [src] { agent::block_close(started(*src)); };
  b.captcha_open = src->captcha_open;
  b.captcha_place = src->captcha_place;
  b.captcha_close = src->captcha_close;
  b.diagnostics_log = [](std::string level, std::string message) { diag::diagnostics_log(level, message); };
  b.diagnostics_report = [](std::string kind, std::string message, std::optional<std::string> stack, bool critical) {
    diag::diagnostics_report(kind, message, stack ? std::optional<std::string_view>(*stack) : std::nullopt,
                             critical);
  };
  b.diagnostics_set = [](bool enabled) { diagnostics_set(enabled); };
  b.hide_main = src->hide_main;
  b.unblock = [src] { agent::unblock(started(*src)); };
  return b;
}

Sources process_sources() {
  Sources s;
  s.agent = [] { return agent::AGENT.get(); };
  s.service = []() -> engine::Service& { return *engine::ENGINE; };
  return s;
}

}  // namespace wexa_app::commands
