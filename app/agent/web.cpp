// The browsers' rules: web.json for the extensions, the filter in effect, the web-filter check.
#include "app/agent/web.hpp"

#include "app/agent/saved.hpp"
#include "app/engine/service.hpp"
#include "core/web/web.hpp"

namespace wexa_app::agent {

namespace json = wexa_core::json;
namespace policy = wexa_core::policy;
namespace web = wexa_core::web;

// ---- the rules for the extensions ----

policy::WebFilter web_filter_now(const Agent& agent, const policy::Mine& rules) {
  if (policy::free_time(rules.policy, agent.now())) return web::in_free_time(rules.policy.web_filter);
  return rules.policy.web_filter;
}

namespace {
Value named(const Value& user) {
  if (!user.is_object()) return Value();
  const Value* name = json::find(user, "displayName");
  Value out = Value::object();
  out["displayName"] = name ? *name : Value();
  return out;
}
}  // namespace

Value child(const Agent& agent, const State& s) {
  Value user = named(agent.service().user());
  if (user.is_null() && agent.service().held()) return s.user;
  return user;
}

void keep_child(const Agent& agent, State& s) {
  Value user = named(agent.service().user());
  if (user.is_null() || user == s.user) return;
  s.user = std::move(user);
  save(agent, s);
}

void publish_web(const Agent& agent, const State& s) {
  if (!s.mine || !agent.service().paired()) return;
  Value user = child(agent, s);
  // Held by the keyring with no child known: web.json stays as it was.
  if (user.is_null() && agent.service().held()) return;
  std::string child;
  if (const Value* name = json::find(user, "displayName"))
    if (auto text = json::as_text(*name)) child = *text;
  policy::WebFilter filter =
      s.rules_off && s.mine->kind == "SELF" ? policy::WebFilter{.level = "OFF"} : web_filter_now(agent, *s.mine);
  web::Published record{std::move(child), std::move(filter), s.sources};
  for (const auto& dir : agent.bridge_dirs()) web::publish(dir, record);
}

Value check_web(const Agent& agent, const State& s) {
  if (s.mine && s.rules_off && s.mine->kind == "SELF")
    return Value{{"state", "OFF"}, {"detail", "Turned off on this computer by its owner."}};
  policy::WebFilter filter = s.mine ? s.mine->policy.web_filter : policy::WebFilter{};
  return web::check(filter, web::heartbeats(agent.bridge_dirs()), agent.clock().wall().seconds);
}

}  // namespace wexa_app::agent
