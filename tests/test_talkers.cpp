// Which talkers are decoded, in the build as configured: GPS_ACCEPT_GN adds
// the combined GNSS talker (GN), whose solution then wins over the GPS-only
// one. Each step gives the result in a build without and with it.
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
const std::string kGnGga = sentence("GNGGA,120000.00,4807.0400,N,01131.0100,E,1,14,0.7,545.1,M,46.9,M,,");
const std::string kGnRmc = sentence("GNRMC,120000.00,A,4807.0400,N,01131.0100,E,0.1,0.0,211226,,,A");
constexpr int32_t kGpLatitude = 481173000, kGnLatitude = 481173333;

struct Step {
  std::string line;
  bool decoded_without_gn, decoded_with_gn;
};

struct Case {
  const char *legend;
  std::vector<Step> steps;
  int32_t latitude_without_gn, latitude_with_gn;
};

TEST(Talkers, GpsAlwaysCombinedWhenBuiltForIt) {
  const Case cases[] = {
      {"a GPS-only receiver", {{kGpGga, true, true}, {kGpRmc, true, true}}, kGpLatitude, kGpLatitude},
      {"a receiver that talks only as GNSS", {{kGnGga, false, true}, {kGnRmc, false, true}}, 0, kGnLatitude},
      {"a mixed receiver: from the first GN sentence on, GP is passed over",
       {{kGpGga, true, true}, {kGpRmc, true, true}, {kGnGga, false, true}, {kGnRmc, false, true},
        {kGpGga, true, false}, {kGpRmc, true, false}},
       kGpLatitude, kGnLatitude},
      {"a GN sentence that fails its checksum switches nothing",
       {{kGnRmc.substr(0, kGnRmc.size() - 4) + "00\r\n", false, false}, {kGpRmc, true, true}}, kGpLatitude,
       kGpLatitude},
      {"other talkers never",
       {{sentence("GLGGA,120000.00,4807.0400,N,01131.0100,E,1,14,0.7,545.1,M,46.9,M,,"), false, false},
        {sentence("BDRMC,120000.00,A,4807.0400,N,01131.0100,E,0.1,0.0,211226,,,A"), false, false}},
       0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(FixState{});
    for (const auto &step : c.steps)
      EXPECT_EQ(parse(step.line.c_str()), GPS_ACCEPT_GN ? step.decoded_with_gn : step.decoded_without_gn)
          << step.line;
    EXPECT_EQ(latitude_fixed, GPS_ACCEPT_GN ? c.latitude_with_gn : c.latitude_without_gn);
  }
}

}  // namespace
