// The device's identity and session, as kept in the keychain.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include "core/json/fwd.hpp"

namespace wexa_app::engine {

// The tokens of a paired device.
struct Session {
  std::string access;           // bearer token
  std::string refresh;          // refresh token
  wexa_core::json::Value user;  // the signed-in account as the service sent it
  std::string accessExpiresAt;  // when the access token runs out, as the service wrote it
  bool operator==(const Session&) const = default;
};

struct Secrets {
  std::string deviceId;                        // UUID v4, lower case
  std::string deviceKey;                       // 32 random bytes, URL-safe base64, no padding
  std::optional<Session> session;              // present while the device is paired
  std::map<std::string, std::string> pending;  // request key text -> idempotency key
  bool operator==(const Secrets&) const = default;
};

// Compact JSON text, members in field order.
std::string secrets_text(const Secrets& secrets);
// Reads the stored text (object or array form, nothing but white space after it).
wexa_core::json::Result<Secrets> read_secrets(std::string_view text);

// A new identity: a fresh deviceId and deviceKey, no session, nothing pending.
Secrets new_identity();

// A new random UUID of version 4, lower-case 8-4-4-4-12.
std::string uuid_v4();
// URL-safe base64 without padding.
std::string base64url(std::string_view bytes);

}  // namespace wexa_app::engine
