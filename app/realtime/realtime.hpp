// The real-time channel: one WebSocket connection to the family service, kept open by a
// background thread while the device is paired. The service's notices become work for the
// agent's worker and, for a decided request, a system notification. After every end of a
// connection the thread waits with exponential back-off and random jitter and connects again.
//
// This header stays light: the WebSocket and TLS machinery lives in channel.cpp only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/engine.hpp"
#include "app/engine/error.hpp"
#include "app/engine/paths.hpp"
#include "core/json/fwd.hpp"

namespace wexa_app::engine {
class Engine;
}
namespace wexa_app::agent {
class Hooks;
}

namespace wexa_app::realtime {

// The uptime clock: monotonic, and it does not advance while the computer sleeps.
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view TICKET_PATH = engine::paths::ticket;
inline constexpr std::uint64_t MAX_ATTEMPT = 60;

struct Limits {
  std::chrono::milliseconds connect{15'000};  // each address, the TLS and WebSocket handshakes, a write
  std::chrono::milliseconds read{30'000};     // the longest an idle connection sleeps between two checks of the pairing
  std::chrono::milliseconds silence{75'000};  // no traffic for longer than this ends a session
  std::chrono::milliseconds unit{1'000};      // the wait per attempt, before jitter
  std::chrono::milliseconds slice{250};       // waits are slept in slices this long
};

// What a channel runs with. The process's channel uses the process-wide Engine, the agent as
// its hooks, the system's trust store, the uptime clock, real sleeps and the system's random
// source; tests replace any of them. The start-up wiring hands it to the agent's ports.
struct Setup {
  engine::Engine* engine = nullptr;  // engine::ENGINE when null
  agent::Hooks* hooks = nullptr;
  std::string ca_file{
      engine::service_ca_file()};  // trust only this CA file (tests, demo builds); the system's store when empty
  Limits limits;
  std::function<Clock::time_point()> now;                // Clock::now when empty
  std::function<void(Clock::duration)> sleep;            // std::this_thread::sleep_for when empty
  std::function<std::optional<std::uint16_t>()> random;  // getentropy (2 bytes) when empty
};

// Where the socket is, made from the engine's base URL and a ticket's path.
struct Target {
  bool tls = false;
  std::string host;  // as written in the authority ("[::1]" keeps its brackets)
  std::uint16_t port = 0;
  std::string authority;  // host and port as written in the base URL (the Host header)
  std::string path;       // the ticket's path with its query
  std::string url;        // "wss://" or "ws://", the authority, the path
};

// A ticket's path is usable: it begins with a single "/", and holds no space, "#",
// backslash or control character (so it can never split the handshake request).
bool path_accepted(std::string_view path);
// The socket's place, or the "engine.reply" error for a path or base URL that cannot serve.
engine::Outcome<Target> target(std::string_view base, std::string_view path);
// The wait after a session: attempt units plus the random number modulo 1000 in milliseconds.
std::chrono::milliseconds backoff(std::uint64_t attempt, std::uint16_t random,
                                  std::chrono::milliseconds unit = std::chrono::milliseconds{1'000});
// The attempt after a wait: twice the one used, at most MAX_ATTEMPT.
std::uint64_t next_attempt(std::uint64_t attempt);
// Acts on one parsed notice: work for the agent's queue and, for a decided request, the
// notification in the given language (asked for only then).
void dispatch(const wexa_core::json::Value& message, agent::Hooks& hooks, const std::function<std::string()>& language);

// One ticket, one connection, one reading loop. Only the ticket and the checks of its path
// and of the base URL give errors; every later failure ends the session with success.
engine::Outcome<void> session(std::uint64_t& attempt, const Setup& setup);
// Wakes every session that runs now, so that it checks the pairing at once (an idle
// connection sleeps until a frame arrives, its silence limit or limits.read). Any thread;
// call it after the pairing has ended.
void wake();
// Sessions and waits until the device is found unpaired at the top of a pass.
void socket_loop(const Setup& setup);

}  // namespace wexa_app::realtime
