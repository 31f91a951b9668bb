// Decoding tests: each table gives sentences, the fields that must change
// and, by omission, the fields that must keep their bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GPS.h"
#include "fix_state.h"
#include "sentence_text.h"

namespace {

using Names = std::vector<std::string>;

// The sentence in its own heap block of exactly its length plus the NUL, so
// AddressSanitizer catches any read past the line's end.
struct Line {
  // text.size() + 1 bytes also take the NUL that c_str() guarantees, so that NUL is the last byte
  // of the block and a read one past it leaves the allocation. A std::string's own buffer may have
  // spare capacity behind the NUL, where such a read would go unnoticed.
  explicit Line(const std::string &text) : bytes(new char[text.size() + 1]) {
    std::memcpy(bytes.get(), text.c_str(), text.size() + 1);
  }
  // Owns the copy and frees it with the Line. The characters are not const, so get() can be passed
  // where a char * is wanted.
  std::unique_ptr<char[]> bytes;
};

// The temporary Line lives until the end of the full expression, so the block is still there while
// parse() and stored() run and is freed before the bool is returned. False does not mean that
// nothing changed: a lost fix beside an unusable coordinate is written although stored() is false.
bool parse_line(const std::string &text) { return parse(Line(text).bytes.get()).stored(); }

// A state where every field holds something, so that any write shows.
FixState busy_state() {
  // Value initialisation zeroes whatever is not assigned below. That leaves position_current
  // false, so a sentence that makes the position current shows it as a change, while one that ends
  // it shows nothing from this state; tests about its loss must first build a current position.
  FixState s{};
  // The four time parts differ from one another and are not zero, so an empty time field, which
  // reads as midnight, shows up as four changes.
  s.hour = 1; s.minute = 2; s.seconds = 3; s.milliseconds = 4;
  s.day = 5; s.month = 6; s.year = 7;
  s.latitude = 1111.5f; s.longitude = 2222.5f;
  s.latitudeDegrees = -11.25f; s.longitudeDegrees = -22.25f;
  // The fixed forms carry no sign, even beside 'S' and 'W'; the hemisphere shows in the decimal
  // degrees and the letters.
  s.latitude_fixed = 111250000; s.longitude_fixed = 222250000;
  // A write of the same value cannot be seen by comparing states. The expected lists below
  // therefore leave out "lon" for sentences with 'W' and "fix" for an RMC with 'A'.
  s.lat = 'S'; s.lon = 'W'; s.fix = true;
  s.fixquality = 9; s.satellites = 10;
  s.HDOP = 11.5f; s.altitude = 12.5f; s.geoidheight = 13.5f; s.speed = 14.5f; s.angle = 15.5f;
  return s;
}

// parse() writes to global variables, so without a reset one test would inherit the position and
// fix of the one before it.
class Parser : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. Tests that loop over a table call restore() again for
  // each row, because this reset happens once per test and not once per row.
  void SetUp() override { restore(FixState{}); }
};

// The fix state as the process starts: taken from the real globals once
// every static initialiser of the program has run (main is running) and
// before any test has parsed a line, whatever order the tests then run in.
FixState state_at_start;

class CaptureAtStart : public ::testing::Environment {
 public:
  // Has to come before the first Parser::SetUp(), whose restore(FixState{}) would zero the globals
  // itself and let the start check pass whatever they held. GoogleTest sets up registered
  // environments before it runs the first test.
  void SetUp() override { state_at_start = capture(); }
};
::testing::Environment *const kCaptureAtStart = ::testing::AddGlobalTestEnvironment(new CaptureAtStart);

// Zero bytes, whatever a field's type: 0, 0.0 (not -0.0), NUL, false.
TEST(FixStateStart, EveryFieldStartsAtZero) {
  // Names are collected instead of failing at the first one, so a single run reports every field
  // that starts wrong.
  std::vector<std::string> not_zero;
// Compares bytes, since == would accept -0.0f as equal to 0. The stringised name goes into the
// failure list; group is not used here but has to be accepted because the field list passes three
// arguments per entry.
#define GPS_CHECK_ZERO(type, name, group)                          \
  {                                                                \
    const unsigned char zero[sizeof(type)] = {};                   \
    if (std::memcmp(&state_at_start.name, zero, sizeof zero) != 0) \
      not_zero.push_back(#name);                                   \
  }
  // Expands the check once for each entry of the field list, so a field added to that list is
  // covered without touching this test.
  GPS_FIX_STATE(GPS_CHECK_ZERO)
#undef GPS_CHECK_ZERO
  EXPECT_EQ(not_zero, Names{});
}

// The RMC comes first and the GGA one second later, so the final state mixes both: time and
// position from the GGA, and the date, speed, course and fix that only the RMC carries.
TEST_F(Parser, CanonicalSentencesDecodeEveryField) {
  EXPECT_TRUE(parse_line("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n"));
  EXPECT_TRUE(parse_line("$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n"));
  // 20 seconds, not 19: the later GGA has overwritten the time the RMC stored.
  EXPECT_EQ(hour, 12); EXPECT_EQ(minute, 35); EXPECT_EQ(seconds, 20); EXPECT_EQ(milliseconds, 0);
  EXPECT_EQ(day, 23); EXPECT_EQ(month, 3); EXPECT_EQ(year, 94);
  EXPECT_TRUE(fix);
  EXPECT_EQ(lat, 'N'); EXPECT_EQ(lon, 'E');
  EXPECT_EQ(fixquality, 1); EXPECT_EQ(satellites, 8);
  EXPECT_EQ(HDOP, 0.9f); EXPECT_EQ(altitude, 545.4f); EXPECT_EQ(geoidheight, 46.9f);
  // Still the RMC's figures, since a GGA has no speed or course and must leave them alone.
  EXPECT_EQ(speed, 22.4f); EXPECT_EQ(angle, 84.4f);
  // Three minute decimals, as many receivers send them, read at full value.
  EXPECT_EQ(latitude_fixed, 481173000);
  // 011 degrees give 110000000; 31.000 minutes are 31000000 millionths, and 31000000 / 6 =
  // 5166666.67 is truncated to 5166666. Rounding would end in 7.
  EXPECT_EQ(longitude_fixed, 115166666);
  EXPECT_TRUE(position_current);
}

struct TimeCase {
  const char *legend, *field;
  int hour, minute, seconds, milliseconds;
};

// The time field is read as one number hhmmss.sss, held as a float, then split into parts. The
// expected values are those of the float nearest to the text, so a change to double precision
// would break the first two rows.
TEST_F(Parser, TimeGoesThroughSinglePrecision) {
  // Between 2^16 and 2^17 a float step is 1/128, so .123 becomes 16/128 = .125. Between 2^17 and
  // 2^18 it is 1/64, so 235959.999 becomes 235960, whose last two digits are 60. For 1e12 the
  // whole number saturates at 4294967295: 429496 keeps its low 8 bits, 184, then come 72 and 95,
  // and a float that large has no fraction left.
  const TimeCase cases[] = {
      {"fraction .123 resolves to the float step: 125 ms", "123519.123", 12, 35, 19, 125},
      {"a thousandth before midnight rounds up to second 60", "235959.999", 23, 59, 60, 0},
      {"empty field reads as midnight", "", 0, 0, 0, 0},
      {"half second", "000001.5", 0, 0, 1, 500},
      {"no fraction", "081500", 8, 15, 0, 0},
      {"negative saturates to 0", "-1", 0, 0, 0, 0},
      {"NaN gives 0", "nan", 0, 0, 0, 0},
      {"2^32 or more saturates, then 8 bits are kept", "1e12", 184, 72, 95, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    // Starting from non-zero time parts lets the midnight of an empty field be told from a time
    // that was never written.
    restore(busy_state());
    const FixState before = capture();
    // The commas leave the remaining fields empty but present as far as the last one the walk
    // visits; with fewer the sentence would count as cut off and store nothing. No checksum is
    // given, so the line is decoded as it stands.
    EXPECT_TRUE(parse_line(std::string("$GPGGA,") + c.field + ",,,,,,,,,,,"));
    EXPECT_EQ(hour, c.hour); EXPECT_EQ(minute, c.minute); EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(milliseconds, c.milliseconds);
    // One-sided on purpose of scope: it lets no field outside the time change, while the
    // comparisons above pin the values of the four that may.
    for (const auto &name : changed_fields(before, capture()))
      EXPECT_TRUE(name == "hour" || name == "minute" || name == "seconds" || name == "milliseconds")
          << name;
  }
}

// latitude and longitude are the field's own degrees-and-minutes number as a float, such as
// 4807.038, and the Degrees members are decimal degrees, such as 48.117. The initialisers rely on
// this member order: both fixed values first, then the two floats of the latitude, then those of
// the longitude.
struct CoordinateCase {
  const char *legend, *latitude_field, *longitude_field;
  // The largest valid longitude, 180 degrees, is 1800000000 in this unit and fits below the
  // int32_t limit of 2147483647.
  int32_t latitude_fixed, longitude_fixed;
  float latitude, latitudeDegrees, longitude, longitudeDegrees;
};

TEST_F(Parser, CoordinatesInAllThreeForms) {
  // Fixed values worked out by hand: degrees times 1e7 plus the minutes
  // times 10^6, from the first six decimals, divided by 6 and truncated.
  // Float expectations are exact bits, from a separate single-precision
  // model of the same steps.
  const CoordinateCase cases[] = {
      {"four minute decimals", "4807.0380", "01131.0000", 481173000, 115166666, 0x1.2c709cp+12f,
       0x1.80f03cp+5f, 0x1.1acp+10f, 0x1.708888p+3f},
      {"another position", "3345.1234", "15110.5678", 337520566,
       1511761300, 0x1.a223f2p+11f, 0x1.0e0436p+5f, 0x1.d8348ap+13f, 0x1.2e5a2cp+7f},
      {"no decimals, no point", "4527", "16709", 454500000, 1671500000, 0x1.1afp+12f, 0x1.6b999ap+5f,
       0x1.0514p+14f, 0x1.4e4cccp+7f},
      {"no decimals after the point", "4527.", "16709.", 454500000, 1671500000, 0x1.1afp+12f,
       0x1.6b999ap+5f, 0x1.0514p+14f, 0x1.4e4cccp+7f},
      {"one decimal", "4527.4", "16709.1", 454566666, 1671516666, 0x1.1af666p+12f, 0x1.6ba74p+5f,
       0x1.051466p+14f, 0x1.4e4da6p+7f},
      {"two decimals", "4527.45", "16709.16", 454575000, 1671526666, 0x1.1af734p+12f, 0x1.6ba8f8p+5f,
       0x1.0514a4p+14f, 0x1.4e4e2ap+7f},
      {"three decimals: 45.457633 167.152750", "4527.458", "16709.165", 454576333, 1671527500,
       0x1.1af754p+12f, 0x1.6ba93cp+5f, 0x1.0514a8p+14f, 0x1.4e4e34p+7f},
      {"four decimals, the same place", "4527.4580", "16709.1650", 454576333, 1671527500,
       0x1.1af754p+12f, 0x1.6ba93cp+5f, 0x1.0514a8p+14f, 0x1.4e4e34p+7f},
      {"five decimals, u-blox: 7038120 / 6 = 1173020, 31123450 / 6 = 5187241.7", "4807.03812", "01131.12345",
       481173020, 115187241, 0x1.2c709cp+12f, 0x1.80f03cp+5f, 0x1.1ac7e6p+10f, 0x1.709962p+3f},
      {"six decimals: 27458019 / 6 = 4576336.5, 9165099 / 6 = 1527516.5", "4527.458019", "16709.165099",
       454576336, 1671527516, 0x1.1af754p+12f, 0x1.6ba93cp+5f, 0x1.0514aap+14f, 0x1.4e4e38p+7f},
      {"seven decimals: the seventh is ignored, not rounded", "4807.0381249", "01131.1234567", 481173020,
       115187242, 0x1.2c709cp+12f, 0x1.80f03cp+5f, 0x1.1ac7e6p+10f, 0x1.709962p+3f},
      {"eight decimals, RTK: the six-decimal place", "4527.45801999", "16709.16509999", 454576336,
       1671527516, 0x1.1af754p+12f, 0x1.6ba93cp+5f, 0x1.0514aap+14f, 0x1.4e4e38p+7f},
      {"zero degrees zero minutes", "0000.0000", "00000.0000", 0, 0, 0.0f, 0.0f, 0.0f, 0.0f},
      {"the poles and the antimeridian", "9000.0000", "18000.000000", 900000000, 1800000000,
       0x1.194p+13f, 0x1.68p+6f, 0x1.194p+14f, 0x1.68p+7f},
      {"a ten-thousandth of a minute short of 90 and 180: fixed 17 short, float rounds up",
       "8959.9999", "17959.9999", 899999983, 1799999983, 0x1.18p+13f, 0x1.68p+6f, 0x1.18ap+14f,
       0x1.68p+7f},
      {"a millionth of a minute short of 90 and 180: 59999999 / 6 = 9999999.8, fixed 1 short",
       "8959.999999", "17959.999999", 899999999, 1799999999, 0x1.18p+13f, 0x1.68p+6f, 0x1.18ap+14f,
       0x1.68p+7f},
      // Floats worked out by hand. 0.000006f, the float nearest 6e-6, is
      // 13194140 x 2^-41 (0x1.92a738p-18). Half and three quarters of a
      // degree: 5000000 and 7500000 units times it come to about 30.000001 and
      // 45.0000015, which added to 4500 and 1000 round back to 4530 and
      // 1045 (a float step there is 2^-11 and 2^-13); 30 / 60 and 45 / 60
      // are exact. One and two units of 1e-7: x is the constant itself, or
      // twice it, exactly; over 60 it is 219902.33 x 2^-41, to 24 bits
      // 14073749 x 2^-47 (0x1.ad7f2ap-24), and twice that.
      {"by hand: half and three quarters of a degree, every float exact", "4530.0000", "01045.0000", 455000000,
       107500000, 4530.0f, 45.5f, 1045.0f, 10.75f},
      {"by hand: one and two units of 1e-7, 6 / 6 and 12 / 6", "0000.000006", "00000.000012", 1, 2,
       0x1.92a738p-18f, 0x1.ad7f2ap-24f, 0x1.92a738p-17f, 0x1.ad7f2ap-23f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(FixState{});
    EXPECT_TRUE(parse_line(sentence(std::string("GPGGA,1,") + c.latitude_field + ",N," +
                                    c.longitude_field + ",E,1,05,1.0,10.0,M,1.0,M,,")));
    EXPECT_EQ(latitude_fixed, c.latitude_fixed);
    EXPECT_EQ(longitude_fixed, c.longitude_fixed);
    // Exact comparison, with no tolerance: the order of the single-precision steps decides the
    // last bit, and a reordered or widened calculation should show here.
    EXPECT_EQ(latitude, c.latitude);
    EXPECT_EQ(latitudeDegrees, c.latitudeDegrees);
    EXPECT_EQ(longitude, c.longitude);
    EXPECT_EQ(longitudeDegrees, c.longitudeDegrees);
    // EXPECT_EQ holds for -0.0f against 0.0f, so the row with zero degrees needs the sign bit
    // looked at by itself.
    EXPECT_FALSE(std::signbit(latitudeDegrees));
  }
}

// A field that is not a coordinate ends the walk, and the sentence stores
// nothing: a damaged line whose checksum still matches, or a faulty receiver.
TEST_F(Parser, InvalidCoordinatesStoreNothing) {
  // Each row spoils one of the two coordinates and keeps the other sound, which shows that one bad
  // coordinate is enough to drop the whole sentence, its good half included.
  struct Case {
    const char *legend, *latitude_field, *longitude_field;
  };
  // A latitude needs exactly four digits before the point and a longitude five, minutes stay below
  // 60, and the limits are 90 and 180 degrees with nothing beyond. Decimals past the sixth do not
  // reach the stored value, yet they still count against the limit: 9000.0000001 is refused.
  const Case cases[] = {
      {"a sign", "-0400.0000", "01131.0000"},
      {"a plus sign", "4807.0380", "+1131.0000"},
      {"a leading blank", " 4807.038", "01131.0000"},
      {"a blank inside", "4807 .038", "01131.0000"},
      {"a letter among the degrees", "48O7.0380", "01131.0000"},
      {"a letter among the decimals", "4807.03a", "01131.0000"},
      {"a second point", "4807.03.8", "01131.0000"},
      {"something else in place of the point", "4807x0380", "01131.0000"},
      {"too few digits", "480.0380", "01131.0000"},
      {"too few digits, no point", "4807", "0113"},
      {"only decimals", ".0380", "01131.0000"},
      {"a digit too many before the point", "48070.038", "01131.0000"},
      {"longitude with a latitude's digits", "4807.0380", "1131.0000"},
      {"minutes of 60", "4860.0000", "01131.0000"},
      {"minutes of 99", "4899.9999", "01131.0000"},
      {"longitude minutes of 60", "4807.0380", "00060.0"},
      {"more than 90 degrees", "9100.0000", "01131.0000"},
      {"90 degrees and a ten-thousandth of a minute", "9000.0001", "01131.0000"},
      {"90 degrees and a millionth of a minute", "9000.000001", "01131.0000"},
      {"90 degrees and a decimal past the sixth", "9000.0000001", "01131.0000"},
      {"more than 180 degrees", "4807.0380", "18100.0000"},
      {"180 degrees and a minute", "4807.0380", "18001.0000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    const std::string position = std::string(c.latitude_field) + ",N," + c.longitude_field + ",E";
    // Quality 1 and status 'A' matter here. With quality 0 or 'V' the loss of the fix would be
    // kept even beside a bad coordinate, and the empty list of changes below would no longer hold.
    for (const std::string &line :
         {sentence("GPGGA,123519," + position + ",1,08,0.9,545.4,M,46.9,M,,"),
          sentence("GPRMC,123519,A," + position + ",022.4,084.4,230394,003.1,W")}) {
      // Reset for each sentence as well as each row, so a write made by the GGA is not blamed on
      // the RMC.
      restore(busy_state());
      EXPECT_FALSE(parse_line(line)) << line;
      EXPECT_EQ(changed_fields(busy_state(), capture()), Names{}) << line;
    }
  }
}

// Without a fix many receivers (MTK ones after a restart or at fix loss)
// fill the position with a placeholder that is no coordinate, minutes of 60:
// the sentence's V or quality 0 still counts, and nothing else of it.
TEST_F(Parser, FixLossBesideAnInvalidCoordinate) {
  // changed lists the fields that may differ from busy_state(): at most the one that reports the
  // loss, so the time and date of these lines must not come through either.
  struct Case {
    const char *legend;
    std::string line;
    Names changed;
  };
  // The loss counts only if the rest of the line holds up: a matching checksum or none, all fields
  // the walk visits, valid hemisphere and status letters, no stray '*'. Quality 256 is judged by
  // its full value, which is not 0, although the 8 bits stored from it would be.
  const Case cases[] = {
      {"MTK placeholder GGA: quality 0 kept",
       sentence("GPGGA,101500.000,8960.000000,N,00000.000000,E,0,0,,,M,,M,,"), {"fixquality"}},
      {"MTK placeholder RMC: V kept",
       sentence("GPRMC,101500.000,V,8960.000000,N,00000.000000,E,0.00,0.00,211226,,,N"), {"fix"}},
      {"both coordinates no coordinate", sentence("GPRMC,101500,V,9999.9999,N,99999.9999,E,,,211226,,,N"),
       {"fix"}},
      {"the longitude alone, its hemisphere field empty",
       sentence("GPRMC,101500,V,4807.0380,N,18060.0,,,,211226,,,N"), {"fix"}},
      {"placeholder without a checksum", "$GPGGA,101500,8960.0000,N,00000.0000,E,0,00,99.9,,M,,M,,\r\n",
       {"fixquality"}},
      {"a doubled '$'", "$" + sentence("GPRMC,101500.000,V,8960.000000,N,00000.000000,E,,,211226,,,N"),
       {"fix"}},
      {"RMC A with a placeholder: no fix to go by",
       sentence("GPRMC,101500.000,A,8960.000000,N,00000.000000,E,0.00,0.00,211226,,,A"), {}},
      {"GGA with quality 1 and a placeholder", sentence("GPGGA,101500.000,8960.0000,N,00000.0000,E,1,05,1.0,,M,,M,,"),
       {}},
      {"GGA with quality 256, whose low 8 bits are 0",
       sentence("GPGGA,101500.000,8960.0000,N,00000.0000,E,256,05,1.0,,M,,M,,"), {}},
      {"checksum wrong", "$GPRMC,101500.000,V,8960.000000,N,00000.000000,E,,,211226,,,N*00\r\n", {}},
      {"cut before the date", "$GPRMC,101500.000,V,8960.000000,N,00000.000000,E,0.00\r\n", {}},
      {"an invalid hemisphere letter", sentence("GPRMC,101500.000,V,8960.000000,X,00000.000000,E,,,211226,,,N"),
       {}},
      {"an invalid status", sentence("GPRMC,101500.000,X,8960.000000,N,00000.000000,E,,,211226,,,N"), {}},
      {"a '*' inside the placeholder", sentence("GPRMC,101500.000,V,8960*000000,N,00000.000000,E,,,211226,,,N"),
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(busy_state());  // fix true, fixquality 9
    // False in every row, also where the loss is recorded: the result tells whether the sentence
    // was stored, not whether the state changed.
    EXPECT_FALSE(parse_line(c.line)) << c.line;
    // position_current never appears in these lists because busy_state() starts with it false; the
    // next test covers how it is cleared.
    EXPECT_EQ(changed_fields(busy_state(), capture()), c.changed) << c.line;
    // For "fix" the name is enough, since a bool that was true can only have become false. The
    // quality was 9 and could have become anything, so its new value is checked.
    if (c.changed == Names{"fixquality"}) {
      EXPECT_EQ(fixquality, 0);
    }
  }
}

// The publisher writes while fix and position_current hold: the placeholders
// stop it with the last real position kept, and an RMC A with a position
// starts it again.
TEST_F(Parser, FixLostThenBack) {
  // The GGA supplies the quality and the RMC the fix flag, so both sentences are needed to make
  // the starting state one whose loss touches all three fields checked below.
  parse_line(sentence("GPGGA,101458.000,4807.038120,N,01131.000000,E,1,08,0.9,545.4,M,46.9,M,,"));
  parse_line(sentence("GPRMC,101458.000,A,4807.038120,N,01131.000000,E,0.02,31.7,211226,,,A"));
  // Stops the test if the starting state is not reached, since the later checks would then say
  // nothing about a loss.
  ASSERT_TRUE(fix && position_current);
  const FixState with_fix = capture();
  parse_line(sentence("GPGGA,101459.000,8960.000000,N,00000.000000,E,0,0,,,M,,M,,"));
  parse_line(sentence("GPRMC,101459.000,V,8960.000000,N,00000.000000,E,0.00,0.00,211226,,,N"));
  EXPECT_FALSE(fix);
  EXPECT_EQ(fixquality, 0);
  // Time and date keep their 10:14:58 values too, as they are not listed. The extra parentheses
  // keep the macro from splitting the list at its commas, which braces do not prevent. Vectors
  // compare element by element, so the names must stand in the order changed_fields() yields.
  EXPECT_EQ(changed_fields(with_fix, capture()), (Names{"fix", "fixquality", "position_current"}));
  EXPECT_TRUE(parse_line(sentence("GPRMC,101530.000,A,4807.040000,N,01131.010000,E,0.02,31.7,211226,,,A")));
  // fixquality is still 0 at this point, because no GGA has followed the lost fix: an RMC 'A' with
  // both coordinates is enough by itself.
  EXPECT_TRUE(position_to_publish());
  EXPECT_EQ(latitude_fixed, 481173333);  // 7040000 / 6 = 1173333.3
  EXPECT_EQ(longitude_fixed, 115168333);  // 31010000 / 6 = 5168333.3
}

// The letters act on what is stored as well as on what the sentence brings, so each row names its
// own starting state.
TEST_F(Parser, HemisphereRule) {
  struct Case {
    const char *legend;
    FixState before;
    const char *line;
    bool result;
    Names changed;
    // The one value checked by number, because the sign is what the letter decides.
    float latitudeDegrees_after;
  };
  FixState south = busy_state();
  // Differs from busy_state()'s -11.25 and is exact in a float, so the expected 12.5 can only come
  // from negating this value. The letter here is already 'S', which is why "lat" is not among that
  // row's changes.
  south.latitudeDegrees = -12.5f;
  // An empty letter leaves lat as it was, so the second row ends with 'S' beside a positive
  // 48.117. The first row lists no time fields because its empty time reads as midnight, equal to
  // the zeros it starts from.
  const Case cases[] = {
      {"'S' negates the decimal degrees only", FixState{}, "$GPGGA,,4807.0380,S,01131.0000,W,1,,,,,,",
       true, {"latitude", "longitude", "latitudeDegrees", "longitudeDegrees", "latitude_fixed",
              "longitude_fixed", "lat", "lon", "fixquality", "position_current"}, -0x1.80f03cp+5f},
      {"present latitude, empty letter: previous letter kept, degrees positive", busy_state(),
       "$GPGGA,1,4807.0380,,,,1,,,,,,", true,
       {"hour", "minute", "seconds", "milliseconds", "latitude", "latitudeDegrees", "latitude_fixed",
        "fixquality"},
       0x1.80f03cp+5f},
      {"empty latitude with 'S' flips the value an earlier sentence left", south,
       "$GPGGA,1,,S,,,1,,,,,,", true,
       {"hour", "minute", "seconds", "milliseconds", "latitudeDegrees", "fixquality"}, 12.5f},
      {"lower case letter: the whole sentence is dropped", busy_state(),
       "$GPGGA,1,4807.0380,n,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,", false, {}, -11.25f},
      {"invalid longitude letter", busy_state(), "$GPRMC,1,A,,N,01131.0000,X,1.0,2.0,010101,,", false, {},
       -11.25f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(c.before);
    EXPECT_EQ(parse_line(c.line), c.result);
    EXPECT_EQ(changed_fields(c.before, capture()), c.changed);
    EXPECT_EQ(latitudeDegrees, c.latitudeDegrees_after);
  }
}

TEST_F(Parser, EachSentenceWritesOnlyItsOwnFields) {
  struct Case {
    const char *legend;
    std::string line;
    bool result;
    Names changed;
  };
  // The two sentences treat a missing fix differently: a GGA with quality 0 stores no position,
  // while an RMC with 'V' still stores the one it carries, only without making it current. Quality
  // 256 counts as a fix and is then stored as its low 8 bits, 0. An empty time field is the
  // exception to keeping old values: it writes midnight.
  const Case cases[] = {
      {"GGA leaves fix, date, speed and course",
       sentence("GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,"), true,
       {"hour", "minute", "seconds", "milliseconds", "latitude", "longitude", "latitudeDegrees",
        "longitudeDegrees", "latitude_fixed", "longitude_fixed", "lat", "fixquality", "satellites",
        "HDOP", "altitude", "geoidheight", "position_current"}},
      {"GGA with quality 0 carries no position, whatever its position fields hold",
       sentence("GPGGA,092750.000,5321.6802,N,00630.3372,W,0,8,1.03,61.7,M,55.2,M,,"), true,
       {"hour", "minute", "seconds", "milliseconds", "fixquality", "satellites", "HDOP", "altitude",
        "geoidheight"}},
      {"quality 00 reads 0 too", sentence("GPGGA,092750.000,0000.0000,N,00000.0000,E,00,,,,,,,,"), true,
       {"hour", "minute", "seconds", "milliseconds", "fixquality"}},
      {"quality 256 is not 0, though its low 8 bits are: the position is stored",
       sentence("GPGGA,092750.000,5321.6802,N,00630.3372,W,256,8,1.03,61.7,M,55.2,M,,"), true,
       {"hour", "minute", "seconds", "milliseconds", "latitude", "longitude", "latitudeDegrees",
        "longitudeDegrees", "latitude_fixed", "longitude_fixed", "lat", "fixquality", "satellites",
        "HDOP", "altitude", "geoidheight", "position_current"}},
      {"RMC 'V' clears fix and leaves the GGA quality figures",
       sentence("GPRMC,092751.000,V,5321.6802,N,00630.3371,W,0.06,31.66,280511,,,A"), true,
       {"hour", "minute", "seconds", "milliseconds", "day", "month", "year", "latitude", "longitude",
        "latitudeDegrees", "longitudeDegrees", "latitude_fixed", "longitude_fixed", "lat", "fix",
        "speed", "angle"}},
      {"empty fields keep their values", "$GPRMC,,A,,,,,,,,,,", true,
       {"hour", "minute", "seconds", "milliseconds"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(busy_state());
    EXPECT_EQ(parse_line(c.line), c.result);
    EXPECT_EQ(changed_fields(busy_state(), capture()), c.changed);
  }
}

// Only the capitals 'A' and 'V' are accepted. Any other status, an empty one included, drops the
// sentence before anything is written.
TEST_F(Parser, RmcStatus) {
  struct Case {
    const char *legend, *status;
    bool fix_before, result, fix_after;
  };
  const Case cases[] = {
      {"'A' sets fix", "A", false, true, true},
      {"'V' clears fix", "V", true, true, false},
      {"empty status: false, fix kept", "", true, false, true},
      {"other letter: false, fix kept", "a", false, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(FixState{});
    // Set after restore(), which would overwrite it. The dropped rows start from both true and
    // false, so neither forcing the flag on nor forcing it off would pass.
    fix = c.fix_before;
    EXPECT_EQ(parse_line(sentence(std::string("GPRMC,101112.50,") + c.status + ",,,,,,,,,")),
              c.result);
    EXPECT_EQ(fix, c.fix_after);
    EXPECT_EQ(hour, c.result ? 10 : 0);  // a dropped sentence keeps even its time out
    // 101112.5 is a multiple of the float step at that size, 1/128, so the half second comes out
    // as exactly 500 ms.
    EXPECT_EQ(milliseconds, c.result ? 500 : 0);
  }
}

// One text is read both as a float and as a whole number cut to 8 bits, and the two can disagree:
// "1e1" is 10 as a float, but the whole-number reading stops at the 'e' and gives 1.
TEST_F(Parser, NumericFieldsReadAsTheLibraryReadsThem) {
  struct Case {
    const char *field;
    float as_float;
    uint8_t as_8bit;
  };
  // The whole number is read first and cut afterwards: 300 - 256 = 44, and -1 keeps eight set
  // bits, 255. Saturating at 64 bits gives 2^63 - 1, whose low 8 bits are again 255.
  const Case cases[] = {
      {"08", 8.0f, 8},
      {"300", 300.0f, 44},                    // low 8 bits
      {"-1", -1.0f, 255},
      {"4294967553", 4294967553.0f, 1},       // 2^32 + 257: needs 64-bit reading, as on the host
      {"18446744073709551873", 0x1p64f, 255},  // beyond 64 bits: saturates
      {" 7", 7.0f, 7},
      {"+9.5", 9.5f, 9},
      {"0x10", 16.0f, 0},                     // hex for atof, 0 for atoi
      {"1e1", 10.0f, 1},
      {"12abc", 12.0f, 12},
      {"abc", 0.0f, 0},
      {"1.2.3", 1.2f, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    restore(FixState{});
    // The same text fills quality, satellites, HDOP, altitude and geoid height. The position
    // fields stay empty, so a quality that reads 0 makes no difference to whether the sentence is
    // stored.
    EXPECT_TRUE(parse_line(std::string("$GPGGA,,,,,,") + c.field + "," + c.field + "," + c.field + "," +
                           c.field + ",M," + c.field));
    EXPECT_EQ(fixquality, c.as_8bit);
    EXPECT_EQ(satellites, c.as_8bit);
    EXPECT_EQ(HDOP, c.as_float);
    EXPECT_EQ(altitude, c.as_float);
    EXPECT_EQ(geoidheight, c.as_float);
  }
  parse_line("$GPGGA,,,,,,,,-0,inf,M,-inf");
  // -0.0f equals 0.0f under ==, so only the sign bit shows that the minus of "-0" was kept.
  EXPECT_TRUE(std::signbit(HDOP));
  EXPECT_EQ(altitude, INFINITY);
  EXPECT_EQ(geoidheight, -INFINITY);
}

// The field is one number ddmmyy, split by 10000 and 100, with any fraction dropped and negatives
// raised to 0. In the last row 4294967295 / 10000 = 429496, whose low 8 bits are 184, and the
// digits left are 72 and 95.
TEST_F(Parser, Date) {
  struct Case {
    const char *field;
    int day, month, year;
  };
  const Case cases[] = {
      {"230394", 23, 3, 94},
      {"010100", 1, 1, 0},
      {"311299.9", 31, 12, 99},
      {"-1", 0, 0, 0},
      {"99999999999", 184, 72, 95},  // saturates at 2^32 - 1
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    restore(FixState{});
    // Status 'V' is used to show that the date is stored without a fix. The field is the last one
    // the RMC walk visits, so nothing has to follow it.
    EXPECT_TRUE(parse_line(std::string("$GPRMC,,V,,,,,,,") + c.field));
    EXPECT_EQ(day, c.day); EXPECT_EQ(month, c.month); EXPECT_EQ(year, c.year);
  }
}

// Covers how the sentence type is found and where the walk begins, two separate matters: the type
// name may stand anywhere in the line, while the fields are counted from the line's first comma.
TEST_F(Parser, Recognition) {
  // minute and seconds tell which text was read as the time; 2 and 3 are busy_state()'s own values
  // and mean the line was dropped.
  struct Case {
    const char *legend, *line;
    bool result;
    Names changed;
    int minute, seconds;
  };
  const Names time = {"hour", "minute", "seconds", "milliseconds"};
  // When both names occur, GGA wins. The checksum starts after the last of several leading '$':
  // counting from the first of two would take in one more '$', 0x24, and turn 22 into 22 ^ 24 =
  // 06, which is why the last row is refused.
  const Case cases[] = {
      {"other sentence type", "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n", false, {}, 2, 3},
      {"GGA layout of another talker", "$BDGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false,
       {}, 2, 3},
      {"RMC layout of another talker", "$GLRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,", false, {},
       2, 3},
      {"no comma at all", "$GPGGA", false, {}, 2, 3},
      {"a name cut short", "$GP", false, {}, 2, 3},
      {"nothing but '$' signs", "$$$", false, {}, 2, 3},
      {"empty line", "", false, {}, 2, 3},
      {"CR LF only", "\r\n", false, {}, 2, 3},
      // An RMC walk would have stopped at the empty status.
      {"both names: walked as GGA from the line's first ','", "$GPRMC,083000,,,,,,,,,,,$GPGGA", true, time, 30,
       0},
      {"the name after noise: walked as RMC (the date is written)", "noise$GPRMC,000102,A,,,,,,,", true,
       {"hour", "minute", "seconds", "milliseconds", "day", "month", "year"}, 1, 2},
      {"the walk starts after the line's first ',', wherever the name stands", "$X,123,,,,,,,,,$GPGGA,,", true,
       time, 1, 23},
      {"a doubled '$': read from the second, the checksum's",
       "$$GPRMC,000102,A,,,,,,,010125,,*22\r\n", true,
       {"hour", "minute", "seconds", "milliseconds", "day", "month", "year"}, 1, 2},
      {"three '$', a GGA", "$$$GPGGA,000102,,,,,,,,,,,*55\r\n", true, time, 1, 2},
      {"a doubled '$' with the checksum taken from the first", "$$GPRMC,000102,A,,,,,,,010125,,*06\r\n", false,
       {}, 2, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(busy_state());
    EXPECT_EQ(parse_line(c.line), c.result);
    EXPECT_EQ(changed_fields(busy_state(), capture()), c.changed);
    // The list of changes says only that the time was written. The values show that it was read
    // from the field after the first comma: "123" gives minute 1, second 23.
    EXPECT_EQ(minute, c.minute);
    EXPECT_EQ(seconds, c.seconds);
  }
}

// A '$' or '*' inside a sentence that starts with its name, where the walk
// passes over it: in a field it skips, or in the tail after its last field.
// A '$' may begin a glued sentence that changes what the line is; a '*'
// before the checksum's is damage.
TEST_F(Parser, DollarOrStarInsideASentence) {
  struct Case {
    const char *legend;
    std::string line;
    bool result;
    Names changed;
  };
  const Names time = {"hour", "minute", "seconds", "milliseconds"};
  // In the glued rows the type follows from the whole line, so a late "$GPGGA" turns an RMC into a
  // GGA, and the status 'A' then stands where a latitude belongs. A '$' that forms no such name is
  // passed over, but a '*' in a skipped field still drops the line, even with a matching checksum.
  const Case cases[] = {
      {"GGA glued after a whole RMC: walked as GGA, whose latitude is then 'A'",
       "$GPRMC,083015.50,A,,,,,,,010125,,$GPGGA", false, {}},
      {"GGA glued inside the RMC's status field: the same", "$GPRMC,083015.50,A$GPGGA,,,,,,,,", false, {}},
      {"another sentence glued after a whole RMC: still the RMC", "$GPRMC,083015.50,A,,,,,,,010125,,$GPGSV",
       true, {"hour", "minute", "seconds", "milliseconds", "day", "month", "year", "fix"}},
      {"RMC glued after a whole GGA: still the GGA", "$GPGGA,083015.50,,,,,,,,,,,$GPRMC,1,A,,,,,,,", true, time},
      {"'$' in a field a GGA skips, with the checksum over it",
       sentence("GPGGA,083015.50,,,,,,,,,M$,,M,,"), true, time},
      {"'*' in a field the walk skips", sentence("GPGGA,083015.50,,,,,,,,,*,,M,,"), false, {}},
      {"'*' in a field an RMC skips after a letter", sentence("GPRMC,083015.50,A*,,,,,,,010125,,"), false, {}},
      {"'*' right after the last field read, then more fields", sentence("GPGGA,083015.50,,,,,,,,,,7*,M,,"),
       false, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    // Starts from zeros, unlike most tables here, so that 'A' shows as a change of fix. No part of
    // 08:30:15.5 is zero, so all four time names must appear whenever a line is stored.
    restore(FixState{});
    EXPECT_EQ(parse_line(c.line), c.result) << c.line;
    EXPECT_EQ(changed_fields(FixState{}, capture()), c.changed) << c.line;
  }
}

TEST_F(Parser, ChecksumDecidesWhetherTheSentenceCounts) {
  // Ends before the '*', so each row can attach its own checksum and line end to the same text.
  const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
  const std::string rmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
  struct Case {
    const char *legend;
    std::string line;
    bool result;
  };
  // A checksum is exactly two hex digits, of either case, followed by the line end or the end of
  // the text. Without any '*' the line is accepted, but once a '*' is present a malformed checksum
  // drops it instead of being treated as absent.
  const Case cases[] = {
      {"good, with CR LF", gga + "*47\r\n", true},
      {"good, no line end", gga + "*47", true},
      {"good, LF only", gga + "*47\n", true},
      {"good, lower-case hex", rmc + "*6a\r\n", true},
      {"good, upper-case hex", rmc + "*6A\r\n", true},
      {"absent: decoded as it stands", gga + "\r\n", true},
      {"wrong value", gga + "*48\r\n", false},
      {"not hexadecimal", rmc + "*6G\r\n", false},
      {"one digit only", gga + "*4\r\n", false},
      {"three digits", gga + "*470\r\n", false},
      {"'*' inside the sentence", "$GPGGA,123519,48*7.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n",
       false},
      // The checksum is right for the text up to the last '*': only the rule
      // that a '*' anywhere else is damage rejects it.
      {"second '*' before the checksum", sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,*,"),
       false},
      {"bytes above 0x7F count as unsigned",
       sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\xE9\xB0"), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(busy_state());
    EXPECT_EQ(parse_line(c.line), c.result);
    // Only refused lines are compared with the starting state; what accepted lines store is
    // checked by the tests above.
    if (!c.result) {
      EXPECT_TRUE(changed_fields(busy_state(), capture()).empty()) << "time included";
    }
  }
}

TEST(ParseHex, DigitsOfEitherCase) {
  // A character that is no hex digit gives 0, just as '0' does, so the return value cannot be used
  // to tell whether the character was valid.
  const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10},
                                        {'f', 15}, {'G', 0}, {'g', 0}, {'\0', 0}, {'\xB0', 0}};
  // int(c) prints the character's code, since '\0' or '\xB0' would be unreadable in a failure
  // message.
  for (const auto &[c, value] : cases) EXPECT_EQ(parseHex(c), value) << int(c);
}

// Every prefix of a sound sentence, each in a block of exactly its length,
// as it arrives when the line loses the tail, with or without the CR LF
// that may still follow: nothing is read past the NUL, and a prefix changes
// the fix state only when it holds every field the walk visits and no cut
// checksum, so a torn sentence never leaves half a position behind.
TEST_F(Parser, EveryTruncationIsWholeOrNothing) {
  struct Case {
    std::string line;
    // Written with its commas so that find() cannot match the same digits inside another field.
    std::string last_field;  // the prefix must reach this field's start
  };
  const Case cases[] = {
      {sentence("GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"), ",46.9,"},
      {sentence("GPRMC,123519.00,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W"), ",230394,"},
  };
  for (const auto &c : cases) {
    // If the whole sentence did not parse, the expectations for its prefixes would mean nothing,
    // so the test stops here.
    ASSERT_TRUE(parse_line(c.line)) << c.line;
    // The + 1 steps over the leading comma. A prefix that ends right there holds the last field as
    // empty, and that is enough for the sentence to count.
    const size_t last_start = c.line.find(c.last_field) + 1;
    const size_t star = c.line.find('*');
    // Runs from the empty line up to and including the complete sentence.
    for (size_t len = 0; len <= c.line.size(); ++len) {
      for (const char *tail : {"", "\r\n"}) {
        const std::string line = c.line.substr(0, len) + tail;
        SCOPED_TRACE(line);
        restore(busy_state());
        // True for "*" alone and for "*" with one digit. A cut exactly before the '*' leaves a
        // line without a checksum, which is accepted, and from star + 3 on both digits are there.
        const bool cut_checksum = len > star && len < star + 3;
        const bool whole = len >= last_start && !cut_checksum;
        EXPECT_EQ(parse_line(line), whole);
        // Only the position is compared, because the last field may itself be cut and still count:
        // 46.9 shortened to "4" is read as 4.
        if (whole) {
          EXPECT_EQ(latitude_fixed, 481173000);
          EXPECT_EQ(longitude_fixed, 115166666);
        } else {
          // These prefixes carry quality 1 or 'A' where they reach that far, so no report of a
          // lost fix is due either and the state must stay untouched.
          EXPECT_EQ(changed_fields(busy_state(), capture()), Names{});
        }
      }
    }
  }
}

// The position is current from a sentence with a fix that gives a latitude
// and a longitude together, until any talker's sound report of a lost fix
// (other positions that end it: test_talkers.cpp).
TEST_F(Parser, PositionCurrentFromAFixUntilAnyReportOfItsLoss) {
  // Both give a fix and both coordinates, so either one makes the position current; the rows
  // combine them with losses in different orders.
  const std::string gga = sentence("GPGGA,1,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  const std::string rmc = sentence("GPRMC,1,A,4807.038,N,01131.000,E,,,010125,,");
  struct Case {
    const char *legend;
    std::vector<std::string> lines;
    bool current;
  };
  // The rule is lopsided: only GP sentences can make the position current, but a sound loss from
  // another talker ends it. Two halves from separate sentences do not add up to a position, and
  // after a loss an 'A' without coordinates does not bring the old one back.
  const Case cases[] = {
      {"nothing decoded yet", {}, false},
      {"RMC 'A' with empty position fields", {sentence("GPRMC,1,A,,,,,,,010125,,")}, false},
      {"a latitude alone", {sentence("GPGGA,1,4807.038,N,,,1,08,0.9,545.4,M,46.9,M,,")}, false},
      {"a longitude alone, then a latitude alone",
       {sentence("GPGGA,1,,,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
        sentence("GPGGA,2,4807.038,N,,,1,08,0.9,545.4,M,46.9,M,,")}, false},
      {"a placeholder GGA without a fix", {sentence("GPGGA,1,0000.000,N,00000.000,E,0,00,99.9,,M,,M,,")},
       false},
      {"a GGA whose quality field is empty", {sentence("GPGGA,1,4807.038,N,01131.000,E,,08,0.9,545.4,M,46.9,M,,")},
       false},
      {"a torn RMC", {"$GPRMC,1,A,4807.038,N,01131.0\r\n"}, false},
      {"GGA with both", {gga}, true},
      {"RMC 'A' with both", {rmc}, true},
      {"RMC 'V' with both", {sentence("GPRMC,1,V,4807.038,N,01131.000,E,,,010125,,")}, false},
      {"a fix, then V", {gga, sentence("GPRMC,2,V,,,,,,,010125,,")}, false},
      {"a fix, then GGA quality 0", {rmc, sentence("GPGGA,2,,,,,0,00,99.9,,M,,M,,")}, false},
      {"a fix, then a V beside the MTK placeholder",
       {gga, sentence("GPRMC,2,V,8960.000000,N,00000.000000,E,,,010125,,")}, false},
      {"V, then 'A' with empty position fields",
       {rmc, sentence("GPRMC,2,V,,,,,,,010125,,"), sentence("GPRMC,3,A,,,,,,,010125,,")}, false},
      {"V, then 'A' with a placeholder",
       {rmc, sentence("GPRMC,2,V,,,,,,,010125,,"), sentence("GPRMC,3,A,8960.0000,N,00000.0000,E,,,010125,,")},
       false},
      {"V, then a GGA with a fix and both", {rmc, sentence("GPRMC,2,V,,,,,,,010125,,"), gga}, true},
      {"V, then 'A' with both", {gga, sentence("GPRMC,2,V,,,,,,,010125,,"), rmc}, true},
      {"GLONASS's V", {rmc, sentence("GLRMC,2,V,,,,,,,010125,,")}, false},
      {"BeiDou's quality 0 with the placeholder",
       {rmc, sentence("BDGGA,2,8960.0000,N,00000.0000,E,0,00,99.9,,M,,M,,")}, false},
      {"Galileo's V read from the last of two '$'", {rmc, "$" + sentence("GARMC,2,V,,,,,,,010125,,")}, false},
      {"another talker's fix and position are not ours",
       {sentence("GLRMC,1,A,4807.038,N,01131.000,E,,,010125,,"),
        sentence("GLGGA,1,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")}, false},
      {"a V whose checksum fails", {rmc, "$GLRMC,2,V,,,,,,,010125,,*00\r\n"}, true},
      {"a V cut before its date", {rmc, "$GLRMC,2,V,,,,,\r\n"}, true},
      {"a V with an invalid letter", {rmc, sentence("GLRMC,2,V,,n,,,,,010125,,")}, true},
      {"an invalid status", {rmc, sentence("GLRMC,2,X,,,,,,,010125,,")}, true},
      {"a lower-case talker is none", {rmc, sentence("glRMC,2,V,,,,,,,010125,,")}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.legend);
    restore(FixState{});
    // Results are ignored because several rows contain lines that are meant to be dropped; what
    // counts is the state after the last line.
    for (const auto &line : c.lines) parse_line(line);
    EXPECT_EQ(position_current, c.current);
  }
}

// State carries over: a fix, its loss and its return, as a receiver sends them.
TEST_F(Parser, SequenceCarriesStateAcrossSentences) {
  // The GGA supplies a position while the RMC status is still 'V', and the last RMC brings the fix
  // back without one, so the final state holds pieces from different sentences.
  const std::string sequence[] = {
      sentence("GPRMC,000001.00,V,,,,,,,010125,,,N"),
      sentence("GPGGA,000002.00,0010.0000,S,00020.0000,W,1,05,1.5,12.0,M,-3.0,M,,"),
      "$GPRMC,000003.00,A,,,,,0.0,0.0,010125,,,A*",  // damaged checksum: ignored
      "$GPRMC,000004.00,A,,,,,0.5,90.0,010125,,,A\r\n",
  };
  for (const auto &line : sequence) parse_line(line);
  EXPECT_TRUE(fix);
  EXPECT_EQ(seconds, 4);
  // 0010.0000 is 10 minutes: 10000000 / 6 = 1666666.7, truncated. The value is positive although
  // the letter is 'S'.
  EXPECT_EQ(latitude_fixed, 1666666);
  EXPECT_EQ(longitude_fixed, 3333333);
  // Still negative after the RMC that follows, whose letter fields are empty. Had they held 'S'
  // and 'W' beside empty coordinates, the stored degrees would have been negated again.
  EXPECT_LT(latitudeDegrees, 0.0f);
  EXPECT_LT(longitudeDegrees, 0.0f);
  // Left by the GGA, as an RMC has no geoid height. The speed and course below come from the last
  // RMC.
  EXPECT_EQ(geoidheight, -3.0f);
  EXPECT_EQ(speed, 0.5f);
  EXPECT_EQ(angle, 90.0f);
}

}  // namespace
