// Number conversions for NMEA fields, giving exactly what the C library's
// atof and atoll give in the C locale.
//
// Receiver fields are short plain decimals ("545.4", "-34.0", "08"); those,
// up to nine digits, are converted here without the library's general
// machinery, inline, as the field walk reads them. Anything else (blanks,
// '+', exponents, hex, inf/nan, long digit strings) goes to a general
// reading out of line, the library's own for integers and an exact one of
// our own for doubles (the library's strtod would grow the static board
// binary by a page), so the result is the library's in every case.
#pragma once

#include <cstdint>

// '0' to '9', whatever the signedness of char.
inline bool nmea_is_digit(char c) { return static_cast<unsigned>(c - '0') < 10u; }

namespace nmea_detail {

// Up to nine digits fit 32 bits, are exact in a double, and dividing them
// by an exact power of ten rounds once, correctly, as strtod does. 32-bit
// arithmetic is what the board does fast.
constexpr long kMaxFastDigits = 9;
inline constexpr double kPowersOfTen[kMaxFastDigits + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Characters after a plain decimal that strtod might still take: an
// exponent, a hex prefix, or a second point (left to the library to judge).
// The ',' that ends a field, and all below it, are ruled out at once (the
// hint keeps that test first: the board's compiler otherwise tests each
// letter in turn).
inline bool may_continue_number(char c) {
  return __builtin_expect(c > ',', 0) && (c == 'e' || c == 'E' || c == 'x' || c == 'X' || c == '.');
}

// The library's reading, for the texts the fast path leaves. Out of line:
// they are rare, and the walk stays small. general_atof is atof's value, bit
// for bit, without the library.
double general_atof(const char *s);
long long library_atoll(const char *s);

// Digits at p into value, wrapping harmlessly on long strings (they go to
// the library); p ends on the first non-digit.
inline uint32_t read_digits(const char *&p, uint32_t value) {
  for (; nmea_is_digit(*p); ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  return value;
}

}  // namespace nmea_detail

// Same value and bits as atof(s). When end is given it receives a position
// at or before the first character after the number's text (never past a
// ',' or the NUL), so a field walk can go on from there.
inline double nmea_atof(const char *s, const char **end = nullptr) {
  using namespace nmea_detail;
  const char *p = s;
  const bool negative = *p == '-';
  p += negative;
  const char *first = p;
  uint32_t mantissa = read_digits(p, 0);
  long digits = p - first;
  long fraction_digits = 0;
  if (*p == '.') {
    const char *point = p++;
    mantissa = read_digits(p, mantissa);
    fraction_digits = p - point - 1;
    digits += fraction_digits;
  }
  if (static_cast<unsigned long>(digits - 1) >= kMaxFastDigits || may_continue_number(*p)) {  // none, or too many
    if (end) *end = s;
    return general_atof(s);
  }
  if (end) *end = p;
  const double value = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];  // by 1: exact
  return negative ? -value : value;
}

// Same value as strtoll(s, nullptr, 10); for digit strings that fit a long
// this is also atol(s) and, taken modulo 2^32, atoi(s). end as above.
inline long long nmea_atoll(const char *s, const char **end = nullptr) {
  using namespace nmea_detail;
  const char *p = s;
  const uint32_t value = read_digits(p, 0);
  const long digits = p - s;
  if (static_cast<unsigned long>(digits - 1) >= kMaxFastDigits) {  // none, or too many
    if (end) *end = s;
    return library_atoll(s);
  }
  if (end) *end = p;
  return value;
}
