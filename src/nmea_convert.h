// Number conversions for NMEA fields, giving exactly what the C library's
// atof and atoll give in the C locale.
//
// Receiver fields are short plain decimals ("545.4", "-34.0", "08"); those,
// up to nine digits, are converted here without the library's general
// machinery. Anything else (blanks, '+', exponents, hex, inf/nan, long digit
// strings) is handed to the library, so the result is the library's in
// every case.
#pragma once

// '0' to '9', whatever the signedness of char.
inline bool nmea_is_digit(char c) { return static_cast<unsigned>(c - '0') < 10u; }

// Same value and bits as atof(s). When end is given it receives a position
// at or before the first character after the number's text (never past a
// ',' or the NUL), so a field walk can go on from there.
double nmea_atof(const char *s, const char **end = nullptr);

// Same value as strtoll(s, nullptr, 10); for digit strings that fit a long
// this is also atol(s) and, taken modulo 2^32, atoi(s). end as above.
long long nmea_atoll(const char *s, const char **end = nullptr);
