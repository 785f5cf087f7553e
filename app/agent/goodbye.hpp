// What the agent does for events from outside its loops: the goodbye to the family service
// when the session is left, the notice of a decided request, and a click on a notification.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "app/agent/ports.hpp"
#include "app/agent/texts/texts.hpp"

namespace wexa_app::agent {

class Agent;

inline constexpr std::chrono::seconds GOODBYE_WAIT{2};
inline constexpr std::string_view AWAY_PATH = "/device/public/1.0/away";

// Tells the service that this computer goes away (why: "sleep", "power off", "user switch"),
// waiting at most `bound` for its answer; the call runs on a thread of its own, and an answer
// that comes later is dropped. Nothing while the device is not paired.
void goodbye(Agent& agent, std::string_view why, std::chrono::nanoseconds bound = GOODBYE_WAIT);
// The same on the process's agent; nothing before it started.
void goodbye(std::string_view why);

// The notice of a decided time or site request; none for any status but "APPROVED" and
// "DENIED", or for a request that is not an object.
std::optional<Notice> decided_notice(const Value& request, const Texts& t);

// A click on one of the agent's notifications (on the notice or on its action, alike): the
// main window comes forward, and when the notification carried an "ask" text the main
// window receives the event "ask" with it.
void notification_clicked(Shell& shell, const Value& extra);
// The same through the process's agent's shell; nothing before it started.
void notification_clicked(const Value& extra);

}  // namespace wexa_app::agent
