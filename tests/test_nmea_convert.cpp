// The fast conversions must give the library's value, bit for bit, for any
// field text: plain decimals they take themselves, the rest they hand over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "nmea_convert.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_library_values(const std::string &text) {
  EXPECT_TRUE(same_bits(nmea_atof(text.c_str()), std::atof(text.c_str()))) << '"' << text << '"';
  EXPECT_EQ(nmea_atoll(text.c_str()), std::strtoll(text.c_str(), nullptr, 10)) << '"' << text << '"';
}

TEST(NmeaConvert, AwkwardFieldTexts) {
  const char *cases[] = {
      "", "0", "-0", "-0.0", "545.4", "-34.0", "0.9", "123519.123", "235959.999", "4807.038",
      "5.", ".5", "-.5", ".", "-", "+1.5", " 7", "\t8", "1e5", "1E-3", "1e", "0x1A", "0X1p3", "inf",
      "-infinity", "nan", "nan(123)", "1.2.3", "12,34", "12*34", "999999999999999", "9999999999999999",
      "0.000000000000001", "123456789012345678901234567890", "9223372036854775807",
      "9223372036854775808", "-9223372036854775809", "18446744073709551873", "000000000000000000001",
      "1.7976931348623157e308", "1e400", "4.9e-324", "0.1", "0.3", "2.675", "\xB0" "5",
  };
  for (const char *text : cases) expect_library_values(text);
}

TEST(NmeaConvert, RandomFieldTextsAgreeWithTheLibrary) {
  // Characters a damaged or hostile line can put into a numeric field.
  const std::string alphabet = "0123456789999..--+eExXpPnaif ,*\r\n\x80\xFF";
  std::mt19937 random(20261221);
  std::uniform_int_distribution<size_t> length(0, 24), pick(0, alphabet.size() - 1);
  for (int i = 0; i < 200000; ++i) {
    std::string text(length(random), ' ');
    for (char &c : text) c = alphabet[pick(random)];
    expect_library_values(text);
    if (HasFailure()) return;
  }
}

TEST(NmeaConvert, RandomPlainDecimalsAgreeWithTheLibrary) {
  // The fast path's own territory: up to 15 digits around a point, signed.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> digits(1, 17), point(0, 17), sign(0, 3);
  for (int i = 0; i < 200000; ++i) {
    std::string text = sign(random) == 0 ? "-" : "";
    const int n = digits(random), at = point(random);
    for (int d = 0; d < n; ++d) {
      if (d == at) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    text += ",";
    expect_library_values(text);
    if (HasFailure()) return;
  }
}

}  // namespace
