// What the agent asks of the family service's client. Engine implements it; agent tests
// use the scripted in-process ScriptedService (app/engine/testing/scripted.hpp), so they need no
// sockets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/engine/error.hpp"
#include "core/json/fwd.hpp"

namespace wexa_app::engine {

class Service {
 public:
  virtual ~Service() = default;

  // An authenticated call: the answer's content, or an error (401 "auth.session.ended" at
  // once without a stored session). One call at a time.
  virtual Outcome<wexa_core::json::Value> call(std::string_view path, const wexa_core::json::Value& body) = 0;
  // One call without the session logic (bearer given or none).
  virtual Outcome<wexa_core::json::Value> send(std::string_view path, const wexa_core::json::Value& body,
                                               const std::optional<std::string>& bearer) = 0;
  // Redeems a pairing code; the paired child's user record.
  virtual Outcome<wexa_core::json::Value> pair(std::string_view code, std::string_view captcha) = 0;
  // Gives the device back to the service.
  virtual Outcome<void> release() = 0;
  // Registers this device with the service.
  virtual Outcome<wexa_core::json::Value> register_device() = 0;
  // Drops the session and the pending keys; the identity stays.
  virtual void forget() = 0;
  // A session is stored, or the device secrets are held back by a locked or unreachable
  // keyring on a device that was paired (it counts as paired until they can be read). Never
  // waits for a call in flight or for the keyring.
  virtual bool paired() const = 0;
  // The device secrets could not be read yet: the keyring is locked or unreachable.
  virtual bool held() const { return false; }
  // The stored secrets turned out unusable while the program ran: the failure text.
  virtual std::optional<std::string> unusable() const { return std::nullopt; }
  // The stored session's user object (null when not paired).
  virtual wexa_core::json::Value user() const = 0;
  // The user interface's language ("en" until set) and the locale setter.
  virtual std::string language() const = 0;
  virtual void set_locale(std::string language, std::string zone) = 0;
};

}  // namespace wexa_app::engine
