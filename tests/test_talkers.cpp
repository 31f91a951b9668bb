// Which talkers are decoded, in the build as configured: GPS_ACCEPT_GN adds
// the combined GNSS talker (GN), decoded like GP, each sentence as it comes.
// Each step gives the result in a build without and with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GPS.h"
#include "fix_state.h"
#include "sentence_text.h"

namespace {

// A receiver that mixes talkers: its GPS-only and combined positions differ.
const std::string kGpGga = sentence("GPGGA,120000.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,");
// The same second and place as the GGA above, so taking both in either order leaves the same
// latitude stored.
const std::string kGpRmc = sentence("GPRMC,120000.00,A,4807.0380,N,01131.0000,E,0.1,0.0,211226,,,A");
// One second later and 0.0020 minutes further north, enough for the stored latitude to tell which
// talker was decoded last.
const std::string kGnGga = sentence("GNGGA,120001.00,4807.0400,N,01131.0100,E,1,14,0.7,545.1,M,46.9,M,,");
const std::string kGnRmc = sentence("GNRMC,120001.00,A,4807.0400,N,01131.0100,E,0.1,0.0,211226,,,A");
// Its fix lost, the same receiver goes on in GP.
const std::string kGpGgaLost = sentence("GPGGA,120002.00,,,,,0,00,99.99,,M,,M,,");
// Status V with empty position fields: it can end the fix but brings no coordinates to replace the
// stored ones.
const std::string kGpRmcLost = sentence("GPRMC,120002.00,V,,,,,,,211226,,,N");
// Units of 1e-7 degree, cut off rather than rounded. 7.0380 minutes / 60 = 0.1173 degree gives
// 481173000, and 7.0400 / 60 = 0.11733333... gives 481173333.
constexpr int32_t kGpLatitude = 481173000, kGnLatitude = 481173333;

// The flags are compared with stored() of the parse outcome, which is true only when the sentence
// was decoded into the state.
struct Step {
  std::string line;
  bool decoded_without_gn, decoded_with_gn;
};

// The latitudes are those stored after the last step; 0 means that nothing was stored since the
// empty state the row began with. Only one column of each pair is checked in a given build, so
// covering both takes a build with the option and one without.
struct Case {
  const char *legend;
  std::vector<Step> steps;
  int32_t latitude_without_gn, latitude_with_gn;
  bool fix_without_gn, fix_with_gn;  // whether the publisher writes after the last step
};

TEST(Talkers, GpsAlwaysCombinedWhenBuiltForIt) {
  // Latitude and publication are judged apart, because a stored position can outlive its right to
  // be published. When GP reports the lost fix after GN, the GN build still holds kGnLatitude, as
  // the empty fields do not overwrite it, yet nothing may be published. A GP position followed by
  // an undecoded GN one also keeps its latitude but is no longer current.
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
    // The decoder keeps its state outside the test, so every row has to begin by putting back an
    // empty one; otherwise the latitude and fix of the row before would count as results of this
    // one.
    restore(FixState{});
    for (const auto &step : c.steps)
      EXPECT_EQ(parse(step.line.c_str()).stored(), GPS_ACCEPT_GN ? step.decoded_with_gn : step.decoded_without_gn)
          << step.line;
    // GPS_ACCEPT_GN is used as a value here, not just tested for being defined, so it needs a
    // definition in both builds, 0 or 1.
    EXPECT_EQ(latitude_fixed, GPS_ACCEPT_GN ? c.latitude_with_gn : c.latitude_without_gn);
    // Both conditions are needed: the fix flag alone would stay set after another talker showed a
    // newer position, and only position_current tells that the stored one is out of date.
    EXPECT_EQ(fix && position_current, GPS_ACCEPT_GN ? c.fix_with_gn : c.fix_without_gn);
  }
}

// After any talker's report of a lost fix nothing is published until a
// talker of ours stores a position with a fix: the publisher's rule after
// each line, in a build without and with GN. A sentence of a talker passed
// over changes no field but the position's currency.
TEST(Talkers, AReportOfALostFixEndsPublicationWhateverItsTalker) {
  // The flags give the publisher's answer right after this line, not at the end of the row, so a
  // line that wrongly lets publication resume is caught where it happens.
  struct PublishStep {
    std::string line;
    bool publishes_without_gn, publishes_with_gn;
  };
  const std::string gp_v = sentence("GPRMC,120002.00,V,,,,,,,211226,,,N");
  // Status A without coordinates. After a lost fix it must not revive the old position:
  // publication waits for a sentence that carries both a fix and a position.
  const std::string gp_a_empty = sentence("GPRMC,120003.00,A,,,,,,,211226,,,A");
  const std::string gsv = sentence("GPGSV,1,1,00");
  const std::string gn_v = sentence("GNRMC,120002.00,V,,,,,,,211226,,,N");
  struct Case {
    const char *legend;
    std::vector<PublishStep> steps;
  };
  // In the third row the same GP GGA gives different answers. Without GN the GN V is not decoded
  // and only makes the position out of date, so the GGA publishes again. With GN the V is decoded,
  // and the GGA that follows does not lift it, either time; publication returns with the GN RMC
  // that has status A and a position.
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
      // Taken before parse, which changes the shared state in place; there would be nothing to
      // compare with afterwards.
      const FixState before = capture();
      parse(step.line.c_str());
      EXPECT_EQ(position_to_publish(), GPS_ACCEPT_GN ? step.publishes_with_gn : step.publishes_without_gn)
          << step.line;
      // Characters 1 and 2 are the talker letters after the '$'. Without GN any line not from GP
      // is passed over, and may then change either nothing or position_current alone. The GSV
      // lines come from GP and are not checked here.
      if (!GPS_ACCEPT_GN && step.line.compare(1, 2, "GP") != 0) {
        const std::vector<std::string> changed = changed_fields(before, capture());
        EXPECT_TRUE(changed.empty() || changed == std::vector<std::string>{"position_current"}) << step.line;
      }
    }
  }
}


// The receiver's latest position, or none: after each line, what the
// publisher may write in a build without and with GN. A step that
// publishes names the latitude it must publish; kNothing, that nothing
// may be published.
constexpr int32_t kNothing = -1;
// 0.0040 minutes north of the first GP position, and with another longitude, so that a new
// position can be told from the old one still being held.
const std::string kGpRmcMoved = sentence("GPRMC,120001.00,A,4807.0420,N,01131.0200,E,0.1,0.0,211226,,,A");
constexpr int32_t kMovedLatitude = 481173666;  // 7042000 / 6 = 1173666.7

// Both columns hold the expected latitude or kNothing. That marker is -1 and not 0, because 0 is
// what an empty state holds, and no row expects a latitude of -1.
struct PublicationStep {
  std::string line;
  int32_t without_gn, with_gn;
  // No field of the position may change (ddmm, degrees, fixed, letters).
  bool keeps_position = false;
};

struct PublicationCase {
  const char *legend;
  std::vector<PublicationStep> steps;
};

// Plays one case from an empty state. The state carries over from step to step, so the order of
// the steps is part of the case, and a failed step does not stop the ones after it.
void replay(const PublicationCase &c) {
  SCOPED_TRACE(c.legend);
  restore(FixState{});
  for (const auto &step : c.steps) {
    const FixState before = capture();
    parse(step.line.c_str());
    const int32_t expected = GPS_ACCEPT_GN ? step.with_gn : step.without_gn;
    EXPECT_EQ(position_to_publish(), expected != kNothing) << step.line;
    // The latitude is compared only when it may be published. Otherwise an old or half-updated
    // value may still be stored, and what it is does not matter to the publisher.
    if (expected != kNothing) EXPECT_EQ(latitude_fixed, expected) << step.line;
    // Compares only the fields in the position group. Steps marked this way can still end
    // publication, as a GL position does, so the currency of the position is allowed to change
    // while its coordinates must not.
    if (step.keeps_position)
      EXPECT_EQ(changed_fields(before, capture(), FixFieldGroup::kPosition), std::vector<std::string>{})
          << step.line;
  }
}

TEST(Talkers, OnlyTheReceiversLatestPositionIsPublished) {
  const std::string gsv = sentence("GPGSV,1,1,00");
  // Builds a GN sentence with a fix, as GGA with quality 1 or, for any other type, as RMC with
  // status A. The type is compared as a std::string, by its letters; comparing the two pointers
  // would prove nothing.
  const auto gn = [](const char *type, const char *time, const char *latitude, const char *longitude) {
    const std::string position = std::string(latitude) + ",N," + longitude + ",E,";
    return std::string(type) == "GGA"
               ? sentence(std::string("GNGGA,") + time + "," + position + "1,14,0.7,545.1,M,46.9,M,,")
               : sentence(std::string("GNRMC,") + time + ",A," + position + "11.5,65.0,211226,,,A");
  };
  // A vessel moving on, its receiver now in GN: 1173333.3, 1173666.7 and
  // 1174000 units of 1e-7 degree past 48 degrees.
  const std::string gn_1 = gn("RMC", "120001.00", "4807.0400", "01131.0100");
  const std::string gn_2 = gn("GGA", "120002.00", "4807.0420", "01131.0200");
  // The same second and place as the GGA before it: a repeated position must neither stop
  // publication nor change the latitude.
  const std::string gn_2_rmc = gn("RMC", "120002.00", "4807.0420", "01131.0200");
  // 7.0440 minutes / 60 = 0.1174 degree exactly, hence 481174000 with nothing cut off.
  const std::string gn_3 = gn("GGA", "120003.00", "4807.0440", "01131.0300");
  // Positions of other talkers are compared by value, not by text: GA's 4807.038 equals 4807.0380
  // and the GP position goes on being published. A differing hemisphere, a single axis or a
  // placeholder counts as another position and stops it, while empty fields with status A say
  // nothing new and leave it running. In our own sentences a latitude without a longitude also
  // stops publication, until a complete position arrives.
  const PublicationCase cases[] = {
      {"GP with a fix, then GN alone with a fix, moving: the default build stops at the first GN position",
       {{kGpRmc, kGpLatitude, kGpLatitude}, {kGpGga, kGpLatitude, kGpLatitude},
        {gn_1, kNothing, kGnLatitude}, {gsv, kNothing, kGnLatitude}, {gn_2, kNothing, kMovedLatitude},
        {gn_2_rmc, kNothing, kMovedLatitude}, {gn_3, kNothing, 481174000}}},
      {"a GN position, then a GL GGA with another: nothing until the next GN position",
       {{gn_1, kNothing, kGnLatitude},
        {sentence("GLGGA,120002.00,4807.0420,N,01131.0200,E,1,06,1.2,545.0,M,46.9,M,,"), kNothing, kNothing,
         true},
        {gsv, kNothing, kNothing}, {gn_3, kNothing, 481174000}}},
      {"GP and GA copies of one position each second, the GA one with fewer decimals: each GP one publishes",
       {{kGpRmc, kGpLatitude, kGpLatitude},
        {sentence("GARMC,120000.00,A,4807.038,N,01131.000,E,0.1,0.0,211226,,,A"), kGpLatitude, kGpLatitude, true},
        {kGpGga, kGpLatitude, kGpLatitude},
        {sentence("GAGGA,120000.00,4807.0380,N,01131.0000,E,1,05,1.1,545.4,M,46.9,M,,"), kGpLatitude,
         kGpLatitude, true},
        {kGpRmcMoved, kMovedLatitude, kMovedLatitude},
        {sentence("GARMC,120001.00,A,4807.0420,N,01131.0200,E,0.1,0.0,211226,,,A"), kMovedLatitude,
         kMovedLatitude, true}}},
      {"RMC A with a latitude alone: the new latitude is not published with the old longitude",
       {{kGpRmc, kGpLatitude, kGpLatitude},
        {sentence("GPRMC,120001.00,A,4900.0000,N,,,0.1,0.0,211226,,,A"), kNothing, kNothing},
        {gsv, kNothing, kNothing}, {sentence("GPRMC,120002.00,A,,,,,0.1,0.0,211226,,,A"), kNothing, kNothing},
        {kGpRmcMoved, kMovedLatitude, kMovedLatitude}}},
      {"a longitude alone in a GGA with a fix",
       {{kGpRmc, kGpLatitude, kGpLatitude},
        {sentence("GPGGA,120001.00,,,01131.0200,E,1,08,0.9,545.4,M,46.9,M,,"), kNothing, kNothing},
        {kGpGga, kGpLatitude, kGpLatitude}}},
      {"GGA with an empty quality and a placeholder position: nothing published, nothing of it stored",
       {{kGpRmc, kGpLatitude, kGpLatitude},
        {sentence("GPGGA,120001.00,0000.0000,N,00000.0000,E,,00,,,M,,M,,"), kNothing, kNothing, true},
        {gsv, kNothing, kNothing}, {kGpGga, kGpLatitude, kGpLatitude}}},
      {"a coordinate that is none, in a sentence of ours with status A",
       {{kGpRmc, kGpLatitude, kGpLatitude},
        {sentence("GPRMC,120001.00,A,8960.0000,N,00000.0000,E,0.1,0.0,211226,,,A"), kNothing, kNothing, true}}},
      {"another talker's placeholder, one axis alone, and the same position with another hemisphere",
       {{kGpRmc, kGpLatitude, kGpLatitude},
        {sentence("BDRMC,120000.00,A,8960.0000,N,00000.0000,E,0.1,0.0,211226,,,A"), kNothing, kNothing, true},
        {kGpRmc, kGpLatitude, kGpLatitude},
        {sentence("BDRMC,120000.00,A,4807.0380,N,,,0.1,0.0,211226,,,A"), kNothing, kNothing, true},
        {kGpRmc, kGpLatitude, kGpLatitude},
        {sentence("GQRMC,120000.00,A,4807.0380,S,01131.0000,E,0.1,0.0,211226,,,A"), kNothing, kNothing, true},
        {kGpRmc, kGpLatitude, kGpLatitude},
        {sentence("GQRMC,120000.00,A,,,,,0.1,0.0,211226,,,A"), kGpLatitude, kGpLatitude, true}}},
  };
  // Each case runs in a function of its own, so its trace ends with it and does not label the
  // failures of the next.
  for (const auto &c : cases) replay(c);
}

// A lost line end glued another talker's GGA, quality 0 and no checksum,
// to its RMC: no sentence of that talker can be read from it, and it
// changes nothing; as it arrives, with the RMC's checksum or without.
TEST(Talkers, AnotherTalkersGluedLineChangesNothing) {
  // Two talkers with two forms of the line each make four cases; the talker's letters serve as the
  // legend.
  std::vector<PublicationCase> cases;
  for (const char *talker : {"GL", "BD"}) {
    // Without checksum or line end, so the '$' of the next sentence follows the last comma
    // directly. Read on its own it would report a lost fix and end publication, which is what the
    // case would reveal.
    const std::string gga = std::string("$") + talker + "GGA,120001.00,,,,,0,00,99.9,,M,,M,,";
    const std::string rmc_body = std::string(talker) + "RMC,120001.00,A,4807.0380,N,01131.0000,E,0.1,0.0,211226,,,A";
    // In the second form the checksum covers only the RMC after the last '$', not the whole line.
    // A reader that starts at that '$' would find it fitting, so a good checksum alone must not
    // make the glued line count.
    for (const std::string &glued : {gga + "$" + rmc_body + "\r\n", gga + sentence(rmc_body)})
      cases.push_back({talker, {{kGpRmc, kGpLatitude, kGpLatitude}, {glued, kGpLatitude, kGpLatitude, true}}});
  }
  for (const auto &c : cases) replay(c);
}

// What parse says of each line, from a state that holds the GP position as
// current: its kind in a build without and with GN, the sentence type and
// the talker letters as sent.
TEST(Talkers, EachOutcomeSaysWhatTheLineWas) {
  using K = ParseKind;
  // Type and talker are expected for damaged, cut and refused lines too, as long as a GGA or RMC
  // name can be made out. For everything else the type is kNone and the talker is empty.
  struct Case {
    const char *legend;
    std::string line;
    K without_gn, with_gn;
    SentenceType type;
    const char *talker;
  };
  const SentenceType gga = SentenceType::kGga, rmc = SentenceType::kRmc, none = SentenceType::kNone;
  // The kind depends on the position already held as well as on the line: GA's copy of it is
  // merely another talker, while GL's different one is a new position. Refusal comes before the
  // fix is judged, so minutes of 60 are refused even with status V. In the GGA glued on after an
  // RMC, the RMC's status 'A' stands where a GGA has its latitude, hence a refused coordinate.
  const Case cases[] = {
      {"GGA with a fix and a position", kGpGga, K::kDecoded, K::kDecoded, gga, "GP"},
      {"RMC A with a position", kGpRmc, K::kDecoded, K::kDecoded, rmc, "GP"},
      {"RMC V", kGpRmcLost, K::kDecodedWithoutFix, K::kDecodedWithoutFix, rmc, "GP"},
      {"GGA quality 0", kGpGgaLost, K::kDecodedWithoutFix, K::kDecodedWithoutFix, gga, "GP"},
      {"RMC A with empty position fields", sentence("GPRMC,120001.00,A,,,,,,,211226,,,A"), K::kDecodedWithoutFix,
       K::kDecodedWithoutFix, rmc, "GP"},
      {"GGA with an empty quality", sentence("GPGGA,120001.00,4807.0380,N,01131.0000,E,,08,0.9,545.4,M,46.9,M,,"),
       K::kDecodedWithoutFix, K::kDecodedWithoutFix, gga, "GP"},
      {"a latitude alone", sentence("GPRMC,120001.00,A,4900.0000,N,,,,,211226,,,A"), K::kDecodedWithoutFix,
       K::kDecodedWithoutFix, rmc, "GP"},
      {"GN with another position", kGnRmc, K::kOtherTalkerNewPosition, K::kDecoded, rmc, "GN"},
      {"GN with it, its '$' doubled", "$" + kGnGga, K::kOtherTalkerNewPosition, K::kDecoded, gga, "GN"},
      {"GN's lost fix", sentence("GNRMC,120002.00,V,,,,,,,211226,,,N"), K::kOtherTalkerLostFix,
       K::kDecodedWithoutFix, rmc, "GN"},
      {"GA's copy of the position", sentence("GARMC,120000.00,A,4807.0380,N,01131.0000,E,0.1,0.0,211226,,,A"),
       K::kOtherTalker, K::kOtherTalker, rmc, "GA"},
      {"GA without a position", sentence("GAGGA,120000.00,,,,,1,05,1.1,545.4,M,46.9,M,,"), K::kOtherTalker,
       K::kOtherTalker, gga, "GA"},
      {"GL with another position", sentence("GLGGA,120000.00,4807.0400,N,01131.0000,E,1,05,1.1,545.4,M,46.9,M,,"),
       K::kOtherTalkerNewPosition, K::kOtherTalkerNewPosition, gga, "GL"},
      {"GL's one axis", sentence("GLRMC,120000.00,A,,,01131.0000,E,0.1,0.0,211226,,,A"),
       K::kOtherTalkerNewPosition, K::kOtherTalkerNewPosition, rmc, "GL"},
      {"BD's quality 0", sentence("BDGGA,120000.00,,,,,0,00,99.9,,M,,M,,"), K::kOtherTalkerLostFix,
       K::kOtherTalkerLostFix, gga, "BD"},
      {"another sentence type", sentence("GPGSV,1,1,00"), K::kNotGgaOrRmc, K::kNotGgaOrRmc, none, ""},
      {"no sentence at all", "\xFF\x01garbage\r\n", K::kNotGgaOrRmc, K::kNotGgaOrRmc, none, ""},
      {"a lower-case talker is none", sentence("gpRMC,120000.00,V,,,,,,,211226,,,N"), K::kNotGgaOrRmc,
       K::kNotGgaOrRmc, none, ""},
      {"checksum wrong", "$GPRMC,120000.00,A,4807.0380,N,01131.0000,E,0.1,0.0,211226,,,A*00\r\n",
       K::kDamagedChecksum, K::kDamagedChecksum, rmc, "GP"},
      {"checksum of one digit", "$GPGGA,120000.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*4\r\n",
       K::kDamagedChecksum, K::kDamagedChecksum, gga, "GP"},
      {"a '*' inside a field", "$GPGGA,120000.00,48*7.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,\r\n",
       K::kDamagedBytes, K::kDamagedBytes, gga, "GP"},
      {"a '*' in a field the walk skips", sentence("GPGGA,083015.50,,,,,,,,,*,,M,,"), K::kDamagedBytes,
       K::kDamagedBytes, gga, "GP"},
      {"a GSV glued before an RMC, each with its checksum",
       "$GPGSV,3,3,11,23,74,221,45,27,05,016,,30,29,136,36*45" + kGpRmc, K::kDamagedFraming,
       K::kDamagedFraming, rmc, "GP"},
      {"a GGA glued on after a whole RMC, walked as GGA from the RMC's fields",
       "$GPRMC,083015.50,A,,,,,,,010125,,$GPGGA", K::kRefusedCoordinate, K::kRefusedCoordinate, gga, "GP"},
      {"another talker's GGA glued to its RMC", "$GLGGA,120001.00,,,,,0,00,99.9,,M,,M,,$GLRMC,120001.00,A,,,,,,,211226,,,A",
       K::kDamagedFraming, K::kDamagedFraming, gga, "GL"},
      {"another talker's sentence after noise", "xx" + sentence("GLRMC,120002.00,V,,,,,,,211226,,,N"),
       K::kDamagedFraming, K::kDamagedFraming, rmc, "GL"},
      {"the line ends inside the longitude", "$GPGGA,094206.00,0000.1678,N,0000\r\n", K::kCut, K::kCut, gga, "GP"},
      {"a sound sentence short of the date", sentence("GPRMC,120000.00,A,4807.0380,N,01131.0000,E,0.1"), K::kCut,
       K::kCut, rmc, "GP"},
      {"a name and nothing else", "$GPGGA", K::kCut, K::kCut, gga, "GP"},
      {"another talker's sentence cut short", "$GLRMC,120002.00,V,,,\r\n", K::kCut, K::kCut, rmc, "GL"},
      {"status X", sentence("GPRMC,120000.00,X,4807.0380,N,01131.0000,E,0.1,0.0,211226,,,A"), K::kRefusedStatus,
       K::kRefusedStatus, rmc, "GP"},
      {"an empty status", sentence("GPRMC,120000.00,,4807.0380,N,01131.0000,E,0.1,0.0,211226,,,A"),
       K::kRefusedStatus, K::kRefusedStatus, rmc, "GP"},
      {"hemisphere 'n'", sentence("GPGGA,120000.00,4807.0380,n,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"),
       K::kRefusedHemisphere, K::kRefusedHemisphere, gga, "GP"},
      {"minutes of 60", sentence("GPRMC,120000.00,V,8960.000000,N,00000.000000,E,,,211226,,,N"),
       K::kRefusedCoordinate, K::kRefusedCoordinate, rmc, "GP"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(FixState{});
    // Gives the state a current GP position to compare with; from an empty state, a copy by
    // another talker could not be told from a new position.
    parse(kGpRmc.c_str());
    // If the starting position is not current, no result below means anything, so this ends the
    // whole test and not just the row.
    ASSERT_TRUE(position_to_publish());
    const ParseOutcome outcome = parse(c.line.c_str());
    EXPECT_EQ(outcome.kind, GPS_ACCEPT_GN ? c.with_gn : c.without_gn)
        << parse_kind_name(outcome.kind) << " for " << c.line;
    EXPECT_EQ(outcome.type, c.type) << c.line;
    // The talker is read as at most two letters, with no need for a NUL after them; strnlen stops
    // at the second letter, or at once when none was set, which gives the empty string the table
    // expects.
    EXPECT_EQ(std::string(outcome.talker, strnlen(outcome.talker, 2)), c.talker) << c.line;
    // Checked in both directions: the two decoded kinds must say stored, and every other kind must
    // not.
    EXPECT_EQ(outcome.stored(), outcome.kind == K::kDecoded || outcome.kind == K::kDecodedWithoutFix);
  }
}

// Reports name each kind, each in its own words.
TEST(Talkers, EveryKindHasItsOwnName) {
  std::vector<std::string> names;
  // Counts through the kinds by number, which relies on their values running from 0 without gaps
  // and on kRefusedCoordinate being the highest. A kind added after it is covered only if this
  // bound moves along.
  for (int k = 0; k <= static_cast<int>(ParseKind::kRefusedCoordinate); ++k) {
    const std::string name = parse_kind_name(static_cast<ParseKind>(k));
    EXPECT_FALSE(name.empty());
    // Looked up before the name is added to the list, or each name would find itself. A kind that
    // shares its name with an earlier one gives a count of 1 and fails.
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    names.push_back(name);
  }
}

}  // namespace
