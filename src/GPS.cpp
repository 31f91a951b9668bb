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

float to_float(const char *&p) { return static_cast<float>(nmea_atof(p, &p)); }
uint8_t low_8_bits(const char *&p) { return static_cast<uint8_t>(nmea_atoll(p, &p)); }

// Moves to the first character after the next ',' at or after p; nullptr
// when the line ends first.
const char *next_field(const char *p) {
  for (; *p != ','; ++p)
    if (*p == '\0') return nullptr;
  return p + 1;
}

// Fraction of a second as fmod(t, 1.0) gives it, exactly: t minus its
// integer part. Values too large for that are whole numbers (or inf/NaN),
// whose milliseconds read 0 either way.
double fraction_of(double t) {
  if (!(std::fabs(t) < 9.0e18)) return 0.0;
  return t - static_cast<double>(static_cast<int64_t>(t));
}

// hhmmss.sss. The value passes through single precision, so the fraction
// resolves only to what a float of that size holds (12:35:19.123 -> 125 ms).
void decode_time(const char *&p) {
  const float t = to_float(p);
  const uint32_t whole = to_u32(t);
  hour = static_cast<uint8_t>(whole / 10000);
  minute = static_cast<uint8_t>(whole % 10000 / 100);
  seconds = static_cast<uint8_t>(whole % 100);
  milliseconds = static_cast<uint16_t>(to_u32(fraction_of(t) * 1000.0));
}

// ddmmyy, straight from double precision.
void decode_date(const char *&p) {
  const uint32_t d = to_u32(nmea_atof(p, &p));
  day = static_cast<uint8_t>(d / 10000);
  month = static_cast<uint8_t>(d % 10000 / 100);
  year = static_cast<uint8_t>(d % 100);
}

// Reads N digits at p into value; false at the first non-digit (the NUL
// included, so nothing past it is read).
template <int N>
bool read_digits(const char *p, int64_t &value) {
  int64_t v = 0;
  for (int i = 0; i < N; ++i) {
    if (!nmea_is_digit(p[i])) return false;
    v = v * 10 + (p[i] - '0');
  }
  value = v;
  return true;
}

// What atol reads from a coordinate's digits cut out as the fixed layout
// says, for fields that are not plain digits (blanks, signs, short fields).
template <int DegreeDigits>
void read_cut_out_digits(const char *p, const char *decimals, int64_t &whole_degrees,
                         int64_t &minutes) {
  char scratch[2 + kMinuteDecimals + 1];
  std::memcpy(scratch, p, DegreeDigits);
  scratch[DegreeDigits] = '\0';
  whole_degrees = nmea_atoll(scratch);
  scratch[0] = p[DegreeDigits];
  scratch[1] = p[DegreeDigits + 1];
  int n = 0;
  for (; n < kMinuteDecimals && decimals[n] != '\0'; ++n) scratch[2 + n] = decimals[n];
  scratch[2 + n] = '\0';
  minutes = nmea_atoll(scratch);
}

// Decodes the coordinate at p into its three forms and returns the cursor on
// the first minute decimal, so the next field step finds the ',' after it.
// The positions are fixed, not searched: characters are taken whatever they
// are. Returns nullptr, storing nothing, when the line ends before the point.
template <int DegreeDigits>
const char *decode_coordinate(const char *p, int32_t &fixed, float &ddmm, float &degrees) {
  const char *decimals = p + DegreeDigits + 3;  // the point is skipped whatever stands there
  int64_t whole_degrees_read, minutes_read;
  if (read_digits<DegreeDigits>(p, whole_degrees_read) &&
      read_digits<2>(p + DegreeDigits, minutes_read) && p[DegreeDigits + 2] != '\0') {
    // atol of "mm" and the decimals stops at the first non-digit: with three
    // decimals ("4807.038,") the minutes come out a tenth of their value.
    for (int i = 0; i < kMinuteDecimals && nmea_is_digit(decimals[i]); ++i)
      minutes_read = minutes_read * 10 + (decimals[i] - '0');
  } else {
    for (int i = 0; i < DegreeDigits + 3; ++i)
      if (p[i] == '\0') return nullptr;
    read_cut_out_digits<DegreeDigits>(p, decimals, whole_degrees_read, minutes_read);
  }
  const int32_t deg = wrap32(whole_degrees_read * 10000000);
  // Minutes times 10000, in units of 1e-7 degree: m * 1e3 / 60.
  const int32_t minutes = static_cast<int32_t>(50 * minutes_read / 3);

  fixed = wrap32(static_cast<int64_t>(deg) + minutes);
  const float x = static_cast<float>(deg / 100000) + static_cast<float>(minutes) * 0.000006f;
  ddmm = x;
  const float whole_degrees = static_cast<float>(static_cast<int>(x / 100));
  degrees = whole_degrees + (x - 100 * whole_degrees) / 60;
  return decimals;
}

// The negative letter flips the decimal degrees as they stand, even when the
// coordinate field of this sentence was empty.
bool apply_hemisphere(char c, char positive, char negative, float &degrees, char &letter) {
  if (c == negative) degrees = -degrees;
  if (c != positive && c != negative) return false;
  letter = c;
  return true;
}

bool present(const char *p) { return *p != ','; }  // an empty field keeps the old value

bool latitude_field(const char *&p) {
  return !present(p) ||
         (p = decode_coordinate<kLatitudeDegreeDigits>(p, latitude_fixed, latitude, latitudeDegrees));
}

bool longitude_field(const char *&p) {
  return !present(p) || (p = decode_coordinate<kLongitudeDegreeDigits>(p, longitude_fixed, longitude,
                                                                        longitudeDegrees));
}

bool latitude_hemisphere(const char *p) {
  return !present(p) || apply_hemisphere(*p, 'N', 'S', latitudeDegrees, lat);
}

bool longitude_hemisphere(const char *p) {
  return !present(p) || apply_hemisphere(*p, 'E', 'W', longitudeDegrees, lon);
}

void float_field(const char *&p, float &value) {
  if (present(p)) value = to_float(p);
}

// Each step moves to the next field; a walk ends with false when the line
// runs out of fields, or at an invalid letter, keeping what it has stored.
#define NEXT_FIELD(p) \
  if (((p) = next_field(p)) == nullptr) return false

// 4807.0380,N,01131.0000,E: the same four fields in GGA and RMC. p ends on
// the longitude's letter.
bool position_fields(const char *&p) {
  if (!latitude_field(p)) return false;
  NEXT_FIELD(p);
  if (!latitude_hemisphere(p)) return false;
  NEXT_FIELD(p);
  if (!longitude_field(p)) return false;
  NEXT_FIELD(p);
  if (!longitude_hemisphere(p)) return false;
  return true;
}

// $GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*47
// Only the fields up to the geoidal separation are read.
bool walk_gga(const char *p) {
  decode_time(p);  // even when empty, which reads as midnight
  NEXT_FIELD(p);
  if (!position_fields(p)) return false;
  NEXT_FIELD(p);
  if (present(p)) fixquality = low_8_bits(p);
  NEXT_FIELD(p);
  if (present(p)) satellites = low_8_bits(p);
  NEXT_FIELD(p);
  float_field(p, HDOP);
  NEXT_FIELD(p);
  float_field(p, altitude);
  NEXT_FIELD(p);  // altitude unit, not read
  NEXT_FIELD(p);
  float_field(p, geoidheight);
  return true;
}

// $GPRMC,123519.00,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W*6A
// Magnetic variation and what follows are not read.
bool walk_rmc(const char *p) {
  decode_time(p);  // even when empty, which reads as midnight
  NEXT_FIELD(p);
  if (*p != 'A' && *p != 'V') return false;  // an empty status too
  fix = *p == 'A';
  NEXT_FIELD(p);
  if (!position_fields(p)) return false;
  NEXT_FIELD(p);
  float_field(p, speed);  // knots
  NEXT_FIELD(p);
  float_field(p, angle);  // degrees true
  NEXT_FIELD(p);
  if (present(p)) decode_date(p);
  return true;
}

#undef NEXT_FIELD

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
  while (end > line && (end[-1] == '\r' || end[-1] == '\n')) --end;
  const size_t len = static_cast<size_t>(end - line);
  const char *star = static_cast<const char *>(std::memchr(line, '*', len));
  if (star == nullptr) return true;
  if (len < 3 || star != end - 3 || !is_hex(star[1]) || !is_hex(star[2])) return false;
  if (first_dollar == nullptr || first_dollar > star) return false;
  return xor_of(first_dollar + 1, star) == static_cast<unsigned>(parseHex(star[1]) * 16 + parseHex(star[2]));
}

enum class Sentence { Other, Gga, Rmc };

// "$GPGGA" anywhere in the line makes it GGA; otherwise "$GPRMC" anywhere
// makes it RMC. Other talkers' sentences are not ours.
// at_start tells whether the line begins with the recognised name.
Sentence recognise(const char *line, const char *end, const char **first_dollar, bool *at_start) {
  Sentence kind = Sentence::Other;
  *first_dollar = static_cast<const char *>(std::memchr(line, '$', static_cast<size_t>(end - line)));
  for (const char *d = *first_dollar; d != nullptr;
       d = static_cast<const char *>(std::memchr(d + 1, '$', static_cast<size_t>(end - d - 1)))) {
    if (end - d < 6) break;
    if (std::memcmp(d + 1, "GPGGA", 5) == 0) {
      *at_start = d == line;
      return Sentence::Gga;
    }
    if (kind == Sentence::Other && std::memcmp(d + 1, "GPRMC", 5) == 0) {
      *at_start = d == line;
      kind = Sentence::Rmc;
    }
  }
  return kind;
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
  bool at_start = false;
  const Sentence kind = recognise(line, end, &first_dollar, &at_start);
  if (kind == Sentence::Other || !checksum_ok(line, end, first_dollar)) return false;
  // The walk starts after the line's first ','; in a sentence as sent, the
  // one right after "$GPxxx".
  const char *p = at_start && line[6] == ','
                      ? line + 6
                      : static_cast<const char *>(std::memchr(line, ',', static_cast<size_t>(end - line)));
  if (p == nullptr) return false;
  return kind == Sentence::Gga ? walk_gga(p + 1) : walk_rmc(p + 1);
}
