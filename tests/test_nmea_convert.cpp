// The fast conversions must give the library's value, bit for bit, for any
// field text: plain decimals they take themselves, the rest they hand over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "nmea_convert.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_library_double(const std::string &text) {
  const double ours = nmea_atof(text.c_str()), library = std::atof(text.c_str());
  EXPECT_TRUE(same_bits(ours, library)) << '"' << text.substr(0, 120) << (text.size() > 120 ? "...\"" : "\"")
                                        << " (" << text.size() << " characters) gives " << std::hexfloat << ours
                                        << ", the library " << library;
}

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

// Every double's exact decimal: no double has more fraction digits than
// its least significant bit, 2^-1074.
std::string exact_decimal(double value) {
  char text[1500];
  std::snprintf(text, sizeof text, "%.1074f", value);
  return text;
}

// The exact decimal halfway between two positive doubles, whose nearest
// double is the one of the two with an even mantissa: the sum of their
// decimals, digit by digit, halved.
std::string exact_halfway(double low, double high) {
  std::string a = exact_decimal(low), b = exact_decimal(high);
  a.insert(0, b.size() - a.size(), '0');
  std::string sum(a.size() + 1, '0');
  int carry = 0;
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] == '.') {
      sum[i + 1] = '.';
      continue;
    }
    const int d = (a[i] - '0') + (b[i] - '0') + carry;
    sum[i + 1] = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  sum[0] = static_cast<char>('0' + carry);
  std::string half;
  int remainder = 0;
  for (char c : sum + "0") {
    if (c == '.') {
      half += c;
      continue;
    }
    const int d = remainder * 10 + (c - '0');
    half += static_cast<char>('0' + d / 2);
    remainder = d % 2;
  }
  return half;
}

TEST(NmeaConvert, HardTextsAgreeWithTheLibrary) {
  const char *cases[] = {
      // Halfway and near-halfway decimals, 17 digits and more.
      "9007199254740993", "9007199254740992.5", "9007199254740995", "9007199254740993.0000000000000000001",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203124",
      "1.00000000000000011102230246251565404236316680908203125000000000000000000000000000001",
      "2.2250738585072011e-308", "2.2250738585072012e-308", "2.225073858507201136057409796709131975934819546351645648e-308",
      "0.500000000000000166533453693773481063544750213623046875", "3.0517578125e-05", "1e23", "8.533e+68",
      "4.1006e-184", "9.998e+307", "9.9538452227e-280", "6.47660115e-260", "7.4e+47", "5.92e+48", "5.5e-323",
      "123456789012345678901234567890e-30", "0.000000000000000000000000000000000000001e39",
      // The limits: overflow, the largest double and the rounding to it,
      // subnormals, the least one and half of it, and zero below.
      "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623158079e308", "1.797693134862315807e308",
      "1.7976931348623159e308", "-1.8e308", "1e309", "1e310", "1e400", "1e2147483648", "0.01e311",
      "4.9406564584124654e-324", "4.9e-324", "2.4703282292062328e-324", "2.4703282292062327e-324",
      "2.47032822920623272088e-324", "-2.4703282292062327e-324", "7.4109846876186982e-324", "1e-324", "1e-400",
      "1e-2147483649", "0e999999999999", "-0e-5", "2.2250738585072009e-308", "2.2250738585072014e-308",
      "1.0000000000000001e-310", "123.456e-320", "100000000000000000000000000000000000000000e-350",
      // Exponents of every shape.
      "1e+0", "1E-0", "1e-", "1e+", "1ee5", "1e5.5", "1.5e0009", "1e00000000000000000000000000000000000003",
      "0.00000000000000000000000000000000000000000000000000000000000000001e65",
      // Hex: rounding at 53 bits, ties, the binary exponent's limits,
      // subnormals.
      "0x1p0", "0x1.8", "0X.8p1", "0x.p1", "0x", "-0x", "0xg", "0x1P", "0x1p+", "0x1p-1074", "0x1p-1075",
      "0x1.0000000000001p-1075", "0x1.8p-1075", "0x3p-1076", "0x1.00000000000008p0", "0x1.00000000000018p0",
      "0x1.000000000000080000001p0", "0x1.fffffffffffff8p1023", "0x1.fffffffffffff7ffffp1023", "0x1p1024",
      "0xcb007dc.ae915acp-1050", "0xcb007dcae915a8p-1078", "0xcb007dcae915a9p-1078", "0x1.0000000000001cp-1024",
      "0x0000000000000000000000000000001p0", "0xffffffffffffffffffffffffffffffffp0", "0x1p99999999999",
      "0x1p-99999999999", "0x.00000000000000000000000001p100", "-0x1.23456789abcdefp-1030",
      // inf and nan, any case, payloads as the library reads them.
      "inf", "INF", "-Inf", "+iNfInItY", "infinit", "in", "-in", "nan", "NaN", "-nan", "+NAN", "na", "nan(",
      "nan()", "nan(0)", "nan(1)", "-nan(0x7ffff)", "nan(0X8000000000000)", "nan(0777)", "nan(08)",
      "nan(99999999999999999999999)", "nan(0xfffffffffffffffffff)", "nan(abc)", "nan(_)", "nan(1_)", "nan(1 )",
      "nan(0x)", "nan(-1)",
      // No number, and white space.
      "x", "-", "+", ".", "-.", "+.e1", "e5", " ", " \t\n\v\f\r-1.5", "\x01" "1", " +0x10", "\xA0" "1",
  };
  for (const char *text : cases) expect_library_double(text);
  // Texts longer than any precision the reading keeps: the exact values
  // of doubles and the halfway points between them, then digits past those.
  std::mt19937_64 random(31);
  const double hard[] = {0.0, std::numeric_limits<double>::denorm_min(), 3 * std::numeric_limits<double>::denorm_min(),
                         std::numeric_limits<double>::min() / 2, std::numeric_limits<double>::min(), 1.0, 0.1,
                         9007199254740992.0, 1e23, std::numeric_limits<double>::max() / 3};
  for (int i = 0; i < 600; ++i) {
    double low = i < 10 ? hard[i] : 0;
    if (i >= 10) {
      const uint64_t bits = random() % 0x7fefffffffffffffULL >> (random() % 2 ? 0 : 10 + random() % 50);
      std::memcpy(&low, &bits, sizeof low);
    }
    const std::string halfway = exact_halfway(low, std::nextafter(low, 1e308));
    expect_library_double(halfway);
    expect_library_double(halfway + "000000000000000000001");
    expect_library_double(halfway.substr(0, halfway.find_last_not_of('0')) + "4999");
    expect_library_double(exact_decimal(low));
    if (HasFailure()) return;
  }
  std::string digits(800, '9');
  expect_library_double(digits);
  expect_library_double("0." + digits);
  expect_library_double("0." + digits + "e-300");
  expect_library_double(std::string(900, '0') + "1.5" + std::string(900, '0') + "1");
  // Exponents that bring a long run of leading zeros back into range.
  expect_library_double("0." + std::string(1200, '0') + "1e1250");
  expect_library_double("-0x0." + std::string(300, '0') + "1p1300");
}

TEST(NmeaConvert, RandomNumberTextsAgreeWithTheLibrary) {
  // Decimals of 1 to 60 digits (runs of 0 and 9 included) with exponents
  // over the whole range and past it, and hex numbers of up to 30 digits.
  std::mt19937_64 random(4);
  for (int i = 0; i < 60000; ++i) {
    std::string text = random() % 3 == 0 ? "-" : "";
    const bool hex = random() % 4 == 0;
    if (hex) text += "0x";
    const int length = 1 + static_cast<int>(random() % (hex ? 30 : 60)), point = static_cast<int>(random() % (length + 2));
    const char *alphabet = hex ? "0123456789abcdefABCDEF0f" : "01234567890999";
    const size_t size = std::strlen(alphabet);
    for (int d = 0; d < length; ++d) {
      if (d == point) text += '.';
      text += random() % 3 == 0 ? alphabet[size - 1 - random() % 3] : alphabet[random() % size];
    }
    const long range = hex ? 2300 : 720;
    text += hex ? 'p' : 'e';
    text += std::to_string(static_cast<long>(random() % (2 * range)) - range);
    expect_library_double(text);
    if (HasFailure()) return;
  }
}

}  // namespace

