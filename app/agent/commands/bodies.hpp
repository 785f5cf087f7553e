// The bodies of the user interface's commands on the agent, and the program's own set of
// Bodies for the dispatcher. Every body that changes the agent's state answers with the view
// after its emit, so the answer and the event "agent" carry the same state.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent/commands/dispatch.hpp"
#include "app/engine/error.hpp"
#include "core/json/value.hpp"

namespace wexa_app::engine {
class Service;
}

namespace wexa_app::agent {

class Agent;
using wexa_core::json::Value;

// Service paths of the commands.
namespace paths {
inline constexpr std::string_view request_create = "/request/public/1.0/create";
inline constexpr std::string_view request_cancel = "/request/public/1.0/cancel";
}  // namespace paths

// Runner bodies (the view, or the error record).
engine::Outcome<Value> agent_sync(Agent& a);
engine::Outcome<Value> agent_pair(Agent& a, std::string_view code, std::string_view captcha_token);
engine::Outcome<Value> agent_request(Agent& a, std::uint32_t minutes, std::optional<std::string_view> reason);
engine::Outcome<Value> agent_cancel(Agent& a, std::string_view id);
// A task or reward action ("done", "undo", "redeem", "cancel") on an id of 1 to
// GAME_ID_MAX bytes, else "game.invalid"; the tasks and rewards are fetched again after it.
inline constexpr std::size_t GAME_ID_MAX = 64;
engine::Outcome<Value> agent_game(Agent& a, std::string_view action, std::string_view id);
// Runs the local self-test now, stores and saves its result, queues the protection report.
engine::Outcome<Value> agent_self_test(Agent& a);
// Turns the login item on ("login.item" with the system's text when refused) and queues the
// protection report, which reads the login item again; no emit here.
engine::Outcome<Value> agent_login_item(Agent& a);

// Inline bodies that refuse with the JSON text of an error record.
std::expected<Value, std::string> agent_own_add(Agent& a, std::string_view id, std::string_view label,
                                                std::optional<std::uint32_t> minutes, bool locked);
std::expected<Value, std::string> agent_own_remove(Agent& a, std::string_view id);
std::expected<Value, std::string> agent_rules_here(Agent& a, bool on);

// The app's icon as a data URL ("data:image/png;base64,..."), or none when no app has that
// id. Every answer, none included, is kept per id for the life of the process.
std::optional<std::string> agent_app_icon(Agent& a, const std::string& id);
// The cache of agent_app_icon, emptied (tests only).
void forget_icons();

// The greeting of the front end: checks the texts (else the "bad.locale" record's text),
// hands language (with "_" made "-") and zone to the service client, and, when the agent has
// started (agent not null), stores the break interval when given and emits.
std::expected<void, std::string> connect_hello(engine::Service& service, Agent* agent, std::string_view language,
                                               std::string_view time_zone, std::optional<std::uint64_t> break_min);

// Opens the system's location privacy settings without waiting; a failure is ignored.
void open_location_settings();
// Closes the window "block" when it is open, then unblock().
void block_close(Agent& a);
// Clears the blocked-app record and emits; twice is harmless.
void unblock(Agent& a);

}  // namespace wexa_app::agent

namespace wexa_app::commands {

// Where the program's bodies find the agent, the service client and the desktop.
struct Sources {
  // The started agent, or nullptr before the start; a body that needs the agent then stops
  // the program ("agent::start runs in setup").
  std::function<agent::Agent*()> agent;
  // The service client ("engine::init runs in setup" before it exists).
  std::function<engine::Service&()> service;
  // The challenge view's operations (empty: nothing happens, captcha_open answers null).
  std::function<std::expected<void, std::string>(std::string url, std::optional<Rect> slot)> captcha_open;
  std::function<void(Rect slot, bool visible)> captcha_place;
  std::function<void()> captcha_close;
  // Hides the window "main" (its close is turned into a hide).
  std::function<void()> hide_main;
};

// The program's Bodies on these sources.
Bodies agent_bodies(Sources sources);
// The sources of the process: the process-wide agent and engine.
Sources process_sources();

}  // namespace wexa_app::commands
