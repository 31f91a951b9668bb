// libFuzzer target: `parse` on arbitrary bytes.
//
// One input is a stretch of the receiver's stream. It is cut into lines the
// way the driver's fgets loop cuts them (at LF, at most 125 characters of
// text), and every line goes to `parse` in turn, so the fix state left by
// one sentence is what the next one starts from. Each line sits in a heap
// block of exactly its own size, so reading one byte past its NUL is an
// AddressSanitizer report.
//
// Besides the sanitizers, every call is checked against what holds for any
// line whatever its bytes:
//  - the line is only read, never written;
//  - a line with neither "$GPGGA" nor "$GPRMC" leaves the fix state as it
//    was and gives false;
//  - a GGA walk leaves the RMC-only fields as they were, and an RMC walk
//    leaves the GGA-only fields as they were.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "GPS.h"

namespace {

// fgets with the driver's size argument 126 hands at most this much text.
constexpr size_t kMaxLineText = 125;

// The whole fix state, copied byte for byte so that NaN and -0.0 compare
// exactly.
struct FixState {
  uint8_t hour, minute, seconds, day, month, year, fixquality, satellites;
  uint16_t milliseconds;
  float latitude, longitude, latitudeDegrees, longitudeDegrees;
  int32_t latitude_fixed, longitude_fixed;
  char lat, lon;
  bool fix;
  float HDOP, altitude, geoidheight, speed, angle;
};

FixState snapshot() {
  FixState s;
  std::memset(&s, 0, sizeof s);  // padding too, for memcmp
  s.hour = hour;
  s.minute = minute;
  s.seconds = seconds;
  s.milliseconds = milliseconds;
  s.day = day;
  s.month = month;
  s.year = year;
  s.latitude = latitude;
  s.longitude = longitude;
  s.latitudeDegrees = latitudeDegrees;
  s.longitudeDegrees = longitudeDegrees;
  s.latitude_fixed = latitude_fixed;
  s.longitude_fixed = longitude_fixed;
  s.lat = lat;
  s.lon = lon;
  s.fix = fix;
  s.fixquality = fixquality;
  s.satellites = satellites;
  s.HDOP = HDOP;
  s.altitude = altitude;
  s.geoidheight = geoidheight;
  s.speed = speed;
  s.angle = angle;
  return s;
}

// Every input starts from the state of a freshly started program, so that a
// finding replays alone.
void reset_fix_state() {
  hour = minute = seconds = 0;
  milliseconds = 0;
  day = month = year = 0;
  latitude = longitude = latitudeDegrees = longitudeDegrees = 0.0f;
  latitude_fixed = longitude_fixed = 0;
  lat = lon = 0;
  fix = false;
  fixquality = satellites = 0;
  HDOP = altitude = geoidheight = speed = angle = 0.0f;
}

bool same_bits(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Stops the run with what went wrong and the line that did it.
void check(bool holds, const char *what, const char *line) {
  if (holds) return;
  std::fprintf(stderr, "parse: %s, line \"%s\"\n", what, line);
  std::abort();
}

void parse_one(const char *piece, size_t length) {
  std::vector<char> owned(piece, piece + length);
  owned.push_back('\0');
  char *line = static_cast<char *>(std::malloc(owned.size()));
  std::memcpy(line, owned.data(), owned.size());

  const bool walks_gga = std::strstr(owned.data(), "$GPGGA") != nullptr;
  const bool walks_rmc = !walks_gga && std::strstr(owned.data(), "$GPRMC") != nullptr;
  const FixState before = snapshot();

  const bool result = parse(line);

  const FixState after = snapshot();
  const char *text = owned.data();
  check(same_bits(line, text, owned.size()), "the line was written to", text);
  if (!walks_gga && !walks_rmc) {
    check(!result, "true for a line that is neither GGA nor RMC", text);
    check(same_bits(&before, &after, sizeof before), "a line that is neither GGA nor RMC changed the fix state",
          text);
  }
  if (walks_gga) {
    const bool rmc_fields_kept = before.fix == after.fix && before.day == after.day && before.month == after.month &&
                                 before.year == after.year &&
                                 same_bits(&before.speed, &after.speed, sizeof before.speed) &&
                                 same_bits(&before.angle, &after.angle, sizeof before.angle);
    check(rmc_fields_kept, "a GGA walk changed fix, the date, speed or angle", text);
  }
  if (walks_rmc) {
    const bool gga_fields_kept = before.fixquality == after.fixquality && before.satellites == after.satellites &&
                                 same_bits(&before.HDOP, &after.HDOP, sizeof before.HDOP) &&
                                 same_bits(&before.altitude, &after.altitude, sizeof before.altitude) &&
                                 same_bits(&before.geoidheight, &after.geoidheight, sizeof before.geoidheight);
    check(gga_fields_kept, "an RMC walk changed fixquality, satellites, HDOP, altitude or geoidheight", text);
  }
  std::free(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reset_fix_state();
  const char *bytes = reinterpret_cast<const char *>(data);
  size_t start = 0;
  while (start < size) {
    size_t end = start;
    while (end < size && end - start < kMaxLineText && bytes[end] != '\n') ++end;
    if (end < size && bytes[end] == '\n' && end - start < kMaxLineText) ++end;  // fgets keeps the LF
    parse_one(bytes + start, end - start);
    start = end;
  }
  return 0;
}
