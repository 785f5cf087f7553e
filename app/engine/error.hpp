// The one error record of calls to the family service, its JSON form, and the rule that
// turns one answer of the service into its content or an error.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "core/json/fwd.hpp"

namespace wexa_app::engine {

struct EngineError {
  std::uint16_t status = 0;       // HTTP status or envelope code; 0 for most of the client's own
  std::string key;                // dotted message key ("network", "auth.session.ended", ...)
  std::string message;            // the service's own message
  std::string code;               // the service's error code, decimal digits ("40002")
  std::uint64_t retry_after = 0;  // seconds to wait before trying again

  // status and key, empty message and code, retry_after 0.
  static EngineError make(std::uint16_t status, std::string key);
  // "exception.operation.uncertain", 409, code "40005": an answer without usable tokens.
  static EngineError uncertain();

  // {"code":"engine","errorCode","key","message","retryAfter","status"}, always all six.
  wexa_core::json::Value to_value() const;
  // Compact text of to_value(); the same text for the same error every time.
  std::string to_json() const;
  // to_json() of make(0, key): the refusal form used by the agent's own commands.
  static std::string key_json(std::string_view key);

  // "engine answer <status> <key>".
  std::string text() const;

  bool operator==(const EngineError&) const = default;
};

// Diagnostic form: EngineError { status: 401, key: "...", message: "...", code: "...", retry_after: 0 }.
std::ostream& operator<<(std::ostream& out, const EngineError& e);

// What every service operation returns.
template <class T>
using Outcome = std::expected<T, EngineError>;

// The keys that the client itself produces.
namespace keys {
inline constexpr std::string_view session_ended = "auth.session.ended";
inline constexpr std::string_view uncertain = "exception.operation.uncertain";
inline constexpr std::string_view not_child = "pairing.not.child";
inline constexpr std::string_view network = "network";
inline constexpr std::string_view network_lost = "network.lost";
inline constexpr std::string_view reply = "engine.reply";
inline constexpr std::string_view vault = "vault.unavailable";
// The stored device secrets do not read (they are left as they are).
inline constexpr std::string_view vault_unusable = "vault.unusable";
}  // namespace keys

// The answer rule: one fully read answer (HTTP status, body bytes, the retry delay of at
// least 1 second) becomes the envelope's "content" or an EngineError.
Outcome<wexa_core::json::Value> answer(std::uint16_t http_status, std::string_view body, std::uint64_t retry_delay);

// Reports that the device secrets could not be written (to the error reports, not
// critical, origin "shell") and returns the "vault.unavailable" error. The store's text
// goes to the report only, never into the returned error.
EngineError report_vault_error(std::string_view store_error);

}  // namespace wexa_app::engine
