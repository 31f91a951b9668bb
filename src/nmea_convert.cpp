/*
 * Slow-path conversions, called when nmea_atof or nmea_atoll declines a text.
 */
#include "nmea_convert.h"

#include <cstdlib>

double nmea_detail::library_atof(const char *s) { return std::atof(s); }

// Base 10 fixed: "0000000010" gives 10, not octal 8.
long long nmea_detail::library_atoll(const char *s) { return std::strtoll(s, nullptr, 10); }
