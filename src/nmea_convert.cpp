#include "nmea_convert.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Up to 15 digits the digit string is an exact double, and dividing it by
// an exact power of ten rounds once, correctly, as strtod does.
constexpr int kMaxExactDigits = 15;
constexpr double kPowersOfTen[kMaxExactDigits + 1] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Characters after a plain decimal that strtod might still take: an
// exponent, a hex prefix, or a second point (left to the library to judge).
// The ',' that ends a field, and all below it, are ruled out at once.
bool may_continue_number(char c) {
  return c > ',' && (c == 'e' || c == 'E' || c == 'x' || c == 'X' || c == '.');
}

}  // namespace

double nmea_atof(const char *s, const char **end) {
  if (end) *end = s;
  const char *p = s;
  const bool negative = *p == '-';
  if (negative) ++p;
  uint64_t mantissa = 0;  // wraps harmlessly on long strings: they go to the library
  const char *first = p;
  for (; nmea_is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  long digits = p - first;
  long fraction_digits = 0;
  if (*p == '.') {
    const char *point = p;
    for (++p; nmea_is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    fraction_digits = p - point - 1;
    digits += fraction_digits;
  }
  if (digits == 0 || digits > kMaxExactDigits || may_continue_number(*p)) return std::atof(s);
  if (end) *end = p;
  double value = static_cast<double>(static_cast<int64_t>(mantissa));  // below 10^15: exact
  if (fraction_digits > 0) value /= kPowersOfTen[fraction_digits];
  return negative ? -value : value;
}

long long nmea_atoll(const char *s, const char **end) {
  constexpr int kMaxSafeDigits = 18;  // 10^18 - 1 < 2^63
  if (end) *end = s;
  uint64_t value = 0;
  int digits = 0;
  const char *p = s;
  for (; nmea_is_digit(*p); ++p, ++digits) value = value * 10 + static_cast<unsigned>(*p - '0');
  if (digits == 0 || digits > kMaxSafeDigits) return std::strtoll(s, nullptr, 10);
  if (end) *end = p;
  return static_cast<long long>(value);
}
