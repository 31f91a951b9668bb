// Test helpers: a copy of the whole fix state, and the names of the fields
// whose bits differ between two copies.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GPS.h"

struct FixState {
  uint8_t hour, minute, seconds;
  uint16_t milliseconds;
  uint8_t day, month, year;
  float latitude, longitude, latitudeDegrees, longitudeDegrees;
  int32_t latitude_fixed, longitude_fixed;
  char lat, lon;
  bool fix;
  uint8_t fixquality, satellites;
  float HDOP, altitude, geoidheight, speed, angle;
  bool position_known;
};

#define GPS_FIX_STATE_FIELDS(X)                                                              \
  X(hour) X(minute) X(seconds) X(milliseconds) X(day) X(month) X(year) X(latitude)          \
  X(longitude) X(latitudeDegrees) X(longitudeDegrees) X(latitude_fixed) X(longitude_fixed) \
  X(lat) X(lon) X(fix) X(fixquality) X(satellites) X(HDOP) X(altitude) X(geoidheight)       \
  X(speed) X(angle) X(position_known)

inline FixState capture() {
  FixState s{};
#define GPS_CAPTURE(f) s.f = ::f;
  GPS_FIX_STATE_FIELDS(GPS_CAPTURE)
#undef GPS_CAPTURE
  return s;
}

inline void restore(const FixState &s) {
#define GPS_RESTORE(f) ::f = s.f;
  GPS_FIX_STATE_FIELDS(GPS_RESTORE)
#undef GPS_RESTORE
}

// Compared by bits, so -0.0 against 0.0 counts as a change.
inline std::vector<std::string> changed_fields(const FixState &a, const FixState &b) {
  std::vector<std::string> names;
#define GPS_COMPARE(f) \
  if (std::memcmp(&a.f, &b.f, sizeof a.f) != 0) names.push_back(#f);
  GPS_FIX_STATE_FIELDS(GPS_COMPARE)
#undef GPS_COMPARE
  return names;
}
