// Which of the receiver's lines the framing hands on to the publisher: one
// table of byte streams and the lines that come out of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "line_framing.h"
#include "sentence_text.h"

namespace {

using Lines = std::vector<std::string>;

// Drains the stream through next_sentence until it returns false and keeps the lines in the order
// they came. Each is taken as a C string, so it ends at its first NUL. A failed fmemopen returns a
// text that stands in no expected list, so the case fails instead of passing for "nothing handed
// on".
Lines handed_on(const std::string &bytes) {
  std::string copy = bytes;  // fmemopen wants a writable buffer
  // The size is given explicitly, so a NUL inside the bytes reaches the framing like any other
  // byte. The stream reads from copy, which must live until fclose.
  FILE *in = fmemopen(&copy[0], copy.size(), "r");
  Lines lines;
  if (in == nullptr) return {"fmemopen failed"};
  char line[kLineBufferSize];
  while (next_sentence(in, line)) lines.emplace_back(line);
  std::fclose(in);
  return lines;
}

// A '$' line without checksum of `length` characters, CR LF included.
std::string plain_line(size_t length) {
  // The name with its comma takes 7 characters and CR LF 2, hence the 9; a length below 9 would
  // wrap around as size_t.
  return "$GPTXT," + std::string(length - 9, 'a') + "\r\n";
}

struct Case {
  const char *legend;
  std::string bytes;
  Lines expected;
};

TEST(LineFraming, LinesHandedOn) {
  const std::string rmc = sentence("GPRMC,094107.00,A,4807.038,N,01131.000,E,0.50,54.70,140326,,,A");
  const std::string gga = sentence("GPGGA,094108.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  const std::string longest = plain_line(kLineReadSize - 1);
  const std::string one_too_long = plain_line(kLineReadSize);
  const std::string glued = rmc.substr(0, rmc.size() - 2) + gga;  // its line end lost
  const Case cases[] = {
      {"sentences as the receiver sends them", rmc + gga, {rmc, gga}},
      {"a line that does not start with '$'", "GPRMC,1*00\r\n" + gga, {gga}},
      {"an empty line and a bare CR LF", "\n\r\n" + gga, {gga}},
      {"a NUL inside a sentence", rmc.substr(0, 20) + '\0' + rmc.substr(21) + gga, {gga}},
      {"a NUL after a whole sentence, before its CR LF", rmc.substr(0, rmc.size() - 2) + '\0' + "\r\n", {}},
      {"no '*', CR LF: decoded as it stands", "$GPGGA,1,2\r\n", {"$GPGGA,1,2\r\n"}},
      {"no '*', LF only: cut by a byte turned into a LF", "$GPGGA,094108.00,48\n" + gga, {gga}},
      {"no '*', CR only before the LF lost", "$GPGGA,1,2\r", {}},
      {"a '*' and a LF only: the checksum judges it", "$GPGGA,1*7F\n", {"$GPGGA,1*7F\n"}},
      {"the last line without a line end, with its '*'", gga + "$GPVTG,1*00", {gga, "$GPVTG,1*00"}},
      {"the longest line that fits", longest + gga, {longest, gga}},
      {"one character too long: dropped whole, its rest too", one_too_long + gga, {gga}},
      {"two sentences glued after a lost line end", glued + rmc, {rmc}},
      {"an over-long line of many buffers", std::string(1000, '$') + "\r\n" + rmc, {rmc}},
      {"an over-long line at the end of input", gga + std::string(300, 'x'), {gga}},
  };
  ASSERT_EQ(longest.size(), static_cast<size_t>(kLineReadSize - 1));
  // The glued case counts on the buffer being too short for both sentences: 66 characters of RMC
  // and 70 of GGA make 136. With a kLineReadSize large enough to hold them it would test something
  // else, so the test stops here first.
  ASSERT_GT(glued.size(), static_cast<size_t>(kLineReadSize - 1));
  for (const Case &c : cases) {
    EXPECT_EQ(handed_on(c.bytes), c.expected) << c.legend;
  }
}

}  // namespace
