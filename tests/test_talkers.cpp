// Which talkers are decoded, in the build as configured: GPS_ACCEPT_GN adds
// the combined GNSS talker (GN), decoded like GP, each sentence as it comes.
// Each step gives the result in a build without and with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GPS.h"
#include "fix_state.h"
#include "sentence_text.h"

namespace {

// A receiver that mixes talkers: its GPS-only and combined positions differ.
const std::string kGpGga = sentence("GPGGA,120000.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kGpRmc = sentence("GPRMC,120000.00,A,4807.0380,N,01131.0000,E,0.1,0.0,211226,,,A");
const std::string kGnGga = sentence("GNGGA,120001.00,4807.0400,N,01131.0100,E,1,14,0.7,545.1,M,46.9,M,,");
const std::string kGnRmc = sentence("GNRMC,120001.00,A,4807.0400,N,01131.0100,E,0.1,0.0,211226,,,A");
// Its fix lost, the same receiver goes on in GP.
const std::string kGpGgaLost = sentence("GPGGA,120002.00,,,,,0,00,99.99,,M,,M,,");
const std::string kGpRmcLost = sentence("GPRMC,120002.00,V,,,,,,,211226,,,N");
constexpr int32_t kGpLatitude = 481173000, kGnLatitude = 481173333;

struct Step {
  std::string line;
  bool decoded_without_gn, decoded_with_gn;
};

struct Case {
  const char *legend;
  std::vector<Step> steps;
  int32_t latitude_without_gn, latitude_with_gn;
  bool fix_without_gn, fix_with_gn;  // whether the publisher writes after the last step
};

TEST(Talkers, GpsAlwaysCombinedWhenBuiltForIt) {
  const Case cases[] = {
      {"a GPS-only receiver", {{kGpGga, true, true}, {kGpRmc, true, true}}, kGpLatitude, kGpLatitude, true, true},
      {"a receiver that talks only as GNSS: passed over without the option",
       {{kGnGga, false, true}, {kGnRmc, false, true}}, 0, kGnLatitude, false, true},
      {"GP GGA with GN RMC every second", {{kGpGga, true, true}, {kGnRmc, false, true}}, kGpLatitude, kGnLatitude,
       false, true},
      {"GN RMC, then a GP GGA: the GP position is the latest",
       {{kGnRmc, false, true}, {kGpGga, true, true}}, kGpLatitude, kGpLatitude, false, true},
      {"GN while the fix lasts, GP after: the V stops publication",
       {{kGnGga, false, true}, {kGnRmc, false, true}, {kGpGgaLost, true, true}, {kGpRmcLost, true, true}}, 0,
       kGnLatitude, false, false},
      {"GP with a fix, then GN, then GP again: each counts",
       {{kGpRmc, true, true}, {kGnRmc, false, true}, {kGpGga, true, true}}, kGpLatitude, kGpLatitude, true, true},
      {"a doubled '$' before a GN RMC", {{"$" + kGnRmc, false, true}}, 0, kGnLatitude, false, true},
      {"other talkers never",
       {{sentence("GLGGA,120000.00,4807.0400,N,01131.0100,E,1,14,0.7,545.1,M,46.9,M,,"), false, false},
        {sentence("BDRMC,120000.00,A,4807.0400,N,01131.0100,E,0.1,0.0,211226,,,A"), false, false}},
       0, 0, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(FixState{});
    for (const auto &step : c.steps)
      EXPECT_EQ(parse(step.line.c_str()).stored(), GPS_ACCEPT_GN ? step.decoded_with_gn : step.decoded_without_gn)
          << step.line;
    EXPECT_EQ(latitude_fixed, GPS_ACCEPT_GN ? c.latitude_with_gn : c.latitude_without_gn);
    EXPECT_EQ(fix && position_current, GPS_ACCEPT_GN ? c.fix_with_gn : c.fix_without_gn);
  }
}

// After any talker's report of a lost fix nothing is published until a
// talker of ours stores a position with a fix: the publisher's rule after
// each line, in a build without and with GN. A sentence of a talker passed
// over changes no field but the position's currency.
TEST(Talkers, AReportOfALostFixEndsPublicationWhateverItsTalker) {
  struct PublishStep {
    std::string line;
    bool publishes_without_gn, publishes_with_gn;
  };
  const std::string gp_v = sentence("GPRMC,120002.00,V,,,,,,,211226,,,N");
  const std::string gp_a_empty = sentence("GPRMC,120003.00,A,,,,,,,211226,,,A");
  const std::string gsv = sentence("GPGSV,1,1,00");
  const std::string gn_v = sentence("GNRMC,120002.00,V,,,,,,,211226,,,N");
  struct Case {
    const char *legend;
    std::vector<PublishStep> steps;
  };
  const Case cases[] = {
      {"V, then A with an empty position, then A with one",
       {{kGpRmc, true, true}, {gp_v, false, false}, {gp_a_empty, false, false}, {gsv, false, false},
        {gp_a_empty, false, false}, {kGpRmc, true, true}, {gsv, true, true}}},
      {"GGA quality 0, then other lines, then a GGA with a fix",
       {{kGpRmc, true, true}, {kGpGgaLost, false, false}, {gsv, false, false}, {gp_a_empty, false, false},
        {kGpGga, true, true}}},
      {"GP GGA with GN RMC: the GN V and the GP quality 0 each end it, and so does the GN position",
       {{kGpRmc, true, true}, {kGpGga, true, true}, {kGnRmc, false, true}, {gn_v, false, false},
        {gsv, false, false}, {kGpGga, true, false}, {kGpGgaLost, false, false}, {gsv, false, false},
        {kGpGga, true, false}, {kGnRmc, false, true}}},
      {"GLONASS's V in a GPS receiver's stream",
       {{kGpRmc, true, true}, {sentence("GLRMC,120002.00,V,,,,,,,211226,,,N"), false, false},
        {gsv, false, false}, {kGpRmc, true, true}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(FixState{});
    for (const auto &step : c.steps) {
      const FixState before = capture();
      parse(step.line.c_str());
      EXPECT_EQ(position_to_publish(), GPS_ACCEPT_GN ? step.publishes_with_gn : step.publishes_without_gn)
          << step.line;
      if (!GPS_ACCEPT_GN && step.line.compare(1, 2, "GP") != 0) {
        const std::vector<std::string> changed = changed_fields(before, capture());
        EXPECT_TRUE(changed.empty() || changed == std::vector<std::string>{"position_current"}) << step.line;
      }
    }
  }
}

}  // namespace
