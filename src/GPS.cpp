// Decoding of the receiver's GGA and RMC sentences into the fix state.
//
// Each sentence is walked field by field in its fixed order; every present
// field is stored at once, and a field left empty keeps the value an
// earlier sentence gave it. Nothing is allocated: the line is read in place.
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

namespace {

enum class Field {
  Time, Status, Latitude, LatitudeHemisphere, Longitude, LongitudeHemisphere,
  Quality, Satellites, Hdop, Altitude, Unread, GeoidSeparation, Speed, Course, Date,
};

// $GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*47
// Only the fields up to the geoidal separation are read.
constexpr Field kGga[] = {
    Field::Time,       Field::Latitude,   Field::LatitudeHemisphere,
    Field::Longitude,  Field::LongitudeHemisphere,
    Field::Quality,    Field::Satellites, Field::Hdop,
    Field::Altitude,   Field::Unread /* altitude unit */, Field::GeoidSeparation,
};

// $GPRMC,123519.00,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W*6A
// Magnetic variation and what follows are not read.
constexpr Field kRmc[] = {
    Field::Time,      Field::Status,    Field::Latitude, Field::LatitudeHemisphere,
    Field::Longitude, Field::LongitudeHemisphere,
    Field::Speed,     Field::Course,    Field::Date,
};

// A coordinate field is laid out as N degree digits, two minute digits, the
// point and four minute decimals: ddmm.mmmm or dddmm.mmmm.
constexpr int kLatitudeDegreeDigits = 2;
constexpr int kLongitudeDegreeDigits = 3;
constexpr int kMinuteDecimals = 4;

// Double to unsigned 32 bits, truncating toward zero and saturating; NaN
// and negatives give 0.
uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967296.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// Signed 32-bit arithmetic that wraps instead of overflowing, as the
// coordinate sums do on digits out of range.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

float to_float(const char *p) { return static_cast<float>(nmea_atof(p)); }

// Moves to the first character after the next ',' at or after p; nullptr
// when the line ends first.
const char *next_field(const char *p) {
  p = std::strchr(p, ',');
  return p ? p + 1 : nullptr;
}

// hhmmss.sss. The value passes through single precision, so the fraction
// resolves only to what a float of that size holds (12:35:19.123 -> 125 ms).
void decode_time(const char *p) {
  const float t = to_float(p);
  const uint32_t whole = to_u32(t);
  hour = static_cast<uint8_t>(whole / 10000);
  minute = static_cast<uint8_t>(whole % 10000 / 100);
  seconds = static_cast<uint8_t>(whole % 100);
  milliseconds = static_cast<uint16_t>(to_u32(std::fmod(static_cast<double>(t), 1.0) * 1000.0));
}

// ddmmyy, straight from double precision.
void decode_date(const char *p) {
  const uint32_t d = to_u32(nmea_atof(p));
  day = static_cast<uint8_t>(d / 10000);
  month = static_cast<uint8_t>(d % 10000 / 100);
  year = static_cast<uint8_t>(d % 100);
}

// Decodes the coordinate at p into its three forms and returns the cursor on
// the first minute decimal, so the next field step finds the ',' after it.
// The positions are fixed, not searched: characters are taken whatever they
// are. Returns nullptr, storing nothing, when the line ends before the point.
const char *decode_coordinate(const char *p, int degree_digits, int32_t &fixed, float &ddmm,
                              float &degrees) {
  for (int i = 0; i < degree_digits + 3; ++i)
    if (p[i] == '\0') return nullptr;

  char scratch[2 + kMinuteDecimals + 1];
  std::memcpy(scratch, p, degree_digits);
  scratch[degree_digits] = '\0';
  const int32_t deg = wrap32(nmea_atoll(scratch) * 10000000);

  scratch[0] = p[degree_digits];
  scratch[1] = p[degree_digits + 1];
  p += degree_digits + 3;  // the point is skipped whatever stands there
  int n = 0;
  for (; n < kMinuteDecimals && p[n] != '\0'; ++n) scratch[2 + n] = p[n];
  scratch[2 + n] = '\0';
  // Minutes times 10000, in units of 1e-7 degree: m * 1e3 / 60.
  const int32_t minutes = static_cast<int32_t>(50 * nmea_atoll(scratch) / 3);

  fixed = wrap32(static_cast<int64_t>(deg) + minutes);
  const float x = static_cast<float>(deg / 100000) + static_cast<float>(minutes) * 0.000006f;
  ddmm = x;
  const float whole_degrees = static_cast<float>(static_cast<int>(x / 100));
  degrees = whole_degrees + (x - 100 * whole_degrees) / 60;
  return p;
}

// The negative letter flips the decimal degrees as they stand, even when the
// coordinate field of this sentence was empty.
bool apply_hemisphere(char c, char positive, char negative, float &degrees, char &letter) {
  if (c == negative) degrees = -degrees;
  if (c != positive && c != negative) return false;
  letter = c;
  return true;
}

// Decodes the field at p; p moves on when a coordinate was taken. False ends
// the walk: an invalid letter, or a coordinate cut short by the line's end.
bool decode_field(Field field, const char *&p) {
  if (field == Field::Time) {  // decoded even when empty, reading 0
    decode_time(p);
    return true;
  }
  if (field == Field::Status) {
    if (*p != 'A' && *p != 'V') return false;
    fix = *p == 'A';
    return true;
  }
  if (*p == ',') return true;  // empty: keep what earlier sentences gave
  switch (field) {
    case Field::Latitude:
      return (p = decode_coordinate(p, kLatitudeDegreeDigits, latitude_fixed, latitude,
                                    latitudeDegrees)) != nullptr;
    case Field::Longitude:
      return (p = decode_coordinate(p, kLongitudeDegreeDigits, longitude_fixed, longitude,
                                    longitudeDegrees)) != nullptr;
    case Field::LatitudeHemisphere: return apply_hemisphere(*p, 'N', 'S', latitudeDegrees, lat);
    case Field::LongitudeHemisphere: return apply_hemisphere(*p, 'E', 'W', longitudeDegrees, lon);
    case Field::Quality: fixquality = static_cast<uint8_t>(nmea_atoll(p)); break;
    case Field::Satellites: satellites = static_cast<uint8_t>(nmea_atoll(p)); break;
    case Field::Hdop: HDOP = to_float(p); break;
    case Field::Altitude: altitude = to_float(p); break;
    case Field::GeoidSeparation: geoidheight = to_float(p); break;
    case Field::Speed: speed = to_float(p); break;     // knots
    case Field::Course: angle = to_float(p); break;    // degrees true
    case Field::Date: decode_date(p); break;
    case Field::Time: case Field::Status: case Field::Unread: break;
  }
  return true;
}

template <size_t N>
bool walk(const char *p, const Field (&fields)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (i > 0 && (p = next_field(p)) == nullptr) return false;
    if (!decode_field(fields[i], p)) return false;
  }
  return true;
}

bool is_hex(char c) {
  return static_cast<unsigned>(c - '0') < 10u || static_cast<unsigned>(c - 'A') < 6u ||
         static_cast<unsigned>(c - 'a') < 6u;
}

// A bit error on the line must not become a published position: a sentence
// that ends in '*hh' is decoded only when hh is the XOR of everything between
// its '$' and the '*'. '*' is reserved, so one anywhere else means damage; a
// sentence with no '*' at all carries no checksum.
bool checksum_ok(const char *line) {
  size_t len = std::strlen(line);
  while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) --len;
  const char *star = static_cast<const char *>(std::memchr(line, '*', len));
  if (star == nullptr) return true;
  if (len < 3 || star != line + len - 3 || !is_hex(star[1]) || !is_hex(star[2])) return false;
  const char *dollar = static_cast<const char *>(std::memchr(line, '$', static_cast<size_t>(star - line)));
  if (dollar == nullptr) return false;
  unsigned sum = 0;
  for (const char *c = dollar + 1; c < star; ++c) sum ^= static_cast<unsigned char>(*c);
  return sum == static_cast<unsigned>(parseHex(star[1]) * 16 + parseHex(star[2]));
}

}  // namespace

uint8_t parseHex(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

bool parse(const char *line) {
  const bool gga = std::strstr(line, "$GPGGA") != nullptr;
  if (!gga && std::strstr(line, "$GPRMC") == nullptr) return false;
  if (!checksum_ok(line)) return false;
  const char *p = std::strchr(line, ',');
  if (p == nullptr) return false;
  return gga ? walk(p + 1, kGga) : walk(p + 1, kRmc);
}
