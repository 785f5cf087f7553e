// The location services: the seam between the agent and the system's location service. The
// platform side implements it (GeoClue2 on Linux); tests use a scriptable fake.
#pragma once

#include <functional>
#include <optional>

namespace wexa_core::os {

// One location fix.
struct Fix {
  double lat = 0;
  double lng = 0;
  double accuracy = 0;  // metres
  double at = 0;        // Unix seconds
  bool operator==(const Fix&) const = default;
};

// What the location services tell: the permission (0 granted, 1 denied, 2 not asked yet)
// and the last fix, when there is one.
struct Reading {
  int permission = 2;
  std::optional<Fix> fix;
  bool operator==(const Reading&) const = default;
};

// The location services (kept on the desktop's main loop).
class Location {
 public:
  virtual ~Location() = default;
  // Creates the location client on the main loop unless it exists; does not wait.
  virtual void start() = 0;
  // Hands the current reading to reply from the main loop, later, or never (the reply then
  // goes away unanswered). Does not wait.
  virtual void read(std::function<void(Reading)> reply) = 0;
};

}  // namespace wexa_core::os
