#include "app/agent/goodbye.hpp"

#include "app/agent/agent.hpp"
#include "app/agent/oneshot.hpp"
#include "app/engine/service.hpp"
#include "app/logs/log.hpp"

namespace wexa_app::agent {

namespace json = wexa_core::json;
using engine::EngineError;

void goodbye(Agent& agent, std::string_view why, std::chrono::nanoseconds bound) {
  if (!agent.service().paired()) return;
  Oneshot<engine::Outcome<Value>> channel;
  agent.spawn(
      [&service = agent.service(), send = channel.sender()] { send(service.call(AWAY_PATH, Value::object())); });
  auto answer = channel.wait_for(bound);
  if (!answer) {
    logs::warn(TARGET, "goodbye not answered in time", {{"why", why}});
  } else if (*answer) {
    logs::info(TARGET, "said goodbye", {{"why", why}});
  } else {
    std::string error = answer->error().text();
    logs::warn(TARGET, "goodbye failed", {{"why", why}, {"error", logs::FieldValue::debug(error)}});
  }
}

void goodbye(std::string_view why) {
  if (Agent* a = AGENT.get()) goodbye(*a, why);
}

std::optional<Notice> decided_notice(const Value& request, const Texts& t) {
  if (!request.is_object()) return std::nullopt;
  const Value* status = json::find(request, "status");
  if (!status || !status->is_string()) return std::nullopt;
  if (*status == "DENIED") return Notice{std::string(t.extra_request), std::string(t.not_this_time)};
  if (*status != "APPROVED") return std::nullopt;

  std::uint64_t minutes = 0;
  for (auto key : {"approvedMinutes", "minutes"}) {
    const Value* m = json::find(request, key);
    if (auto n = m && m->is_number_integer() ? json::as_u64(*m) : std::nullopt) {
      minutes = *n;
      break;
    }
  }
  const Value* target = json::find(request, "target");
  if (target && !target->is_object()) target = nullptr;
  const Value* kind = target ? json::find(*target, "kind") : nullptr;
  bool site = kind && *kind == "DOMAIN";
  if (minutes > 0 && !site)
    return Notice{std::string(t.extra_approved), fill(t.extra_minutes, "{n}", std::to_string(minutes))};

  std::string name;
  for (auto key : {"label", "id"}) {
    const Value* v = target ? json::find(*target, key) : nullptr;
    if (auto text = v ? json::as_text(*v) : std::nullopt) {
      name = std::string(*text);
      break;
    }
  }
  std::string body = name.empty() ? std::string(t.site_allowed) : name + ": " + std::string(t.site_allowed);
  return Notice{std::string(t.site_approved), std::move(body)};
}

std::optional<Notice> Agent::decided_notice(const Value& request, std::string_view language) {
  return agent::decided_notice(request, texts(language));
}

void notification_clicked(Shell& shell, const Value& extra) {
  shell.show(std::string(MAIN_WINDOW));
  const Value* ask = extra.is_object() ? json::find(extra, "ask") : nullptr;
  if (ask && ask->is_string()) shell.emit_to(std::string(MAIN_WINDOW), "ask", json::dump(*ask));
}

void notification_clicked(const Value& extra) {
  if (Agent* a = AGENT.get()) notification_clicked(*a->ports.shell, extra);
}

}  // namespace wexa_app::agent
