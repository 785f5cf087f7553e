#include "app/agent/socket.hpp"

#include <thread>

namespace wexa_app::agent {

std::atomic<bool> SOCKET_THREAD{false};

void ensure_socket() {
  if (SOCKET_THREAD.exchange(true)) return;
  std::thread([] {
    realtime::socket_loop();
    SOCKET_THREAD.store(false);
  }).detach();
}

void ensure_socket(realtime::Setup setup) {
  if (SOCKET_THREAD.exchange(true)) return;
  std::thread([setup = std::move(setup)]() mutable {
    {
      realtime::Setup own = std::move(setup);  // gone before the flag clears
      realtime::socket_loop(own);
    }
    SOCKET_THREAD.store(false);
  }).detach();
}

}  // namespace wexa_app::agent
