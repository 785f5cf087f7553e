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

namespace wexa_platform::location {

inline constexpr const char* DESKTOP_ID = "tarnilo.app.wexa";
inline constexpr unsigned DISTANCE_THRESHOLD_M = 100;

struct Position {
  double lat = 0;
  double lng = 0;
  double accuracy = 0;  // metres
  double at = 0;        // Unix seconds
};

struct Reading {
  int permission = 2;
  std::optional<Position> fix;
};

class GeoClue {
 public:
  // Works on the default main context (the desktop's event loop).
  GeoClue();
  ~GeoClue();
  GeoClue(const GeoClue&) = delete;
  GeoClue& operator=(const GeoClue&) = delete;

  // Creates the client on the main context unless it exists; returns at once.
  void start();
  // Hands the reading to reply on the main context; returns at once.
  void read(std::function<void(Reading)> reply);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wexa_platform::location
