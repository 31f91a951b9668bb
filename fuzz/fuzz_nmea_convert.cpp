// libFuzzer target: the parser's own number conversions against the C
// library's.
//
// The input is field text as it may stand in a received line. The parser
// converts at the cursor, i.e. at the start of the line's text and after
// every ','; each of those positions is tried. Any difference from atof (in
// any bit, NaN payloads and the sign of zero included), or from
// strtoll(s, NULL, 10) aborts. The text sits in a heap block of
// exactly its size, so a conversion that reads past the NUL is an
// AddressSanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nmea_convert.h"

namespace {

void compare_at(const char *s) {
  const double fast = nmea_atof(s);
  const double library = std::atof(s);
  if (std::memcmp(&fast, &library, sizeof fast) != 0) {
    std::fprintf(stderr, "nmea_atof(\"%s\") = %a, atof gives %a\n", s, fast, library);
    std::abort();
  }
  const long long fast_ll = nmea_atoll(s);
  const long long library_ll = std::strtoll(s, nullptr, 10);
  if (fast_ll != library_ll) {
    std::fprintf(stderr, "nmea_atoll(\"%s\") = %lld, strtoll gives %lld\n", s, fast_ll, library_ll);
    std::abort();
  }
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
