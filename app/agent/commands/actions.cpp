// The commands of the agent's jobs: a task or reward action, the self-test on demand and the
// login item. The jobs they start (the tasks-and-rewards refresh, the protection report) are
// the worker's.
#include "app/agent/agent.hpp"
#include "app/agent/commands/bodies.hpp"
#include "app/agent/saved.hpp"
#include "app/agent/view.hpp"
#include "app/agent/worker.hpp"
#include "app/engine/service.hpp"
#include "core/time/time.hpp"

namespace wexa_app::agent {

using engine::EngineError;

namespace {

struct GameAction {
  std::string_view action;
  std::string_view path;
  std::string_view member;  // the one member of the body, holding the id
};
constexpr GameAction GAME_ACTIONS[] = {
    {"done", paths::task_done, "taskId"},
    {"undo", paths::task_undo, "entryId"},
    {"redeem", paths::reward_redeem, "rewardId"},
    {"cancel", paths::reward_cancel, "id"},
};

}  // namespace

engine::Outcome<Json> agent_game(Agent& a, std::string_view action, std::string_view id) {
  const GameAction* chosen = nullptr;
  for (const auto& g : GAME_ACTIONS) {
    if (g.action == action) chosen = &g;
  }
  if (chosen == nullptr || id.empty() || id.size() > GAME_ID_MAX) {
    return std::unexpected(EngineError::make(0, "game.invalid"));
  }
  std::uint64_t generation = a.session();
  auto answer = a.service().call(chosen->path, Value{{chosen->member, id}});
  if (!answer) return std::unexpected(a.failed(answer.error(), generation));
  game(a);
  return emitted(a);
}

engine::Outcome<Json> agent_self_test(Agent& a) {
  // Starts and quits test apps for some seconds: no lock is held meanwhile.
  std::optional<std::string> reason = a.ports.self_test();
  {
    auto s = a.state.lock();
    s->self_test = SelfTest{!reason.has_value(), wexa_core::time::utc_text(a.now()), reason};
    save(a, s->saved());
  }
  a.queue(Work::SelfTest);
  return emitted(a);
}

engine::Outcome<Json> agent_login_item(Agent& a) {
  if (auto on = a.ports.login->set(true); !on) {
    EngineError e = EngineError::make(0, "login.item");
    e.message = on.error();
    return std::unexpected(std::move(e));
  }
  // The worker's next step reads the login item again and emits.
  a.queue(Work::SelfTest);
  return Json{view_text(a)};
}

}  // namespace wexa_app::agent
