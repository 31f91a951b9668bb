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
      EXPECT_EQ(parse(step.line.c_str()), GPS_ACCEPT_GN ? step.decoded_with_gn : step.decoded_without_gn)
          << step.line;
    EXPECT_EQ(latitude_fixed, GPS_ACCEPT_GN ? c.latitude_with_gn : c.latitude_without_gn);
    EXPECT_EQ(fix && position_current, GPS_ACCEPT_GN ? c.fix_with_gn : c.fix_without_gn);
  }
}

}  // namespace
