// The channel's pure rules (socket place, back-off, dispatch) and its loop.
#include "app/realtime/realtime.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/engine/engine.hpp"
#include "app/realtime/hooks.hpp"
#include "core/json/value.hpp"

namespace wexa_app::realtime {

namespace json = wexa_core::json;

namespace {

engine::EngineError bad_reply() { return engine::EngineError::make(0, std::string(engine::keys::reply)); }

// An unsigned 16-bit decimal number, one leading "+" allowed.
std::optional<std::uint16_t> port_number(std::string_view text) {
  // "+443" reads as 443, while a lone "+" is left empty and refused, and a second sign fails the
  // digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so n stays far below the 32-bit limit however long the text is;
    // 65536 is refused here.
    if (n > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(n);
}

std::optional<std::uint16_t> entropy() {
  std::uint16_t n = 0;
  if (getentropy(&n, sizeof n) != 0) return std::nullopt;
  return n;
}

}  // namespace

bool path_accepted(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() > 1 && path[1] == '/') return false;
  // Read as unsigned so that bytes from 0x80 up pass; as negative chars they would count as below
  // 0x20.
  for (unsigned char c : path)
    if (c == ' ' || c == '#' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

engine::Outcome<Target> target(std::string_view base, std::string_view path) {
  if (!path_accepted(path)) return std::unexpected(bad_reply());
  Target t;
  std::uint16_t default_port = 0;
  std::string_view rest;
  if (base.starts_with("https://")) {
    t.tls = true;
    default_port = 443;
    rest = base.substr(8);
  } else if (base.starts_with("http://")) {
    default_port = 80;
    rest = base.substr(7);
  } else {
    return std::unexpected(bad_reply());
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::unexpected(bad_reply());

  std::string_view host = authority;
  std::uint16_t port = default_port;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    bool bracket_before = colon > 0 && authority[colon - 1] == ']';
    if (!(bracket_before && !authority.starts_with('['))) {
      host = authority.substr(0, colon);
      // A colon with nothing after it is refused rather than given the default port.
      auto n = port_number(authority.substr(colon + 1));
      if (!n) return std::unexpected(bad_reply());
      port = *n;
    }
  }
  t.host = std::string(host);
  t.port = port;
  t.authority = std::string(authority);
  t.path = std::string(path);
  t.url = std::string(t.tls ? "wss" : "ws") + "://" + t.authority + t.path;
  return t;
}

// Attempt 4 with a unit of 1 s and random 65535 waits 4000 + 535 = 4535 ms.
std::chrono::milliseconds backoff(std::uint64_t attempt, std::uint16_t random, std::chrono::milliseconds unit) {
  return unit * static_cast<std::int64_t>(attempt) + std::chrono::milliseconds(random % 1000);
}

// Compared with half the cap before doubling, so the product can neither pass the cap nor
// overflow: with a cap of 60, 16 gives 32 and 32 gives 60.
std::uint64_t next_attempt(std::uint64_t attempt) { return attempt >= MAX_ATTEMPT / 2 ? MAX_ATTEMPT : attempt * 2; }

void dispatch(const json::Value& message, agent::Hooks& hooks, const std::function<std::string()>& language) {
  // Stays empty when "type" is missing or not text; it then matches no branch and the message is
  // dropped.
  std::string_view type;
  if (const json::Value* t = json::find(message, "type"))
    if (auto text = json::as_text(*t)) type = *text;

  if (type == "game.updated") {
    hooks.queue(agent::Work::Game);
  } else if (type == "grant.created" || type == "policy.updated") {
    hooks.queue(agent::Work::Sync);
  } else if (type == "request.decided") {
    // Queued before the notice is looked up, so the sync happens even when there is no text to
    // show.
    hooks.queue(agent::Work::Sync);
    json::Value request;  // null when missing
    if (const json::Value* data = json::find(message, "data"))
      if (const json::Value* r = json::find(*data, "request")) request = *r;
    if (auto notice = hooks.decided_notice(request, language())) hooks.notify(*notice);
  }
}

// Blocks its thread until the device is unpaired. The engine and hooks must outlive the call.
void socket_loop(const Setup& s) {
  engine::Engine& engine = s.engine ? *s.engine : *engine::ENGINE;
  auto now = [&] { return s.now ? s.now() : Clock::now(); };
  auto sleep = [&](Clock::duration d) {
    if (s.sleep)
      s.sleep(d);
    else
      std::this_thread::sleep_for(d);  // resumes after a signal until the whole slice has passed
  };

  std::uint64_t attempt = 1;
  while (engine.paired()) {
    // An error goes to failed() before disconnected(). If failed() unpairs the device, the wait
    // below ends at its first check without sleeping.
    if (auto done = session(attempt, s); !done) s.hooks->failed(done.error());
    s.hooks->disconnected();

    std::optional<std::uint16_t> random = s.random ? s.random() : entropy();
    if (!random) {
      std::fputs("System random source unavailable\n", stderr);
      std::abort();
    }
    // The end is fixed once and the wait slept in slices, so unpairing is noticed within about one
    // slice. With 250 ms slices, 1535 ms becomes 1750 ms.
    Clock::time_point end = now() + backoff(attempt, *random, s.limits.unit);
    while (now() < end && engine.paired()) sleep(s.limits.slice);
    attempt = next_attempt(attempt);
  }
}

}  // namespace wexa_app::realtime
