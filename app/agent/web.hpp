// The browser bridge's queued entries on their way to the family service.
#pragma once

#include "app/agent/state.hpp"

namespace wexa_app::agent {

// Whether a queued entry may reach the service: an object whose "domain" is a site name in
// the normal form that either side of the bridge queues (wexa_core::web::queued_site, so
// "www.example.com" from "www.www.example.com" passes), whose "type" is a text when
// present, and whose "reason" passes the
// bridge's own check of a site request's reason. The bridge folders are
// shared with other programs, so what they hold is checked as the browser bridge checks a
// message before queueing it.
bool sendable(const Value& entry);

}  // namespace wexa_app::agent
