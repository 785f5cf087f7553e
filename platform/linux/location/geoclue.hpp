// Location on Linux: a GeoClue2 client over D-Bus (system bus), kept on the GLib main
// context. It asks for street-level accuracy with a 100 m distance threshold and remembers
// the last fix the service announced.
//
// Permission: no client yet, or an answer to Start still pending, is "not asked" (2); a
// started client is "granted" (0); a missing GeoClue service, a refused Start or any other
// failure is "denied" (1).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/build/build.hpp"
#include "core/os/location.hpp"

namespace wexa_platform::location {

inline constexpr const char* DESKTOP_ID = WEXA_BUNDLE_ID;
inline constexpr unsigned DISTANCE_THRESHOLD_M = 100;

// The seam's records: a fix and a reading.
using Position = wexa_core::os::Fix;
using Reading = wexa_core::os::Reading;

class GeoClue final : public wexa_core::os::Location {
 public:
  // Works on the default main context (the desktop's event loop).
  GeoClue();
  ~GeoClue() override;
  GeoClue(const GeoClue&) = delete;
  GeoClue& operator=(const GeoClue&) = delete;

  // Creates the client on the main context unless it exists; returns at once.
  void start() override;
  // Hands the reading to reply on the main context; returns at once.
  void read(std::function<void(Reading)> reply) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wexa_platform::location
