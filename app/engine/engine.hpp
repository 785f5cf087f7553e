// The one client of the family service: request headers, the device's secrets in the
// keychain, idempotency keys, repeats, token refresh, pairing and registration.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/engine/error.hpp"
#include "app/engine/facts.hpp"
#include "app/engine/http.hpp"
#include "app/engine/origin.hpp"
#include "app/engine/paths.hpp"
#include "app/engine/secrets.hpp"
#include "app/engine/service.hpp"
#include "app/engine/store.hpp"
#include "core/build/build.hpp"
#include "core/json/fwd.hpp"
#include "core/vault/vault.hpp"

namespace wexa_app::engine {

using wexa_core::json::Value;

inline constexpr std::string_view APP_VERSION = wexa_core::build::VERSION;
inline constexpr std::string_view APP_BUILD = wexa_core::build::BUILD;
inline constexpr std::string_view USER_AGENT = "Wexa/" WEXA_VERSION;
inline constexpr std::string_view KEYCHAIN_SERVICE = "Wexa device";
inline constexpr std::chrono::seconds TIME_LIMIT{20};       // one attempt, start to last byte
inline constexpr std::size_t MAX_ANSWER = 4 * 1024 * 1024;  // largest answer body read
inline constexpr int MAX_REPEATS = 3;                       // after the first attempt
inline constexpr std::uint64_t MAX_RETRY_WAIT = 60;         // seconds; longer Retry-After values are cut
inline constexpr std::int64_t REFRESH_MARGIN = 30;          // seconds before expiry
// How long the start waits for the keyring before it goes on without the secrets.
inline constexpr std::chrono::milliseconds KEYRING_START_WAIT{2000};
// How often a keyring that could not be read or written is tried again without a sign
// from it.
inline constexpr std::chrono::seconds KEYRING_RETRY{60};

// Set by every answer with HTTP status 426; the agent's worker clears it.
extern std::atomic<bool> UPGRADE_REQUIRED;

// The pending-map key of one request: ["<path>",<body with sorted members>].
std::string pending_key(std::string_view path, const Value& body);
// The wait that a Retry-After value asks for, at least 1 second.
std::uint64_t retry_delay(std::optional<std::string_view> value);
// Letters, digits and ! ' ( ) * - . _ ~ stay; every other UTF-8 byte becomes %XX.
std::string percent_encode(std::string_view text);
// The headers that describe this computer, computed once at set-up; empty values left out.
HeaderList fixed_headers(const DeviceFacts& facts);

// Everything an Engine is made from. init() fills it from the build and the system;
// tests fill it with their own service, store, clock and sleep.
struct EngineSetup {
  // Where the secrets live; when empty, the keychain item of KEYCHAIN_SERVICE in keyring.
  std::optional<wexa_core::vault::Vault> store;
  // The system's keychain, passed in by the start-up wiring (app/run); without one (and
  // without a store) the keychain is unavailable.
  std::shared_ptr<wexa_core::vault::Keyring> keyring;
  std::string base{service_url()};
  std::shared_ptr<HttpClient> client;  // made with TIME_LIMIT and USER_AGENT when empty
  std::function<DeviceFacts()> facts = device_facts;
  std::function<std::string()> zone = time_zone;
  std::function<void(std::chrono::seconds)> sleep;  // real sleep when empty
  std::function<std::int64_t()> now;                // system clock, whole seconds, when empty
  // Whether this device's data folder shows that it was paired (saved rules, a sent usage
  // report, a saved child): the keyring then answering "absent" means it does not show the
  // item yet, never a first start. None: no such sign.
  std::function<bool()> paired_before;
  std::chrono::milliseconds start_wait = KEYRING_START_WAIT;
  std::chrono::milliseconds retry = KEYRING_RETRY;
};

class Engine final : public Service {
 public:
  // Loads or makes the device identity, builds the engine and saves the secrets once.
  // The keyring is read and written on the secrets store's keyring thread; the start waits for
  // it at most start_wait. A keyring that is locked, unreachable or slow holds the secrets
  // back (see held()) and is tried again when it signals a change, and every `retry`; only
  // an item that is absent from a reachable, unlocked keyring, on a device whose data
  // folder shows no pairing (paired_before), makes a new identity. While that identity is
  // in use without a session, every change the keyring signals reads it again, and a
  // stored pairing found then takes its place in memory. Failure
  // texts, for a stored text that cannot be used (it stays as it is): "Invalid device vault
  // encoding", "Invalid device vault", "Missing device identity in vault".
  static std::expected<std::unique_ptr<Engine>, std::string> open(EngineSetup setup);

  // One POST with the device's headers, an idempotency key by the path's class, repeats
  // on 409/"40002" and 503/"90006"; the answer's content or an error. Any thread.
  Outcome<Value> send(std::string_view path, const Value& body, const std::optional<std::string>& bearer) override;
  // An authenticated call: one at a time, renewing the access token when it runs out.
  Outcome<Value> call(std::string_view path, const Value& body) override;
  // Ends the pairing here: the session and every pending key go; the identity stays.
  void forget() override;
  // A session is stored, or the secrets are held back by the keyring (see held()) on a
  // device whose data folder shows a pairing. Never waits for a call in flight or for the
  // keyring.
  bool paired() const override;
  // The secrets have not been read yet: the keyring is locked, unreachable or slow. Calls
  // that need them answer "vault.unavailable" until they are read.
  bool held() const override;
  // The stored text turned out unusable after the start went on without it (its failure
  // text, see open()): it stays as it is, and the engine stays held for the rest of the run.
  std::optional<std::string> unusable() const override;
  // Redeems a pairing code; the paired child's "user", or an error. Accounts that are not
  // a child's are released and refused with "pairing.not.child"; their session is never kept.
  Outcome<Value> pair(std::string_view code, std::string_view captcha) override;
  // Gives the device back to the service; on success (or 404) forgets the session.
  Outcome<void> release() override;
  // Registers this device (identity, facts, zone) with the service.
  Outcome<Value> register_device() override;

  Value user() const override;
  std::string language() const override;
  void set_locale(std::string language, std::string zone) override;
  const std::string& base() const { return base_; }
  const HeaderList& headers() const { return headers_; }

  // A copy of the secrets as they are in memory.
  Secrets secrets() const;
  // Whether everything in memory is also in the store.
  bool stored() const;
  // Runs `opened` on the keyring thread each time secrets held back at the start have been
  // read, and each time changes kept in memory have been written after a failure.
  void on_keyring_open(std::function<void()> opened);
  // The keyring may have changed (unlocked, restarted): what is waiting is tried now.
  void keyring_changed();

  ~Engine() override;

 private:
  explicit Engine(EngineSetup setup);
  // send(), except that hold_on_success keeps a successful request's pending key for the
  // caller to drop together with what the answer brought.
  Outcome<Value> exchange(std::string_view path, const Value& body, const std::optional<std::string>& bearer,
                          bool hold_on_success);
  Outcome<Session> renew(const Session& snapshot);
  void pause(std::uint64_t seconds);
  std::int64_t now() const;

  EngineSetup setup_;  // its store (the keyring item) moves into store_
  std::string base_;
  HeaderList headers_;
  std::shared_ptr<HttpClient> client_;
  std::mutex call_mu_;            // one talk with the service on behalf of the session
  mutable std::mutex locale_mu_;  // guards language_ and zone_
  std::string language_ = "en";
  std::string zone_;
  // The identity, the session and the kept idempotency keys; last, so that its keyring
  // thread ends before anything else of the engine goes.
  SecretsStore store_;
};

// Builds the process's Engine and puts it into ENGINE; the failure text otherwise. The
// start-up wiring passes the system's keyring in the set-up (run::wire).
std::expected<void, std::string> init(EngineSetup setup = {});

// The process-wide Engine, set once by init().
class EngineHolder {
 public:
  // The engine; a use before init() stops the program ("engine::init runs in setup").
  Engine& operator*() const;
  Engine* operator->() const { return &**this; }
  bool ready() const { return engine_.load(std::memory_order_acquire) != nullptr; }
  // Sets the engine once; a second engine is dropped (false).
  bool set(std::unique_ptr<Engine> engine);

 private:
  std::atomic<Engine*> engine_{nullptr};
  std::mutex set_mu_;
};
extern EngineHolder ENGINE;

}  // namespace wexa_app::engine
