// What the tick does with a block: hide (and, when repeated, quit) the app, record it for
// the view, show the "block" window, and report it at most once a minute per app.
#include "app/agent/block.hpp"

#include "app/engine/service.hpp"
#include "core/web/web.hpp"

namespace wexa_app::agent {

namespace {

// RFC 3339 in UTC with "Z"; a fraction only when there is one, without trailing zeros.
std::string at_text(wexa_core::time::Instant t) {
  std::string text = wexa_core::time::utc_text(t);
  if (auto dot = text.find('.'); dot != std::string::npos) {
    std::size_t end = text.size() - 1;  // the "Z"
    std::size_t last = end;
    while (last > dot + 1 && text[last - 1] == '0') --last;
    text.erase(last, end - last);
  }
  return text;
}

}  // namespace

void block(Agent& agent, const wexa_core::enforce::Action::Block& b) {
  agent.ports.workspace->hide(b.pid);
  if (b.repeated) agent.ports.workspace->quit(b.pid);

  Value why = b.verdict.to_json_value();
  bool fresh = false;
  {
    auto s = agent.state.lock();
    s->blocked = Blocked{b.label, why, at_text(agent.now())};
    auto up = agent.clock().uptime();
    std::erase_if(s->recent_blocks, [&](const auto& entry) {
      return entry.second <= up && up - entry.second >= std::chrono::seconds(60);
    });
    fresh = s->recent_blocks.try_emplace(b.bundle, up).second;
  }

  agent.ports.shell->open_window(block_window());

  if (!fresh) return;
  const Value* reason = wexa_core::json::find(why, "reason");
  if (!reason || !reason->is_string() || *reason == "OWN") return;
  Value body{{"reason", *reason},
             {"target",
              {{"id", b.bundle}, {"kind", "APP"}, {"label", wexa_core::web::label(b.label)}, {"platform", "MACOS"}}}};
  // Out of threads, the report is dropped; the block has taken effect all the same.
  agent.spawn([&agent, body = std::move(body)] { act(agent, body); }, true);
}

void act(Agent& agent, const Value& body) {
  if (auto sent = agent.service().call(paths::blocked, body); !sent) agent.failed(sent.error());
}

}  // namespace wexa_app::agent
