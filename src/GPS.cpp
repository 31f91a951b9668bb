// Decoding of the receiver's GGA and RMC sentences into the fix state.
//
// A sentence is decoded straight into the fix state, field by field in its
// fixed order: a present field overwrites its value, an empty one keeps the
// value an earlier sentence gave it. It counts whole or not at all: what it
// may overwrite is saved first and put back when it turns out damaged, cut
// short or invalid, so a torn sentence never leaves half a position behind.
// The one part that outlives a sound sentence's placeholder position is the
// receiver's word that it has no fix; of a talker this build passes over,
// what it says of the position's currency (follow_currency). parse tells
// what it made of each line, so that nobody needs rules of their own.
// Nothing is allocated: the line is read in place.
#include "GPS.h"

#include <cstring>

#include "nmea_convert.h"

#define GPS_DEFINE_FIELD(type, name, group) type name;
GPS_FIX_STATE(GPS_DEFINE_FIELD)
#undef GPS_DEFINE_FIELD

namespace {

// A coordinate field is N degree digits and two minute digits, then
// optionally the point and minute decimals: ddmm.mmmm, dddmm.mmm, ddmm.
// Receivers send anything from none to six decimals, RTK units up to eight;
// six are kept, a millionth of a minute being below the files' 1e-6 degree.
constexpr int kLatitudeDegreeDigits = 2;
constexpr int kLongitudeDegreeDigits = 3;
constexpr uint32_t kMaxLatitude = 90;
constexpr uint32_t kMaxLongitude = 180;

// What a walk may overwrite, as it stood before the sentence: the position,
// then GGA's quality figures or RMC's status, speed, course and date. Only
// the groups a walk writes are copied; the time is stored only once the
// sentence is whole.
struct Saved {
#define GPS_SAVED_FIELD(type, name, group) type name;
  GPS_FIX_STATE(GPS_SAVED_FIELD)
#undef GPS_SAVED_FIELD
};

template <FixFieldGroup Group>
void save(Saved &s) {
#define GPS_SAVE_FIELD(type, name, group) \
  if constexpr (FixFieldGroup::group == Group) s.name = ::name;
  GPS_FIX_STATE(GPS_SAVE_FIELD)
#undef GPS_SAVE_FIELD
}

template <FixFieldGroup Group>
void restore(const Saved &s) {
#define GPS_RESTORE_FIELD(type, name, group) \
  if constexpr (FixFieldGroup::group == Group) ::name = s.name;
  GPS_FIX_STATE(GPS_RESTORE_FIELD)
#undef GPS_RESTORE_FIELD
}

enum class Kind { kOther, kGga, kRmc };

Saved saved(Kind kind) {
  Saved s;
  save<FixFieldGroup::kPosition>(s);
  if (kind == Kind::kGga)
    save<FixFieldGroup::kGga>(s);
  else
    save<FixFieldGroup::kRmc>(s);
  return s;
}

void restore(Kind kind, const Saved &s) {
  restore<FixFieldGroup::kPosition>(s);
  if (kind == Kind::kGga)
    restore<FixFieldGroup::kGga>(s);
  else
    restore<FixFieldGroup::kRmc>(s);
}

// What a sentence says of the receiver's fix: an RMC's status, a GGA's
// quality (0 none, above 0 a fix), nothing when that field is empty.
enum class FixWord : uint8_t { kNone, kFix, kNoFix };

// What a walk learnt besides the fields it stored.
struct Walked {
  bool latitude = false, longitude = false;  // coordinates decoded
  FixWord word = FixWord::kNone;
  bool invalid_coordinate = false;           // one of them not a coordinate at all
  float time = 0;                            // hhmmss.sss, stored only with the sentence
};

// Double to unsigned 32 bits, truncating toward zero and saturating; NaN
// and negatives give 0.
uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967296.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

float to_float(const char *&p) { return static_cast<float>(nmea_atof(p, &p)); }

// The walk's place in the line. It moves only forwards and stops at the
// line's end: nothing past the NUL is read.
struct Cursor {
  const char *p;
  // A '$' inside the sentence: a second sentence may be glued on, and a GGA
  // there would make the line a GGA.
  bool passed_dollar = false;

  bool present() const { return *p != ','; }  // an empty field keeps the old value

  // Moves past the next ','. False when the line ends first: at its NUL, or
  // at a '*', after which a sound sentence holds only its checksum.
  bool next_field() {
    for (;; ++p) {
      const char c = *p;
      if (c == ',') break;
      if (is_ordinary(c)) continue;
      if (c == '\0' || c == '*') return false;
      if (c == '$') passed_dollar = true;
    }
    ++p;
    return true;
  }

  // Moves to the first '*', the checksum's, or to the line's end when there
  // is none.
  void to_star() {
    for (;; ++p) {
      const char c = *p;
      if (is_ordinary(c)) continue;
      if (c == '*' || c == '\0') return;
      if (c == '$') passed_dollar = true;
    }
  }

  // The characters that stop a scan, NUL, '$' and '*', lie at or below '*';
  // the field text of a sentence (digits, letters, '.', ',', '-') above it.
  static bool is_ordinary(char c) { return static_cast<unsigned char>(c) > '*'; }
};

bool ends_field(char c) { return c == ',' || c == '*' || c == '\r' || c == '\n' || c == '\0'; }

// hhmmss.sss. The value passes through single precision, so the fraction
// resolves only to what a float of that size holds (12:35:19.123 -> 125 ms).
// The milliseconds are fmod(t, 1.0) times 1000, truncated: t less its whole
// part, exactly, for a positive t below 2^23; a float from there on is a
// whole number, and a negative time, or NaN, reads 0.
void store_time(float t) {
  uint32_t whole, thousandths = 0;
  if (t > 0 && t < 8388608.0f) {
    whole = static_cast<uint32_t>(t);
    thousandths = static_cast<uint32_t>((static_cast<double>(t) - whole) * 1000.0);
  } else {
    whole = to_u32(t);
  }
  const uint32_t hhmm = whole / 100;
  hour = static_cast<uint8_t>(hhmm / 100);
  minute = static_cast<uint8_t>(hhmm % 100);
  seconds = static_cast<uint8_t>(whole % 100);
  milliseconds = static_cast<uint16_t>(thousandths);
}

// ddmmyy, straight from double precision.
void decode_date(const char *&p) {
  const uint32_t d = to_u32(nmea_atof(p, &p));
  day = static_cast<uint8_t>(d / 10000);
  month = static_cast<uint8_t>(d % 10000 / 100);
  year = static_cast<uint8_t>(d % 100);
}

// Reads N digits at p into value; false at the first non-digit (the NUL
// included, so nothing past it is read). One digit after the other, with
// no loop: N is the field layout's.
template <int N>
bool read_digits(const char *&p, uint32_t &value) {
  if constexpr (N == 0) {
    return true;
  } else {
    const uint32_t d = static_cast<uint32_t>(*p - '0');
    if (d >= 10) return false;
    value = value * 10 + d;
    return read_digits<N - 1>(++p, value);
  }
}

// The next minute decimal, or 0 in place of one the receiver did not send.
// p stays on the first non-digit, so every later call reads 0 there too.
uint32_t decimal_or_zero(const char *&p) {
  const uint32_t d = static_cast<uint32_t>(*p - '0');
  if (d >= 10) return 0;
  ++p;
  return d;
}

// 4807.038120 -> 48 degrees 07.038120 minutes, in three forms. Returns the
// end of the field, or nullptr when it is not a coordinate: a character
// other than the digits and one point, too few or too many digits before
// the point, minutes of 60 or more, or more than MaxDegrees.
template <int DegreeDigits, uint32_t MaxDegrees>
const char *decode_coordinate(const char *p, int32_t &fixed, float &ddmm, float &degrees) {
  uint32_t whole_degrees = 0, m = 0;  // m: the minutes, then the minutes times 10^6
  if (!read_digits<DegreeDigits>(p, whole_degrees) || !read_digits<2>(p, m) || m >= 60) return nullptr;
  bool ignored_nonzero = false;  // decimals past the sixth still count for the limit
  if (*p == '.') {
    ++p;
    m = m * 10 + decimal_or_zero(p);  // tenths of a minute
    m = m * 10 + decimal_or_zero(p);
    m = m * 10 + decimal_or_zero(p);
    m = m * 10 + decimal_or_zero(p);
    m = m * 10 + decimal_or_zero(p);
    m = m * 10 + decimal_or_zero(p);  // millionths, the last kept
    for (; nmea_is_digit(*p); ++p) ignored_nonzero |= *p != '0';
  } else {
    m *= 1000000;
  }
  if (!ends_field(*p)) return nullptr;
  if (whole_degrees > MaxDegrees || (whole_degrees == MaxDegrees && (m != 0 || ignored_nonzero))) return nullptr;

  // Up to 180 degrees, degrees in 1e-7 and minutes times 10^6 fit 32 bits.
  const uint32_t minutes = m / 6;  // the minutes in units of 1e-7 degree
  fixed = static_cast<int32_t>(whole_degrees * 10000000 + minutes);
  const float x = static_cast<float>(whole_degrees * 100) + static_cast<float>(minutes) * 0.000006f;
  ddmm = x;
  // The whole degrees of x / 100, truncated: x lies between 100 times the
  // degrees and that plus 60, so they are the degrees read.
  const float w = static_cast<float>(whole_degrees);
  degrees = w + (x - 100 * w) / 60;
  return p;
}

// One field of the position, at the cursor: a coordinate or a hemisphere
// letter. A coordinate that is not one does not end the walk: the
// receiver's placeholder without a fix (8960.000000, minutes of 60) must
// not hide the V or quality 0 after it. The walk skips it as it would an
// empty field, and only that word on the fix is kept of the sentence.
template <int DegreeDigits, uint32_t MaxDegrees>
inline void coordinate_field(Cursor &c, int32_t &fixed, float &ddmm, float &degrees, bool &decoded,
                             bool &invalid) {
  if (!c.present()) return;
  const char *end = decode_coordinate<DegreeDigits, MaxDegrees>(c.p, fixed, ddmm, degrees);
  if (end == nullptr) {
    invalid = true;
    return;
  }
  decoded = true;
  c.p = end;
}

// The negative letter flips the decimal degrees as they stand, even when the
// coordinate field of this sentence was empty. False for any other letter,
// the lower-case ones included.
inline bool letter_field(Cursor &c, char positive, char negative, float &degrees, char &letter) {
  if (!c.present()) return true;
  if (*c.p != positive && *c.p != negative) return false;
  if (*c.p == negative) degrees = -degrees;
  letter = *c.p++;
  return true;
}

inline void float_field(Cursor &c, float &value) {
  if (c.present()) value = to_float(c.p);
}

// Low 8 bits of the decimal value.
inline void byte_field(Cursor &c, uint8_t &value) {
  if (c.present()) value = static_cast<uint8_t>(nmea_atoll(c.p, &c.p));
}

// A step of the walk that must hold for it to go on: the next field is
// there, a status or letter is valid. Steps fail only on damaged lines, and
// the walk is laid out for the sound ones.
#define RETURN_UNLESS(step, failure)  \
  do {                                 \
    if (__builtin_expect(!(step), 0)) { \
      cursor = c;                      \
      return failure;                  \
    }                                  \
  } while (0)
#define RETURN_CUT_UNLESS(step) RETURN_UNLESS(step, ParseKind::kCut)

// $GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*47
// $GPRMC,123519.00,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W*6A
// One walk for both, from the field after the name: they share the time and
// the four position fields. GGA is read up to the geoidal separation, RMC
// up to the date, and the walk ends at the '*'. The cursor is the walk's
// own copy, so that it stays in registers while the fields are stored; the
// caller's learns where the walk ended, or stopped, only then.
ParseKind walk(Kind kind, Cursor &cursor, Walked &w) {
  Cursor c = cursor;
  w.time = to_float(c.p);  // even when empty, which reads as midnight
  RETURN_CUT_UNLESS(c.next_field());
  if (kind == Kind::kRmc) {
    RETURN_UNLESS(*c.p == 'A' || *c.p == 'V', ParseKind::kRefusedStatus);  // an empty status as any other
    fix = *c.p++ == 'A';
    w.word = fix ? FixWord::kFix : FixWord::kNoFix;
    RETURN_CUT_UNLESS(c.next_field());
  }
  coordinate_field<kLatitudeDegreeDigits, kMaxLatitude>(c, latitude_fixed, latitude, latitudeDegrees, w.latitude,
                                                        w.invalid_coordinate);
  RETURN_CUT_UNLESS(c.next_field());
  RETURN_UNLESS(letter_field(c, 'N', 'S', latitudeDegrees, lat), ParseKind::kRefusedHemisphere);
  RETURN_CUT_UNLESS(c.next_field());
  coordinate_field<kLongitudeDegreeDigits, kMaxLongitude>(c, longitude_fixed, longitude, longitudeDegrees,
                                                          w.longitude, w.invalid_coordinate);
  RETURN_CUT_UNLESS(c.next_field());
  RETURN_UNLESS(letter_field(c, 'E', 'W', longitudeDegrees, lon), ParseKind::kRefusedHemisphere);
  RETURN_CUT_UNLESS(c.next_field());
  if (kind == Kind::kGga) {
    if (c.present()) {
      // Without a fix some receivers fill the position with a placeholder
      // (0000.0000,N,00000.0000,E): quality 0 says it is none.
      const long long quality = nmea_atoll(c.p, &c.p);
      fixquality = static_cast<uint8_t>(quality);
      w.word = quality == 0 ? FixWord::kNoFix : quality > 0 ? FixWord::kFix : FixWord::kNone;
    }
    RETURN_CUT_UNLESS(c.next_field());
    byte_field(c, satellites);
    RETURN_CUT_UNLESS(c.next_field());
    float_field(c, HDOP);
    RETURN_CUT_UNLESS(c.next_field());
    float_field(c, altitude);  // metres
    RETURN_CUT_UNLESS(c.next_field());  // their unit, not read
    RETURN_CUT_UNLESS(c.next_field());
    float_field(c, geoidheight);
  } else {
    float_field(c, speed);  // knots
    RETURN_CUT_UNLESS(c.next_field());
    float_field(c, angle);  // degrees true
    RETURN_CUT_UNLESS(c.next_field());
    if (c.present()) decode_date(c.p);
  }
  c.to_star();
  cursor = c;
  return ParseKind::kDecoded;
}

#undef RETURN_CUT_UNLESS
#undef RETURN_UNLESS

// The position's currency, stated once: the fields hold the receiver's
// current position only while they hold one position that the receiver
// sent as its latest. After each line, by what parse made of it:
//  - kDecoded, a sentence of ours with a fix that stored a latitude and a
//    longitude, makes it current;
//  - a report of a lost fix, of any talker, ends it: receivers repeat the
//    last position, or send status A with empty fields, long after;
//  - another talker's sentence with another position (another place, one
//    axis alone, a coordinate that is none) ends it: the receiver's latest
//    position is then one this build does not publish. The same position
//    repeated by another talker (GP and GA copies of one fix) does not;
//  - so does a sentence of ours that stores a coordinate, or has one that
//    is none, without making the position current: one axis alone, a GGA
//    whose quality is empty;
//  - nothing else changes it: damaged, cut or refused lines, other
//    sentence types, a sentence that carried neither a coordinate nor a
//    word on the fix (RMC A with empty position fields).
// `carried_nothing`: the sentence had no coordinate field and no report of
// a lost fix.
inline void follow_currency(ParseKind kind, bool carried_nothing) {
  switch (kind) {
    case ParseKind::kDecoded:
      position_current = true;
      break;
    case ParseKind::kDecodedWithoutFix:
      if (!carried_nothing) position_current = false;
      break;
    case ParseKind::kOtherTalkerNewPosition:
    case ParseKind::kOtherTalkerLostFix:
    case ParseKind::kRefusedCoordinate:
      position_current = false;
      break;
    default:
      break;
  }
}

// Neither a coordinate field, sound or not, nor a report of a lost fix.
inline bool carried_nothing(const Walked &w) {
  return !w.latitude && !w.longitude && !w.invalid_coordinate && w.word != FixWord::kNoFix;
}

// After a whole sentence of ours with a coordinate that is not one: all is
// put back but the receiver's word that it has no fix, an RMC's V or a
// GGA's quality 0. An A there is no fix to go by.
void keep_only_fix_loss(Kind kind, const Walked &w, const Saved &before) {
  restore(kind, before);
  if (w.word == FixWord::kNoFix) {
    if (kind == Kind::kRmc) fix = false;
    if (kind == Kind::kGga) fixquality = 0;
  }
}

// A whole sentence of ours, its checksum matched: what it stores, and what
// it was. A GGA's position counts only beside a quality above 0: without a
// fix some receivers fill it with a placeholder (0000.0000,N,00000.0000,E),
// and one whose quality is empty tells nothing of it.
inline ParseKind finish(Kind kind, const Walked &w, const Saved &before) {
  ParseKind result;
  if (__builtin_expect(w.invalid_coordinate, 0)) {
    keep_only_fix_loss(kind, w, before);
    result = ParseKind::kRefusedCoordinate;
  } else {
    store_time(w.time);
    if (kind == Kind::kGga && w.word != FixWord::kFix) restore<FixFieldGroup::kPosition>(before);
    result = w.word == FixWord::kFix && w.latitude && w.longitude ? ParseKind::kDecoded
                                                                  : ParseKind::kDecodedWithoutFix;
  }
  follow_currency(result, carried_nothing(w));
  return result;
}

template <typename Word>
Word load(const char *p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// XOR of the bytes in [p, end): sixteen at a time, then what is left in
// pieces of eight, four, two and one.
unsigned xor_of(const char *p, const char *end) {
  const size_t length = static_cast<size_t>(end - p);
  uint64_t wide = 0;
  for (const char *last = p + length / 16 * 16; p != last; p += 16)
    wide ^= load<uint64_t>(p) ^ load<uint64_t>(p + 8);
  if (length & 8) {
    wide ^= load<uint64_t>(p);
    p += 8;
  }
  uint32_t narrow = static_cast<uint32_t>(wide ^ (wide >> 32));
  if (length & 4) {
    narrow ^= load<uint32_t>(p);
    p += 4;
  }
  if (length & 2) {
    narrow ^= load<uint16_t>(p);
    p += 2;
  }
  narrow ^= narrow >> 16;
  if (length & 1) narrow ^= static_cast<unsigned char>(*p);
  return (narrow ^ (narrow >> 8)) & 0xFF;
}

// Whether c is the hexadecimal digit for value, in either case.
bool is_hex_digit(char c, unsigned value) {
  static constexpr char kUpper[] = "0123456789ABCDEF", kLower[] = "0123456789abcdef";
  return c == kUpper[value] || c == kLower[value];
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A bit error on the line must not become a published position: a sentence
// that ends in '*hh' is decoded only when hh is the XOR of everything between
// its '$' and the '*', and only the line end (CR, LF) may follow. star is the
// line's first '*': '*' is reserved, so one anywhere else means damage.
// kDecoded when the checksum holds; otherwise what is wrong: digits that do
// not match (or one digit), something after them (a sentence glued on), or
// no checksum there at all (a '*' out of place).
ParseKind check_sum(const char *dollar, const char *star) {
  const unsigned sum = xor_of(dollar + 1, star);
  if (__builtin_expect(!is_hex_digit(star[1], sum >> 4) || !is_hex_digit(star[2], sum & 0xF), 0)) {
    const bool checksum_there = is_hex(star[1]) && (is_hex(star[2]) || star[2] == '\r' || star[2] == '\n' ||
                                                    star[2] == '\0');
    return checksum_there ? ParseKind::kDamagedChecksum : ParseKind::kDamagedBytes;
  }
  if (star[3] == '\r' && star[4] == '\n' && star[5] == '\0') return ParseKind::kDecoded;  // as receivers end it
  for (const char *rest = star + 3; *rest != '\0'; ++rest)
    if (*rest != '\r' && *rest != '\n') return ParseKind::kDamagedFraming;
  return ParseKind::kDecoded;
}

// A walk that stopped early, at the cursor: at the line's end it was cut;
// at a '*' with a sound checksum the receiver sent a sentence short of the
// fields read; any other '*' is damage.
ParseKind stopped_early(ParseKind walked, const char *dollar, const char *at) {
  if (walked != ParseKind::kCut || *at != '*') return walked;
  const ParseKind sum = check_sum(dollar, at);
  return sum == ParseKind::kDecoded ? ParseKind::kCut : sum;
}

// The talkers this build decodes: GP always, GN too when built to accept
// it. Each sentence counts as it comes: receivers mix the two (GP GGA with
// GN RMC, or GN while the fix lasts and GP after), never both for one kind
// and second. Every place that asks "is this talker ours?" asks this.
bool wanted_talker(const char *name) {
  return name[0] == 'G' && (name[1] == 'P' || (GPS_ACCEPT_GN && name[1] == 'N'));
}

// Any talker's two letters (GN, GL, GA, BD, GQ...): a multi-GNSS receiver
// tells of its fix in talkers this build passes over too.
bool any_talker(const char *name) {
  return name[0] >= 'A' && name[0] <= 'Z' && name[1] >= 'A' && name[1] <= 'Z';
}

// The sentence type at p, read one character at a time so that nothing
// past a NUL is read.
Kind type_at(const char *p) {
  if (p[0] == 'G' && p[1] == 'G' && p[2] == 'A') return Kind::kGga;
  if (p[0] == 'R' && p[1] == 'M' && p[2] == 'C') return Kind::kRmc;
  return Kind::kOther;
}

SentenceType type_of(Kind kind) {
  return kind == Kind::kGga ? SentenceType::kGga : kind == Kind::kRmc ? SentenceType::kRmc : SentenceType::kNone;
}

// name: the talker letters, or nullptr for none.
ParseOutcome outcome(ParseKind kind, Kind type, const char *name) {
  if (name == nullptr) return {kind, type_of(type), {'\0', '\0'}};
  return {kind, type_of(type), {name[0], name[1]}};
}

struct Recognised {
  Kind kind;
  bool ours;         // of a talker this build decodes
  const char *name;  // its talker letters
};

// "$GPGGA" anywhere in the line makes it GGA; otherwise "$GPRMC" anywhere
// makes it RMC. Failing both, the same names of another talker make it a
// sentence that is not ours, heard only for what it says of the position.
Recognised recognise(const char *first_dollar, const char *end) {
  Recognised ours{Kind::kOther, true, nullptr}, other{Kind::kOther, false, nullptr};
  for (const char *d = first_dollar; d != nullptr;
       d = static_cast<const char *>(std::memchr(d + 1, '$', static_cast<size_t>(end - d - 1)))) {
    if (!any_talker(d + 1)) continue;
    const Kind kind = type_at(d + 3);
    if (kind == Kind::kOther) continue;
    if (!wanted_talker(d + 1)) {
      if (other.kind != Kind::kGga) other = {kind, false, d + 1};
      continue;
    }
    if (kind == Kind::kGga) return {Kind::kGga, true, d + 1};
    if (ours.kind == Kind::kOther) ours = {Kind::kRmc, true, d + 1};
  }
  return ours.kind != Kind::kOther ? ours : other;
}

// $GLRMC,123519.00,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,,,A*73
// A whole sentence of a talker this build passes over changes no field but
// the position's currency: by its report of a lost fix, or by a position
// other than the one held. The same position counts as the same place in
// the same hemispheres, to the 1e-7 degree the fields hold.
ParseKind hear_other_talker(Kind kind, Cursor c) {
  const Saved before = saved(kind);
  Walked w;
  const ParseKind walked = walk(kind, c, w);
  const bool same_position = latitude_fixed == before.latitude_fixed && longitude_fixed == before.longitude_fixed &&
                             lat == before.lat && lon == before.lon;
  restore(kind, before);
  if (walked != ParseKind::kDecoded) return walked;
  ParseKind result = ParseKind::kOtherTalker;
  if (w.word == FixWord::kNoFix)
    result = ParseKind::kOtherTalkerLostFix;
  else if (w.invalid_coordinate || w.latitude != w.longitude || (w.latitude && !same_position))
    result = ParseKind::kOtherTalkerNewPosition;
  follow_currency(result, carried_nothing(w));
  return result;
}

// Any line: the names looked for anywhere, the walk from the line's first
// ','. For what the receiver does not send as a sentence of its own: noise
// before the '$', a lost line end that glued two sentences together.
// Another talker's sentence is heard only standing alone on its line: a
// glued one, with no checksum to vouch for it (a GL GGA with quality 0,
// its line end lost, and the GL RMC after it), would be read with the
// first sentence's fields under the other's name.
ParseOutcome parse_any_line(const char *line) {
  const size_t length = std::strlen(line);
  const char *first_dollar = line[0] == '$' ? line : static_cast<const char *>(std::memchr(line, '$', length));
  const Recognised recognised = recognise(first_dollar, line + length);
  const Kind kind = recognised.kind;
  if (kind == Kind::kOther) return outcome(ParseKind::kNotGgaOrRmc, kind, nullptr);
  const auto told = [&](ParseKind what) { return outcome(what, kind, recognised.name); };
  const char *star = static_cast<const char *>(std::memchr(line, '*', length));
  if (star != nullptr && first_dollar > star) return told(ParseKind::kDamagedFraming);
  if (star != nullptr) {
    const ParseKind sum = check_sum(first_dollar, star);
    if (sum != ParseKind::kDecoded) return told(sum);
  }
  const char *comma = static_cast<const char *>(std::memchr(line, ',', length));
  if (comma == nullptr) return told(ParseKind::kCut);
  if (!recognised.ours) {
    const bool alone = recognised.name == line + 1 && std::memchr(line + 1, '$', length - 1) == nullptr;
    if (!alone) return told(ParseKind::kDamagedFraming);
    return told(hear_other_talker(kind, Cursor{comma + 1}));
  }
  const Saved before = saved(kind);
  Cursor c{comma + 1};
  Walked w;
  const ParseKind walked = walk(kind, c, w);
  if (walked != ParseKind::kDecoded) {
    restore(kind, before);
    return told(walked);
  }
  return told(finish(kind, w, before));
}

// "$GPGGA," or "$GPRMC," of a talker this build decodes, at the line's
// start.
Kind name_at_start(const char *line) {
  if (line[0] != '$' || !wanted_talker(line + 1)) return Kind::kOther;
  const Kind kind = type_at(line + 3);
  if (kind == Kind::kOther || line[6] != ',') return Kind::kOther;  // line[6] only after three letters
  return kind;
}

// Some firmware sends "$$GNRMC,...*hh", its checksum taken from the last
// '$': the line is read from there.
const char *last_leading_dollar(const char *line) {
  while (line[0] == '$' && line[1] == '$') ++line;
  return line;
}

}  // namespace

uint8_t parseHex(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

// A sentence as the receiver sends it, "$GPGGA," at the start, is read in
// one pass: the walk, then the rest up to the '*', then the checksum over
// what came before. Any other line goes the general way.
ParseOutcome parse(const char *line) {
  const Kind kind = name_at_start(line);
  if (kind == Kind::kOther) {
    const char *from = last_leading_dollar(line);
    return from == line ? parse_any_line(line) : parse(from);
  }
  const Saved before = saved(kind);
  Cursor c{line + 7};
  Walked w;
  const ParseKind walked = walk(kind, c, w);
  const bool whole = walked == ParseKind::kDecoded;
  // An RMC at the start is not yet the line's sentence: a GGA glued on
  // after a '$' would win, and walk from the same ','.
  const bool glued = kind == Kind::kRmc && (whole ? c.passed_dollar : std::strchr(line + 7, '$') != nullptr);
  if (__builtin_expect(!whole || glued, 0)) {
    restore(kind, before);
    if (glued) return parse_any_line(line);
    return outcome(stopped_early(walked, line, c.p), kind, line + 1);
  }
  if (*c.p == '*') {
    const ParseKind sum = check_sum(line, c.p);
    if (__builtin_expect(sum != ParseKind::kDecoded, 0)) {
      restore(kind, before);
      return outcome(sum, kind, line + 1);
    }
  }
  return outcome(finish(kind, w, before), kind, line + 1);
}

const char *parse_kind_name(ParseKind kind) {
  switch (kind) {
    case ParseKind::kDecoded: return "decoded";
    case ParseKind::kDecodedWithoutFix: return "decoded without a fix";
    case ParseKind::kOtherTalker: return "another talker, passed over";
    case ParseKind::kOtherTalkerNewPosition: return "another talker's position";
    case ParseKind::kOtherTalkerLostFix: return "another talker's lost fix";
    case ParseKind::kNotGgaOrRmc: return "not GGA or RMC";
    case ParseKind::kDamagedChecksum: return "checksum";
    case ParseKind::kDamagedBytes: return "damaged bytes";
    case ParseKind::kDamagedFraming: return "glued or broken frame";
    case ParseKind::kCut: return "cut short";
    case ParseKind::kRefusedStatus: return "status";
    case ParseKind::kRefusedHemisphere: return "hemisphere";
    case ParseKind::kRefusedCoordinate: return "coordinate";
  }
  return "unknown";
}
