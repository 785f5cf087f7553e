// The error-report transport, shared by the error reports (app/diag) and the log upload
// (app/logs): the user's diagnostics choice, where reports go (the DSN), the POST of one
// envelope, the process's trace id and the scrubbing of texts that leave the machine.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "core/build/build.hpp"

namespace wexa_app::diag {

// The release that reports and log batches name.
inline constexpr std::string_view RELEASE = "wexa@" WEXA_VERSION;

// The user's diagnostics choice (ENABLED, true at start) and whether it was made in this
// process (DECIDED). Log lines are uploaded only while both are true; error reports are sent
// either way.
extern std::atomic<bool> ENABLED;
extern std::atomic<bool> DECIDED;

// Cleans a text that leaves the machine in a report: long tokens, e-mail addresses, the home
// folder and user name, quoted texts and words that look like paths, keys or secrets.
std::string scrub(std::string_view text);

struct Dsn {
  std::string endpoint;  // https://<host>/api/<project>/envelope/
  std::string public_key;
};
std::optional<Dsn> parse_dsn(std::string_view dsn);
// The DSN reports and log batches go to (the built-in one unless a test pointed it elsewhere).
std::string dsn();

// 16 random bytes as 32 lower-case hexadecimal digits (zeros when the source fails).
std::string random_hex();
// One per process, made on first use.
const std::string& trace_id();

// One POST of an envelope to the error-report service; waits for the answer (at most 15 s)
// and ignores it. Call it on a background thread.
void post_envelope(const std::string& text);
// CA certificates that post_envelope trusts instead of the system's (tests only).
void set_ca_file(std::string ca_file);

namespace testing {
// Points reports and log batches at another DSN, trusting the CA certificates in ca_file.
void set_target(std::string dsn, std::string ca_file);
}  // namespace testing

}  // namespace wexa_app::diag
