// agent_request and agent_cancel: the child asks a parent for more time, or takes an ask back.
#include "app/agent/requests.hpp"
#include "app/agent/agent.hpp"
#include "app/agent/commands/bodies.hpp"
#include "app/agent/commands/checks.hpp"
#include "app/engine/service.hpp"

namespace wexa_app::agent {

using engine::EngineError;

namespace {

// One call for the session of now: a failure goes through failed() (recorded for the view,
// unpairing when it says so); a success refreshes the request list.
engine::Outcome<Json> send(Agent& a, std::string_view path, const Value& body) {
  std::uint64_t generation = a.session();
  auto answer = a.service().call(path, body);
  if (!answer) return std::unexpected(a.failed(answer.error(), generation));
  requests(a);
  return emitted(a);
}

}  // namespace

engine::Outcome<Json> agent_request(Agent& a, std::uint32_t minutes, const std::optional<std::string>& reason) {
  if (!commands::request_minutes_ok(minutes)) {
    return std::unexpected(EngineError::make(0, std::string(commands::keys::request_minutes)));
  }
  auto checked = commands::request_reason(reason ? std::optional<std::string_view>(*reason) : std::nullopt);
  if (!checked) return std::unexpected(EngineError::make(0, std::string(checked.error())));
  Value body{{"minutes", minutes}, {"reason", *checked ? Value(**checked) : Value(nullptr)}};
  return send(a, paths::request_create, body);
}

engine::Outcome<Json> agent_cancel(Agent& a, std::string_view id) {
  if (!commands::request_id_ok(id)) return std::unexpected(EngineError::make(0, std::string(commands::keys::request)));
  return send(a, paths::request_cancel, Value{{"id", id}});
}

}  // namespace wexa_app::agent
