// The publisher's choice of file, run on the simulated board (its /tmp is
// the board's own): from the first line with a fix on, and with the
// counter as years of publishing at the line's full rate could leave it.
// The counter must neither wrap nor send a later position to pos_init.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "position_publisher.h"
#include "sentence_text.h"

namespace {

// Content of a file, or "none" when there is no file there.
std::string content(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return "none";
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

void send(const std::string &body) { mad(sentence(body).c_str()); }

const std::string kFirst = "GPRMC,094107.00,A,4807.0380,N,01131.0000,E,0.50,54.70,140326,,,A";
const std::string kSecond = "GPGGA,094108.00,3355.4812,S,15112.1234,E,1,08,0.9,545.4,M,46.9,M,,";
const std::string kThird = "GPGGA,094109.00,0012.3456,S,00001.2345,W,1,08,0.9,545.4,M,46.9,M,,";
const char kFirstText[] = "48.117300 11.516667";
const char kSecondText[] = "33.924687 151.202057";
const char kThirdText[] = "0.205760 0.020575";

// The counter's own maximum, whatever its type: the rows below sit where
// years of publishing could leave a counter that counts publications.
using Counter = std::remove_reference_t<decltype(cpt_trame)>;
constexpr Counter kMax = std::numeric_limits<Counter>::max();

struct Case {
  const char *legend;
  Counter counter;  // before the first line
  // pos_actu after each of the three lines, and pos_init after them
  const char *actu_after[3];
  const char *init_after;
};

const Case kCases[] = {
    {"a new run: the first line to pos_init, the later ones to pos_actu", 0,
     {"none", kSecondText, kThirdText}, kFirstText},
    {"pos_init published: every line to pos_actu", 1, {kFirstText, kSecondText, kThirdText}, "none"},
    // A counter that wraps comes back to 0 and sends a later position to
    // pos_init: at once where it wraps to 0, after as many lines again
    // where it wraps to its minimum, which the last check below sees.
    {"one below the maximum: pos_init stays the run's first", kMax - 1,
     {kFirstText, kSecondText, kThirdText}, "none"},
    {"at the maximum: pos_init stays the run's first", kMax, {kFirstText, kSecondText, kThirdText},
     "none"},
};

TEST(PositionPublisher, CounterChoosesTheFileAndNeverWraps) {
  const std::string lines[] = {kFirst, kSecond, kThird};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.legend);
    std::remove("/tmp/pos_init");
    std::remove("/tmp/pos_actu");
    send("GPRMC,094106.00,V,,,,,,,140326,,,N");  // fix lost: nothing published before the rows' lines
    cpt_trame = c.counter;
    for (int n = 0; n < 3; ++n) {
      send(lines[n]);
      EXPECT_EQ(content("/tmp/pos_actu"), c.actu_after[n]) << "after line " << n + 1;
    }
    EXPECT_EQ(content("/tmp/pos_init"), c.init_after);
    // Publication only ever moves the counter away from 0, never back
    // towards it through a wrap.
    EXPECT_TRUE(cpt_trame != 0 && cpt_trame >= c.counter) << cpt_trame;
  }
}

}  // namespace

int main(int argc, char **argv) {
  // It writes /tmp/pos_init and /tmp/pos_actu: only where /tmp is a
  // private one, as the board tests make it.
  if (std::getenv("ON_SIMULATED_BOARD") == nullptr) {
    std::fprintf(stderr, "%s: runs only on the simulated board (board_PositionPublisher)\n", argv[0]);
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
