// The agent's records: the saved part of its state (agent.json), the whole lock-guarded
// state, the last blocked app, one protection check and one location fix.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/os/location.hpp"
#include "core/policy/policy.hpp"
#include "core/time/clock.hpp"

namespace wexa_app::agent {

using wexa_core::json::Value;

// A value with a change stamp: every change takes a stamp that no value of this process had
// before (an assignment, a reset, and every reach through a non-const access, which may
// change it; a value moved from changes too), while a copy keeps the stamp of what it copies.
// So one stamp always stands for one content: a reader that keeps a copy of the value made
// at some stamp knows its copy is current by comparing the stamps alone. The value is read
// and its stamp taken under the lock that guards it; a non-const reference is a change made
// when it is taken, so none is kept across a reading of the stamp.
template <class T>
class Stamped {
 public:
  Stamped() = default;
  Stamped(std::optional<T> value) : value_(std::move(value)), stamp_(fresh()) {}
  Stamped(T value) : value_(std::move(value)), stamp_(fresh()) {}
  Stamped(const Stamped&) = default;
  Stamped& operator=(const Stamped&) = default;
  Stamped(Stamped&& other) noexcept : value_(std::move(other.value_)), stamp_(other.stamp_) { other.moved(); }
  Stamped& operator=(Stamped&& other) noexcept {
    if (this != &other) {
      value_ = std::move(other.value_);
      stamp_ = other.stamp_;
      other.moved();
    }
    return *this;
  }
  Stamped& operator=(std::optional<T> value) {
    value_ = std::move(value);
    stamp_ = fresh();
    return *this;
  }
  Stamped& operator=(T value) { return *this = std::optional<T>(std::move(value)); }
  Stamped& operator=(std::nullopt_t) { return *this = std::optional<T>(); }
  void reset() { *this = std::nullopt; }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return value_.has_value(); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  // Reaching in through a non-const access counts as a change.
  T& operator*() {
    stamp_ = fresh();
    return *value_;
  }
  T* operator->() { return &**this; }
  const std::optional<T>& get() const { return value_; }
  // The stamp of the content held now; 0 only for a value never set.
  std::uint64_t stamp() const { return stamp_; }

  // The same content (equal stamps say so at once).
  friend bool operator==(const Stamped& a, const Stamped& b) { return a.stamp_ == b.stamp_ || a.value_ == b.value_; }

 private:
  static std::uint64_t fresh() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  void moved() {
    value_.reset();
    stamp_ = fresh();
  }

  std::optional<T> value_;
  std::uint64_t stamp_ = 0;
};

// The last local protection self-test.
struct SelfTest {
  bool passed = false;
  std::string at;                     // RFC 3339, on the service's clock
  std::optional<std::string> reason;  // why it failed; none when it passed

  // {"at","passed","reason"} (sorted keys, as the view shows it).
  Value to_json_value() const;
  bool operator==(const SelfTest&) const = default;
};

// What agent.json keeps across restarts, in the order of its keys in the file.
struct Saved {
  // Narrowed to this device. The tick and the view keep indexed copies and know them current
  // by the stamp.
  Stamped<wexa_core::policy::Mine> mine;
  std::optional<std::int64_t> acked;     // policy version acknowledged APPLIED
  std::optional<std::string> synced_at;  // last successful rules fetch (service clock)
  std::optional<SelfTest> self_test;
  std::map<std::string, std::uint64_t> reported;  // date -> seconds the usage report delivered
  std::set<std::string> icons;                    // app ids whose icon the service has
  bool rules_off = false;                         // the owner switched the rules off here
  std::vector<Value> sources;                     // the service's web sources, as received
  // The paired child as the view names it ({"displayName"}), kept while the keyring holds
  // the session back; null before a pairing.
  Value user;

  bool operator==(const Saved&) const = default;
};

// The last blocked app, shown by the view and the "block" window.
struct Blocked {
  std::string label;
  Value why;       // the verdict's JSON form
  std::string at;  // RFC 3339 UTC, on the service clock

  // {"at","label","why"}.
  Value to_json_value() const;
  bool operator==(const Blocked&) const = default;
};

// One protection check.
struct Check {
  std::string key;
  std::string state;
  std::string detail;

  // {"detail","key","state"}.
  Value to_json_value() const;
  bool operator==(const Check&) const = default;
};

// One location fix.
using wexa_core::os::Fix;

// Everything the agent knows, behind Agent::state. The Saved fields come first.
struct State : Saved {
  std::optional<Fix> last_fix;
  std::optional<std::int64_t> failed_version;  // acknowledged FAILED (not saved)
  std::vector<std::string> viewers;
  std::string web_check;  // compact text of the last web-filter check
  std::string emitted;    // the view text last sent with the event "agent"
  std::optional<wexa_core::time::Uptime> sync_started;
  Value requests;              // null until fetched
  Value protection;            // null before the first protection report
  Value game;                  // null until fetched
  Value update;                // the version check's answer, null until checked
  std::optional<Value> error;  // the last service error's JSON form
  std::optional<Blocked> blocked;
  std::string location;                                          // "GRANTED", "DENIED", "NOT_ASKED", or empty
  std::map<std::string, wexa_core::time::Uptime> recent_blocks;  // bundle -> first block
  bool removed = false;                                          // a parent removed this device
  bool socket = false;                                           // the real-time channel is connected
  bool login_item = false;
  // Why the desktop's part of this program (a shell extension) does not serve, when it does not.
  std::string desktop_gap;
  // The last run ended without an allowed quit (its mark was left): the protection report
  // says so until one that did has reached the service.
  bool stopped = false;
  // Another program was found rewriting which app the system has in front: the protection
  // report says so until one that did has reached the service.
  bool misled = false;
  // The program's files found damaged and reset since the last protection report that told
  // the family (their names in the data folder, or paths elsewhere).
  std::set<std::string> damaged;
  // The session generation: grows by one at every unpairing and every successful pairing.
  // What a service call brings back is stored only while the generation read before the
  // call still holds, so a call of an ended session never undoes an unpairing.
  std::uint64_t generation = 0;

  // Whether the session of `began` (the generation read before a service call, see
  // Agent::session) still holds: only then is what the call brought back stored.
  bool in_session(std::uint64_t began) const { return generation == began; }

  Saved& saved() { return *this; }
  const Saved& saved() const { return *this; }
};

}  // namespace wexa_app::agent
