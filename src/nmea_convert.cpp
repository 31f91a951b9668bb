#include "nmea_convert.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Receiver fields have at most nine digits: those fit 32 bits, are exact in
// a double, and dividing them by an exact power of ten rounds once,
// correctly, as strtod does. 32-bit arithmetic is what the board does fast.
constexpr int kMaxFastDigits = 9;
constexpr double kPowersOfTen[kMaxFastDigits + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Characters after a plain decimal that strtod might still take: an
// exponent, a hex prefix, or a second point (left to the library to judge).
// The ',' that ends a field, and all below it, are ruled out at once.
bool may_continue_number(char c) {
  return c > ',' && (c == 'e' || c == 'E' || c == 'x' || c == 'X' || c == '.');
}

}  // namespace

double nmea_atof(const char *s, const char **end) {
  const char *p = s;
  const bool negative = *p == '-';
  if (negative) ++p;
  uint32_t mantissa = 0;  // wraps harmlessly on long strings: they go to the library
  const char *first = p;
  for (; nmea_is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<uint32_t>(*p - '0');
  long digits = p - first;
  long fraction_digits = 0;
  if (*p == '.') {
    const char *point = p;
    for (++p; nmea_is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<uint32_t>(*p - '0');
    fraction_digits = p - point - 1;
    digits += fraction_digits;
  }
  if (digits == 0 || digits > kMaxFastDigits || may_continue_number(*p)) {
    if (end) *end = s;
    return std::atof(s);
  }
  if (end) *end = p;
  const double value = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];  // by 1: exact
  return negative ? -value : value;
}

long long nmea_atoll(const char *s, const char **end) {
  uint32_t value = 0;
  const char *p = s;
  for (; nmea_is_digit(*p); ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  const long digits = p - s;
  if (digits == 0 || digits > kMaxFastDigits) {
    if (end) *end = s;
    return std::strtoll(s, nullptr, 10);
  }
  if (end) *end = p;
  return value;
}
