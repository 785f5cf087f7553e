#include "app/agent/socket.hpp"

#include "app/agent/agent.hpp"
#include "app/realtime/realtime.hpp"

namespace wexa_app::agent {

std::function<void()> channel(Agent& agent, engine::Engine* engine) {
  return [&agent, engine] {
    realtime::Setup setup;
    setup.engine = engine;
    setup.hooks = &agent;
    realtime::socket_loop(setup);
  };
}

}  // namespace wexa_app::agent
