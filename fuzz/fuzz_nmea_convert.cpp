// libFuzzer target: the parser's own number conversions against the C
// library's: the fast path, and the general reading of doubles behind it.
//
// The input is field text as it may stand in a received line. The parser
// converts at the cursor, i.e. at the start of the line's text and after
// every ','; each of those positions is tried. Any difference from atof (in
// any bit, NaN payloads and the sign of zero included), or from
// strtoll(s, NULL, 10) aborts, and so does an end position that lies before
// the text or past the end of the number the library read (a field walk
// that goes on from there would skip a ',' or run off the line). The text
// sits in a heap block of exactly its size, so a conversion that reads past
// the NUL is an AddressSanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nmea_convert.h"

namespace {

void fail(const char *what, const char *s) {
  std::fprintf(stderr, "%s, text \"%s\"\n", what, s);
  std::abort();
}

void compare_at(const char *s) {
  const double library = std::atof(s);
  char *library_end;
  std::strtod(s, &library_end);
  const double fast = nmea_atof(s);
  const char *end;
  const double fast_with_end = nmea_atof(s, &end);
  if (std::memcmp(&fast, &library, sizeof fast) != 0) {
    std::fprintf(stderr, "nmea_atof = %a, atof gives %a\n", fast, library);
    fail("nmea_atof differs from atof", s);
  }
  if (std::memcmp(&fast_with_end, &library, sizeof fast) != 0) fail("nmea_atof with end differs from atof", s);
  // The general reading on its own, also for the plain decimals the fast
  // path keeps.
  const double general = nmea_detail::general_atof(s);
  if (std::memcmp(&general, &library, sizeof general) != 0) {
    std::fprintf(stderr, "general_atof = %a, atof gives %a\n", general, library);
    fail("general_atof differs from atof", s);
  }
  if (end < s || end > library_end) fail("nmea_atof end outside the number", s);

  const long long library_ll = std::strtoll(s, &library_end, 10);
  const long long fast_ll = nmea_atoll(s);
  const long long fast_ll_with_end = nmea_atoll(s, &end);
  if (fast_ll != library_ll) {
    std::fprintf(stderr, "nmea_atoll = %lld, strtoll gives %lld\n", fast_ll, library_ll);
    fail("nmea_atoll differs from strtoll", s);
  }
  if (fast_ll_with_end != library_ll) fail("nmea_atoll with end differs from strtoll", s);
  if (end < s || end > library_end) fail("nmea_atoll end outside the number", s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *text = static_cast<char *>(std::malloc(size + 1));
  std::memcpy(text, data, size);
  text[size] = '\0';
  const size_t length = std::strlen(text);
  compare_at(text);
  for (size_t i = 0; i < length; ++i)
    if (text[i] == ',') compare_at(text + i + 1);
  std::free(text);
  return 0;
}
