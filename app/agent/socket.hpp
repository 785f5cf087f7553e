// The agent's side of the real-time channel: the socket-thread flag and ensure_socket.
#pragma once

#include <atomic>

#include "app/realtime/realtime.hpp"

namespace wexa_app::agent {

// True while a real-time thread exists. Set by ensure_socket, cleared by the thread itself
// as its last act.
extern std::atomic<bool> SOCKET_THREAD;

// Starts the real-time thread unless one exists. The worker calls it after each full
// refresh while the device is paired. The thread runs with the process's set-up
// (realtime::configure) or with the one given.
void ensure_socket();
void ensure_socket(realtime::Setup setup);

}  // namespace wexa_app::agent
