// The bodies of the user interface's commands on the agent; the rows of dispatch.cpp name
// them. Every body that changes the agent's state answers with the view text that its emit
// just sent, so the answer and the event "agent" carry the same state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent/commands/runner.hpp"
#include "app/engine/error.hpp"
#include "app/engine/paths.hpp"
#include "core/json/value.hpp"

namespace wexa_app::engine {
class Service;
}

namespace wexa_app::agent {

class Agent;
using wexa_core::json::Value;

// Service paths of the commands: the service's table.
namespace paths = engine::paths;

using commands::Json;
using commands::Refusal;
using commands::Refused;

// Emits, and gives the view text that the emit just sent (or a later one when another emit
// came in between).
Json emitted(Agent& a);

// Runner bodies (the view text, or the error record).
engine::Outcome<Json> agent_sync(Agent& a);
engine::Outcome<Json> agent_pair(Agent& a, std::string_view code, std::string_view captcha_token);
engine::Outcome<Json> agent_request(Agent& a, std::uint32_t minutes, const std::optional<std::string>& reason);
engine::Outcome<Json> agent_cancel(Agent& a, std::string_view id);
// A task or reward action ("done", "undo", "redeem", "cancel") on an id of 1 to
// GAME_ID_MAX bytes, else "game.invalid"; the tasks and rewards are fetched again after it.
inline constexpr std::size_t GAME_ID_MAX = 64;
engine::Outcome<Json> agent_game(Agent& a, std::string_view action, std::string_view id);
// Runs the local self-test now, stores and saves its result, queues the protection report.
engine::Outcome<Json> agent_self_test(Agent& a);
// Turns the login item on ("login.item" with the system's text when refused) and queues the
// protection report, which reads the login item again; no emit here (the answer is the view
// text of now).
engine::Outcome<Json> agent_login_item(Agent& a);

// Inline bodies that refuse under a key of the program's own.
Refused<Json> agent_own_add(Agent& a, std::string_view id, std::string_view label, std::optional<std::uint32_t> minutes,
                            bool locked);
Refused<Json> agent_own_remove(Agent& a, std::string_view id);
Refused<Json> agent_rules_here(Agent& a, bool on);

// The app's icon as a data URL ("data:image/png;base64,..."), or none when no app has that
// id. Every answer, none included, is kept per id for the life of the process.
std::optional<std::string> agent_app_icon(Agent& a, const std::string& id);
// The cache of agent_app_icon, emptied (tests only).
void forget_icons();

// The greeting of the front end: checks the texts (else refuses under "bad.locale"),
// hands language (with "_" made "-") and zone to the service client, and, when the agent has
// started (agent not null), stores the break interval when given and emits.
Refused<void> connect_hello(engine::Service& service, Agent* agent, std::string_view language,
                            std::string_view time_zone, std::optional<std::uint64_t> break_min);

// Opens the system's location privacy settings without waiting; a failure is ignored.
void open_location_settings();
// Closes the window "block" when it is open, then unblock().
void block_close(Agent& a);
// Clears the blocked-app record and emits; twice is harmless.
void unblock(Agent& a);

}  // namespace wexa_app::agent
