// Decoding of the receiver's GGA and RMC sentences into the fix state.
//
// Each sentence is walked field by field in its fixed order into a record
// of its own; only a walk that reaches its end stores that record, and then
// every present field overwrites the fix state while a field left empty
// keeps the value an earlier sentence gave it. A damaged or cut sentence
// thus never leaves half a position behind. Nothing is allocated: the line
// is read in place.
#include "GPS.h"

#include <cmath>
#include <cstring>

#include "nmea_convert.h"

uint8_t hour, minute, seconds;
uint16_t milliseconds;
uint8_t day, month, year;
float latitude, longitude;
float latitudeDegrees, longitudeDegrees;
int32_t latitude_fixed, longitude_fixed;
char lat, lon;
bool fix;
uint8_t fixquality, satellites;
float HDOP, altitude, geoidheight;
float speed, angle;
bool position_known;
bool combined_talker_heard;

namespace {

// A coordinate field is N degree digits and two minute digits, then
// optionally the point and minute decimals: ddmm.mmmm, dddmm.mmm, ddmm.
// Receivers send anything from none to six decimals; four are kept.
constexpr int kLatitudeDegreeDigits = 2;
constexpr int kLongitudeDegreeDigits = 3;
constexpr int kMinuteDecimalsKept = 4;
constexpr uint32_t kMaxLatitude = 90;
constexpr uint32_t kMaxLongitude = 180;

struct Time {
  uint8_t hour, minute, seconds;
  uint16_t milliseconds;
};

struct Date {
  uint8_t day, month, year;
};

struct Coordinate {
  int32_t fixed;
  float ddmm, degrees;
};

// The fields a sentence carried, as bits of Sentence::carried: the others
// keep the values earlier sentences gave them.
enum : uint32_t {
  kLatitudeCarried = 1u << 0,
  kLatitudeLetterCarried = 1u << 1,
  kLongitudeCarried = 1u << 2,
  kLongitudeLetterCarried = 1u << 3,
  kFixqualityCarried = 1u << 4,
  kSatellitesCarried = 1u << 5,
  kHdopCarried = 1u << 6,
  kAltitudeCarried = 1u << 7,
  kGeoidheightCarried = 1u << 8,
  kFixCarried = 1u << 9,
  kSpeedCarried = 1u << 10,
  kAngleCarried = 1u << 11,
  kDateCarried = 1u << 12,
};

// What one GGA or RMC carries, before it is known to be whole.
struct Sentence {
  uint32_t carried = 0;
  bool position_valid = true;  // false for a GGA that says it has no fix
  Time time;
  Coordinate latitude, longitude;
  char lat, lon;
  uint8_t fixquality, satellites;
  float HDOP, altitude, geoidheight;
  bool fix;
  float speed, angle;
  Date date;

  bool has(uint32_t field) const { return (carried & field) != 0; }
};

// Double to unsigned 32 bits, truncating toward zero and saturating; NaN
// and negatives give 0.
uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967296.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

float to_float(const char *&p) { return static_cast<float>(nmea_atof(p, &p)); }

bool present(const char *p) { return *p != ','; }  // an empty field keeps the old value

// Moves to the first character after the next ',' at or after p; nullptr
// when the line ends first.
const char *next_field(const char *p) {
  for (; *p != ','; ++p)
    if (*p == '\0') return nullptr;
  return p + 1;
}

bool ends_field(char c) { return c == ',' || c == '*' || c == '\r' || c == '\n' || c == '\0'; }

// Fraction of a second as fmod(t, 1.0) gives it, exactly: t minus its
// integer part. A float of 2^23 or more is a whole number (or inf/NaN),
// whose milliseconds read 0 either way.
double fraction_of(float t) {
  if (!(std::fabs(t) < 8388608.0f)) return 0.0;
  return static_cast<double>(t) - static_cast<double>(static_cast<int32_t>(t));
}

// hhmmss.sss. The value passes through single precision, so the fraction
// resolves only to what a float of that size holds (12:35:19.123 -> 125 ms).
Time decode_time(const char *&p) {
  const float t = to_float(p);
  const uint32_t whole = to_u32(t);
  return {static_cast<uint8_t>(whole / 10000), static_cast<uint8_t>(whole % 10000 / 100),
          static_cast<uint8_t>(whole % 100), static_cast<uint16_t>(to_u32(fraction_of(t) * 1000.0))};
}

// ddmmyy, straight from double precision.
Date decode_date(const char *&p) {
  const uint32_t d = to_u32(nmea_atof(p, &p));
  return {static_cast<uint8_t>(d / 10000), static_cast<uint8_t>(d % 10000 / 100), static_cast<uint8_t>(d % 100)};
}

// Reads n digits at p into value; false at the first non-digit (the NUL
// included, so nothing past it is read).
bool read_digits(const char *&p, int n, uint32_t &value) {
  for (; n > 0; --n, ++p) {
    if (!nmea_is_digit(*p)) return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
  }
  return true;
}

// 4807.0380 -> 48 degrees 07.0380 minutes, in three forms. Returns the end
// of the field, or nullptr when it is not a coordinate: a character other
// than the digits and one point, too few or too many digits before the
// point, minutes of 60 or more, or more than MaxDegrees.
template <int DegreeDigits, uint32_t MaxDegrees>
const char *decode_coordinate(const char *p, Coordinate &out) {
  uint32_t whole_degrees = 0, whole_minutes = 0, decimals = 0;
  if (!read_digits(p, DegreeDigits, whole_degrees) || !read_digits(p, 2, whole_minutes)) return nullptr;
  // Minutes times 10000 take the first four decimals, as if zeros stood in
  // for those the receiver did not send.
  static constexpr uint32_t kScaleOfDecimals[kMinuteDecimalsKept + 1] = {10000, 1000, 100, 10, 1};
  int kept = 0;
  bool ignored_nonzero = false;  // decimals past the fourth still count for the limit
  if (*p == '.') {
    for (++p; kept < kMinuteDecimalsKept && nmea_is_digit(*p); ++p, ++kept)
      decimals = decimals * 10 + static_cast<uint32_t>(*p - '0');
    for (; nmea_is_digit(*p); ++p) ignored_nonzero |= *p != '0';
  }
  if (!ends_field(*p) || whole_minutes >= 60) return nullptr;
  decimals *= kScaleOfDecimals[kept];
  if (whole_degrees > MaxDegrees ||
      (whole_degrees == MaxDegrees && (whole_minutes != 0 || decimals != 0 || ignored_nonzero)))
    return nullptr;

  // Up to 180 degrees, degrees in 1e-7 and minutes times 10000 fit 32 bits.
  const int32_t deg = static_cast<int32_t>(whole_degrees * 10000000u);
  const int32_t m = static_cast<int32_t>(whole_minutes * 10000u + decimals);
  const int32_t minutes = 50 * m / 3;  // minutes times 10000, in units of 1e-7 degree
  out.fixed = deg + minutes;
  const float x = static_cast<float>(deg / 100000) + static_cast<float>(minutes) * 0.000006f;
  out.ddmm = x;
  const float w = static_cast<float>(static_cast<int>(x / 100));
  out.degrees = w + (x - 100 * w) / 60;
  return p;
}

template <int DegreeDigits, uint32_t MaxDegrees>
bool coordinate_field(const char *&p, Sentence &s, uint32_t field, Coordinate &coordinate) {
  if (!present(p)) return true;
  const char *end = decode_coordinate<DegreeDigits, MaxDegrees>(p, coordinate);
  if (end == nullptr) return false;
  s.carried |= field;
  p = end;
  return true;
}

bool letter_field(const char *p, char positive, char negative, Sentence &s, uint32_t field, char &letter) {
  if (!present(p)) return true;
  if (*p != positive && *p != negative) return false;  // lower case too
  letter = *p;
  s.carried |= field;
  return true;
}

void float_field(const char *&p, Sentence &s, uint32_t field, float &value) {
  if (!present(p)) return;
  value = to_float(p);
  s.carried |= field;
}

// Each step moves to the next field; a walk ends with false when the line
// runs out of fields, or at an invalid letter or coordinate.
#define NEXT_FIELD(p) \
  if (((p) = next_field(p)) == nullptr) return false

// 4807.0380,N,01131.0000,E: the same four fields in GGA and RMC. p ends on
// the longitude's letter.
bool position_fields(const char *&p, Sentence &s) {
  if (!coordinate_field<kLatitudeDegreeDigits, kMaxLatitude>(p, s, kLatitudeCarried, s.latitude)) return false;
  NEXT_FIELD(p);
  if (!letter_field(p, 'N', 'S', s, kLatitudeLetterCarried, s.lat)) return false;
  NEXT_FIELD(p);
  if (!coordinate_field<kLongitudeDegreeDigits, kMaxLongitude>(p, s, kLongitudeCarried, s.longitude))
    return false;
  NEXT_FIELD(p);
  return letter_field(p, 'E', 'W', s, kLongitudeLetterCarried, s.lon);
}

// $GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*47
// Only the fields up to the geoidal separation are read.
bool walk_gga(const char *p, Sentence &s) {
  s.time = decode_time(p);  // even when empty, which reads as midnight
  NEXT_FIELD(p);
  if (!position_fields(p, s)) return false;
  NEXT_FIELD(p);
  if (present(p)) {
    const long long quality = nmea_atoll(p, &p);
    s.fixquality = static_cast<uint8_t>(quality);
    s.carried |= kFixqualityCarried;
    // Without a fix some receivers fill the position with a placeholder
    // (8960.0000,N,00000.0000,E): quality 0 says it is none.
    s.position_valid = quality != 0;
  }
  NEXT_FIELD(p);
  if (present(p)) {
    s.satellites = static_cast<uint8_t>(nmea_atoll(p, &p));
    s.carried |= kSatellitesCarried;
  }
  NEXT_FIELD(p);
  float_field(p, s, kHdopCarried, s.HDOP);
  NEXT_FIELD(p);
  float_field(p, s, kAltitudeCarried, s.altitude);
  NEXT_FIELD(p);  // altitude unit, not read
  NEXT_FIELD(p);
  float_field(p, s, kGeoidheightCarried, s.geoidheight);
  return true;
}

// $GPRMC,123519.00,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W*6A
// Magnetic variation and what follows are not read.
bool walk_rmc(const char *p, Sentence &s) {
  s.time = decode_time(p);  // even when empty, which reads as midnight
  NEXT_FIELD(p);
  if (*p != 'A' && *p != 'V') return false;  // an empty status too
  s.fix = *p == 'A';
  s.carried |= kFixCarried;
  NEXT_FIELD(p);
  if (!position_fields(p, s)) return false;
  NEXT_FIELD(p);
  float_field(p, s, kSpeedCarried, s.speed);  // knots
  NEXT_FIELD(p);
  float_field(p, s, kAngleCarried, s.angle);  // degrees true
  NEXT_FIELD(p);
  if (present(p)) {
    s.date = decode_date(p);
    s.carried |= kDateCarried;
  }
  return true;
}

#undef NEXT_FIELD

// The negative letter flips the decimal degrees as they stand, even when the
// coordinate field of this sentence was empty.
void store_axis(const Sentence &s, uint32_t coordinate_field, const Coordinate &coordinate,
                uint32_t letter_field, char letter_carried, char negative, int32_t &fixed, float &ddmm,
                float &degrees, char &letter) {
  if (s.has(coordinate_field)) {
    fixed = coordinate.fixed;
    ddmm = coordinate.ddmm;
    degrees = coordinate.degrees;
  }
  if (s.has(letter_field)) {
    if (letter_carried == negative) degrees = -degrees;
    letter = letter_carried;
  }
}

void store(const Sentence &s) {
  hour = s.time.hour;
  minute = s.time.minute;
  seconds = s.time.seconds;
  milliseconds = s.time.milliseconds;
  if (s.position_valid) {
    store_axis(s, kLatitudeCarried, s.latitude, kLatitudeLetterCarried, s.lat, 'S', latitude_fixed, latitude,
               latitudeDegrees, lat);
    store_axis(s, kLongitudeCarried, s.longitude, kLongitudeLetterCarried, s.lon, 'W', longitude_fixed,
               longitude, longitudeDegrees, lon);
    if (s.has(kLatitudeCarried) && s.has(kLongitudeCarried)) position_known = true;
  }
  if (s.has(kFixqualityCarried)) fixquality = s.fixquality;
  if (s.has(kSatellitesCarried)) satellites = s.satellites;
  if (s.has(kHdopCarried)) HDOP = s.HDOP;
  if (s.has(kAltitudeCarried)) altitude = s.altitude;
  if (s.has(kGeoidheightCarried)) geoidheight = s.geoidheight;
  if (s.has(kFixCarried)) fix = s.fix;
  if (s.has(kSpeedCarried)) speed = s.speed;
  if (s.has(kAngleCarried)) angle = s.angle;
  if (s.has(kDateCarried)) {
    day = s.date.day;
    month = s.date.month;
    year = s.date.year;
  }
}

bool is_hex(char c) {
  return nmea_is_digit(c) || static_cast<unsigned>(c - 'A') < 6u || static_cast<unsigned>(c - 'a') < 6u;
}

// XOR of the bytes in [p, end), eight at a time.
unsigned xor_of(const char *p, const char *end) {
  uint64_t wide = 0;
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    wide ^= word;
  }
  wide ^= wide >> 32;
  wide ^= wide >> 16;
  wide ^= wide >> 8;
  unsigned sum = static_cast<unsigned>(wide & 0xFF);
  for (; p < end; ++p) sum ^= static_cast<unsigned char>(*p);
  return sum;
}

// A bit error on the line must not become a published position: a sentence
// that ends in '*hh' is decoded only when hh is the XOR of everything between
// its first '$' and the '*'. '*' is reserved, so one anywhere else means
// damage; a sentence with no '*' at all carries no checksum.
bool checksum_ok(const char *line, const char *end, const char *first_dollar) {
  if (end - line >= 2 && end[-1] == '\n' && end[-2] == '\r') end -= 2;  // as the receiver ends it
  while (end > line && (end[-1] == '\r' || end[-1] == '\n')) --end;
  const size_t len = static_cast<size_t>(end - line);
  const char *star = static_cast<const char *>(std::memchr(line, '*', len));
  if (star == nullptr) return true;
  if (len < 3 || star != end - 3 || !is_hex(star[1]) || !is_hex(star[2])) return false;
  if (first_dollar == nullptr || first_dollar > star) return false;
  return xor_of(first_dollar + 1, star) == static_cast<unsigned>(parseHex(star[1]) * 16 + parseHex(star[2]));
}

enum class Kind { Other, Gga, Rmc };

struct Recognised {
  Kind kind = Kind::Other;
  bool combined = false;  // a GN sentence
  bool at_start = false;  // the line begins with the recognised name
};

// The talkers this build decodes: GP always, GN when built to accept it
// and, once a GN sentence has been decoded, GN alone.
bool wanted_talker(const char *name, bool *combined) {
  *combined = GPS_ACCEPT_GN && name[0] == 'G' && name[1] == 'N';
  if (*combined) return true;
  return name[0] == 'G' && name[1] == 'P' && !combined_talker_heard;
}

// "$GPGGA" anywhere in the line makes it GGA; otherwise "$GPRMC" anywhere
// makes it RMC. Other talkers' sentences are not ours.
Recognised recognise(const char *line, const char *end, const char **first_dollar) {
  Recognised found;
  *first_dollar = line[0] == '$' ? line
                                 : static_cast<const char *>(std::memchr(line, '$', static_cast<size_t>(end - line)));
  for (const char *d = *first_dollar; d != nullptr;
       d = static_cast<const char *>(std::memchr(d + 1, '$', static_cast<size_t>(end - d - 1)))) {
    if (end - d < 6) break;
    bool combined;
    if (!wanted_talker(d + 1, &combined)) continue;
    if (std::memcmp(d + 3, "GGA", 3) == 0) return {Kind::Gga, combined, d == line};
    if (found.kind == Kind::Other && std::memcmp(d + 3, "RMC", 3) == 0) found = {Kind::Rmc, combined, d == line};
  }
  return found;
}

}  // namespace

uint8_t parseHex(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

bool parse(const char *line) {
  const char *end = line + std::strlen(line);
  const char *first_dollar;
  const Recognised name = recognise(line, end, &first_dollar);
  if (name.kind == Kind::Other || !checksum_ok(line, end, first_dollar)) return false;
  // The walk starts after the line's first ','; in a sentence as sent, the
  // one right after "$GPxxx".
  const char *p = name.at_start && line[6] == ','
                      ? line + 6
                      : static_cast<const char *>(std::memchr(line, ',', static_cast<size_t>(end - line)));
  if (p == nullptr) return false;
  Sentence s;
  if (!(name.kind == Kind::Gga ? walk_gga(p + 1, s) : walk_rmc(p + 1, s))) return false;
  store(s);
  if (name.combined) combined_talker_heard = true;
  return true;
}
