#include "nmea_convert.h"

#include <cstdlib>
#include <cstring>

// The rare texts the fast path leaves, read here rather than by the C
// library's strtod: that one brings its multi-precision code into the static
// board binary, a page of it. The reading is the library's in the C locale,
// bit for bit: leading white space, a sign, a decimal of any length with an
// exponent or a hex number with a binary one, correctly rounded to nearest
// even (with overflow to infinity and gradual underflow), "inf", "nan" with
// the payload the library takes from "nan(...)", and 0 for no number.
// Speed does not matter here; size does.

namespace {

bool is_blank(char c) { return c == ' ' || static_cast<unsigned>(c - '\t') < 5u; }  // \t \n \v \f \r

char lower(char c) { return static_cast<char>(c | 0x20); }  // for letters only

// A letter or digit's value as a digit of bases up to 36; 36 for anything else.
unsigned digit_value(char c) {
  if (nmea_is_digit(c)) return static_cast<unsigned>(c - '0');
  const unsigned letter = static_cast<unsigned>(lower(c) - 'a');
  return letter < 26u ? letter + 10 : 36;
}

bool starts_without_case(const char *s, const char *word) {
  for (; *word; ++s, ++word)
    if (lower(*s) != *word) return false;
  return true;
}

// Exponent digits at p, saturated far beyond any double's range, so that a
// long run of them cannot overflow.
long read_exponent(const char *p) {
  const bool negative = *p == '-';
  p += negative || *p == '+';
  long value = 0;
  for (; nmea_is_digit(*p); ++p)
    if (value < 100000000) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

bool exponent_follows(const char *p) { return nmea_is_digit(p[*p == '-' || *p == '+']); }

double from_bits(uint64_t bits, bool negative) {
  bits |= static_cast<uint64_t>(negative) << 63;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

constexpr uint64_t kInfinityBits = 0x7ffULL << 52;
constexpr uint64_t kQuietNanBits = 0xfffULL << 51;

// mantissa * 2^exponent, with sticky standing for nonzero bits below the
// mantissa's last, rounded once to the nearest double, ties to even. The
// library reads a hex number into 53 bits before it rounds a subnormal
// again and forgets the first bit it dropped there; hex_subnormal does
// the same, so that the two agree.
double round_to_double(uint64_t mantissa, long exponent, bool sticky, bool negative, bool hex_subnormal = false) {
  if (mantissa == 0) return from_bits(0, negative);
  const int lead = __builtin_clzll(mantissa);
  mantissa <<= lead;
  const long top = exponent + 63 - lead;  // the value lies in [2^top, 2^(top+1))
  if (top > 1023) return from_bits(kInfinityBits, negative);
  const long kept_top = top < -1022 ? -1022 : top;  // below it, fewer bits are kept (subnormals)
  const long shift = 11 + kept_top - top;          // bits dropped from the 64
  if (shift > 64) return from_bits(0, negative);   // less than half the least subnormal
  if (hex_subnormal && shift > 11) mantissa &= ~(1ULL << 10);
  const uint64_t kept = mantissa >> (shift - 1) >> 1;
  const bool half = (mantissa >> (shift - 1)) & 1;
  const bool above_half = (mantissa << (65 - shift)) != 0 || sticky;
  // The kept bits carry the leading one into the exponent field; a
  // rounding carry moves it up, to infinity at the top.
  const uint64_t bits = (static_cast<uint64_t>(kept_top + 1022) << 52) + kept + (half && (above_half || (kept & 1)));
  return from_bits(bits, negative);
}

// "0x" already read: hex digits with an optional point, then an optional
// binary exponent. Sixty bits are kept; the rest only tell whether the value
// lies above a halfway point.
double read_hex(const char *p, bool negative) {
  uint64_t mantissa = 0;
  long exponent = 0;
  bool sticky = false, point = false;
  for (;; ++p) {
    if (*p == '.' && !point) {
      point = true;
      continue;
    }
    const unsigned digit = digit_value(*p);
    if (digit >= 16) break;
    if (mantissa >> 60 == 0) {
      mantissa = mantissa * 16 + digit;
      exponent -= 4 * point;
    } else {
      sticky |= digit != 0;
      exponent += 4 * !point;
    }
  }
  if (lower(*p) == 'p' && exponent_follows(p + 1)) exponent += read_exponent(p + 1);
  return round_to_double(mantissa, exponent, sticky, negative, true);
}

// A decimal held exactly, digit by digit: 0.d1d2d3... x 10^point. Enough
// digits for every halfway point between two doubles; nonzero digits past
// them only tell that the value lies above.
struct Decimal {
  static constexpr int kDigits = 800;
  static constexpr int kMaxShift = 27;  // digit << shift, plus carry, fits 32 bits
  int count = 0;
  long point = 0;
  bool truncated = false;
  unsigned char digit[kDigits + 9];  // room for the digits a left shift adds before they are cut

  void append(int d) {
    if (count < kDigits)
      digit[count++] = static_cast<unsigned char>(d);
    else
      truncated |= d != 0;
  }

  void trim() {
    while (count > 0 && digit[count - 1] == 0) --count;
  }

  // Divided by 2^shift.
  void shift_right(int shift) {
    int read = 0, written = 0;
    uint32_t n = 0;
    for (; n >> shift == 0; ++read) n = n * 10 + (read < count ? digit[read] : 0);
    point -= read - 1;
    const uint32_t mask = (1u << shift) - 1;
    for (; read < count; ++read) {
      digit[written++] = static_cast<unsigned char>(n >> shift);
      n = (n & mask) * 10 + digit[read];
    }
    for (; n > 0; n = (n & mask) * 10) {
      if (written < kDigits)
        digit[written++] = static_cast<unsigned char>(n >> shift);
      else
        truncated |= (n >> shift) != 0;
    }
    count = written;
    trim();
  }

  // Multiplied by 2^shift: the product is written from its last digit
  // with room for the digits it gains, then moved to the front.
  void shift_left(int shift) {
    const int room = shift * 1233 / 4096 + 1;  // more than the digits 2^shift adds
    int at = count + room;
    uint32_t n = 0;
    for (int read = count - 1; read >= 0; --read) {
      n += static_cast<uint32_t>(digit[read]) << shift;
      digit[--at] = static_cast<unsigned char>(n % 10);
      n /= 10;
    }
    for (; n > 0; n /= 10) digit[--at] = static_cast<unsigned char>(n % 10);
    const int total = count + room - at;
    point += total - count;
    count = total < kDigits ? total : kDigits;
    for (int i = count; i < total; ++i) truncated |= digit[at + i] != 0;
    std::memmove(digit, digit + at, static_cast<size_t>(count));
    trim();
  }
};

// A decimal's digits at p, at least one, then an optional exponent.
double read_decimal(const char *p, bool negative) {
  Decimal d;
  bool point = false;
  for (;; ++p) {
    if (*p == '.' && !point) {
      point = true;
    } else if (nmea_is_digit(*p)) {
      if (d.count == 0 && *p == '0') {
        d.point -= point;  // a leading zero: only its place counts
      } else {
        d.append(*p - '0');
        d.point += !point;
      }
    } else {
      break;
    }
  }
  if (lower(*p) == 'e' && exponent_follows(p + 1)) d.point += read_exponent(p + 1);
  d.trim();
  if (d.count == 0) return from_bits(0, negative);
  if (d.point > 310) return from_bits(kInfinityBits, negative);  // at least 10^309
  if (d.point < -330) return from_bits(0, negative);             // below 10^-330
  // Scaled by powers of two into [0.5, 1), by steps that cannot overshoot:
  // 2^kStep[n] is at most 10^n.
  static constexpr unsigned char kStep[] = {1, 3, 6, 9, 13, 16, 19, 23, 26};
  long exponent = 0;
  while (d.point > 0) {
    const int shift = d.point < 9 ? kStep[d.point] : Decimal::kMaxShift;
    d.shift_right(shift);
    exponent += shift;
  }
  while (d.point < 0 || (d.point == 0 && d.digit[0] < 5)) {
    const int shift = -d.point < 9 ? kStep[-d.point] : Decimal::kMaxShift;
    d.shift_left(shift);
    exponent -= shift;
  }
  // Then by 2^64: the integer part is the 64-bit mantissa, what follows it
  // only sticks.
  for (int bits = 64; bits > 0; bits -= Decimal::kMaxShift)
    d.shift_left(bits < Decimal::kMaxShift ? bits : Decimal::kMaxShift);
  uint64_t mantissa = 0;
  for (int i = 0; i < d.point; ++i) mantissa = mantissa * 10 + (i < d.count ? d.digit[i] : 0);
  return round_to_double(mantissa, exponent - 64, d.truncated || d.count > d.point, negative);
}

// "nan(" already read: the library puts the text up to ')' into the NaN's
// payload when it reads as one whole unsigned number (strtoull, base 0).
double read_nan_payload(const char *p, bool negative) {
  const char *digits = p;
  while (digit_value(*p) < 36 || *p == '_') ++p;
  if (*p != ')') return from_bits(kQuietNanBits, negative);
  unsigned base = 10;
  if (*digits == '0') {
    base = 8;
    if (lower(digits[1]) == 'x' && digit_value(digits[2]) < 16) {
      base = 16;
      digits += 2;
    }
  }
  uint64_t payload = 0;
  for (; digits < p; ++digits) {
    const unsigned digit = digit_value(*digits);
    if (digit >= base) return from_bits(kQuietNanBits, negative);
    payload = payload > (~0ULL - digit) / base ? ~0ULL : payload * base + digit;
  }
  return from_bits(kQuietNanBits | (payload & ((1ULL << 51) - 1)), negative);
}

}  // namespace

double nmea_detail::general_atof(const char *s) {
  const char *p = s;
  while (is_blank(*p)) ++p;
  const bool negative = *p == '-';
  p += negative || *p == '+';
  if (*p == '0' && lower(p[1]) == 'x' && (digit_value(p[2]) < 16 || (p[2] == '.' && digit_value(p[3]) < 16)))
    return read_hex(p + 2, negative);
  if (nmea_is_digit(*p) || (*p == '.' && nmea_is_digit(p[1]))) return read_decimal(p, negative);
  if (starts_without_case(p, "inf")) return from_bits(kInfinityBits, negative);
  if (starts_without_case(p, "nan"))
    return p[3] == '(' ? read_nan_payload(p + 4, negative) : from_bits(kQuietNanBits, negative);
  return 0.0;  // no number: not even its sign
}

// Base 10 fixed: "0000000010" gives 10, not octal 8.
long long nmea_detail::library_atoll(const char *s) { return std::strtoll(s, nullptr, 10); }
