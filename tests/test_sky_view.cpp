// The sky as the bring-up report shows it: the frame of any sentence, and
// what GSV and GSA sentences of several talkers say.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sky_view.h"

namespace {

// "$" body "*hh" CR LF, hh the XOR of the body, upper case unless asked.
std::string sentence(const std::string &body, bool lower_case = false) {
  // The running value stays within one byte because every character goes in as an unsigned char. A
  // plain char may be signed, and a byte above 0x7F would then set high bits, so that the checksum
  // would no longer fit in two hex digits.
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  // Room for two hex digits and the terminating NUL; the XOR of bytes is at most 0xFF, so snprintf
  // has nothing to cut off.
  char checksum[3];
  snprintf(checksum, sizeof checksum, lower_case ? "%02x" : "%02X", sum);
  return "$" + body + "*" + checksum + "\r\n";
}

// The two flags are separate answers. A line can have a readable address and still be unsound, as
// with a wrong checksum: sentence is true, sound is false and the address is kept. Where sentence
// is false the table expects an empty address and sound false as well.
struct FrameCase {
  const char *legend;
  std::string line;
  bool sentence, sound;
  const char *address;
};

TEST(SentenceFrame, TableOfLines) {
  const std::string gsv = sentence("GPGSV,1,1,01,05,40,083,48");
  std::string wrong_sum = gsv;
  // The line ends in two digits, CR and LF, so size() - 3 is the last checksum digit. Putting '1'
  // in place of '0', and '0' in place of anything else, gives a digit that surely differs but is
  // still valid hex: the row tests a mismatch, not an unreadable checksum.
  wrong_sum[wrong_sum.size() - 3] = wrong_sum[wrong_sum.size() - 3] == '0' ? '1' : '0';
  // The rows fix the limits of an address: PUBX with four characters and PMTK0010 with eight are
  // read, PMTK00101 with nine and G with one are not. With several '$' in front, address and
  // checksum count from the last one. A missing checksum is accepted when the line ends in CR LF,
  // but a '*' must be followed by exactly two digits that fit.
  const FrameCase cases[] = {
      {"a GSV as a receiver sends it", gsv, true, true, "GPGSV"},
      {"a lower-case checksum", sentence("GPGSV,1,1,01,05,40,083,48", true), true, true, "GPGSV"},
      {"a checksum that does not fit", wrong_sum, true, false, "GPGSV"},
      {"a doubled '$', the checksum from the last", "$" + gsv, true, true, "GPGSV"},
      {"a tripled '$'", "$$" + sentence("GNVTG,,T,,M,0.1,N,0.2,K,A"), true, true, "GNVTG"},
      {"no checksum, CR LF", "$GPVTG,,T,,M,0.1,N,0.2,K\r\n", true, true, "GPVTG"},
      {"a proprietary address", sentence("PUBX,00,094107.00"), true, true, "PUBX"},
      {"the longest address", sentence("PMTK0010,1"), true, true, "PMTK0010"},
      {"an address too long", sentence("PMTK00101,1"), false, false, ""},
      {"an address of one letter", sentence("G,1"), false, false, ""},
      {"an address and no field", "$GPGSV\r\n", false, false, ""},
      {"lower-case letters", sentence("gpgsv,1,1,01"), false, false, ""},
      {"no '$'", "GPGSV,1,1,01*45\r\n", false, false, ""},
      {"two sentences glued after a lost line end", "$GPGSV,1,1,01" + sentence("GPGSA,A,3,04,,,,,,,,,,,,2.5,1.3,2.1"),
       true, false, "GPGSV"},
      {"a control byte inside",
       sentence("GPGSV,1,1,\x01"
                "01"),
       true, false, "GPGSV"},
      {"bytes after the checksum", gsv.substr(0, gsv.size() - 2) + "x\r\n", true, false, "GPGSV"},
      {"one checksum digit", "$GPGSV,1,1,01*4\r\n", true, false, "GPGSV"},
      {"the '*' and nothing after", "$GPGSV,1,1,01*", true, false, "GPGSV"},
  };
  // Expectations do not stop the loop, so one run shows every row that fails, each named by its
  // legend.
  for (const FrameCase &c : cases) {
    const SentenceFrame frame = read_sentence_frame(c.line.c_str());
    EXPECT_EQ(frame.sentence, c.sentence) << c.legend;
    EXPECT_EQ(frame.sound, c.sound) << c.legend;
    EXPECT_STREQ(frame.address, c.address) << c.legend;
  }
}

// Feeds the lines in the order given to one sky and returns its summary. The results of
// take_sky_sentence are added up, and the total goes to the caller who passes a pointer for it;
// with no pointer the count is dropped.
SkySummary sky_after(const std::vector<std::string> &lines, unsigned long *taken = nullptr) {
  // Each call starts from a zeroed sky, so no row of a table sees satellites left by the row
  // before.
  Sky sky = {};
  unsigned long n = 0;
  for (const std::string &line : lines) n += take_sky_sentence(sky, line.c_str());
  if (taken != nullptr) *taken = n;
  return summarise_sky(sky);
}

// One receiver's GPS cycle: 11 in view, the best at 46 dB-Hz.
const std::vector<std::string> kGpsCycle = {
    sentence("GPGSV,3,1,11,03,03,111,00,04,15,270,30,06,01,010,,13,06,292,46"),
    sentence("GPGSV,3,2,11,14,25,170,41,16,57,208,39,18,67,296,40,19,40,246,"),
    sentence("GPGSV,3,3,11,22,42,067,42,24,14,311,43,27,05,244,"),
};

// The expected summary is written as satellites in view, satellites used, best signal and fix
// type. A best signal of -1 means that no satellite had one, which keeps it apart from a real
// reading of 0.
struct SkyCase {
  const char *legend;
  std::vector<std::string> lines;
  SkySummary expected;
};

// Appends the parts one after another and keeps their order, which matters because later sentences
// can replace what earlier ones said.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(Sky, TableOfReceivers) {
  // Only the first of two messages, and it lists three satellites while its count field says 7.
  // The row that adds it to the GPS cycle expects 11 + 7 = 18 in view, so the count field is what
  // is added, and the better of 46 and 48 as best signal.
  const std::vector<std::string> glonass = {sentence("GLGSV,2,1,07,65,20,100,35,66,45,160,48,72,10,330,")};
  // Counts combine in different ways. Two signals of one talker with 3 and 2 satellites give the
  // larger count, 3, not 5. Two GSA in a row with 4 and 2 satellites give 6, but once an RMC has
  // come between, the next GSA starts a new run: its 3 satellites and 2D fix stand alone.
  const SkyCase cases[] = {
      {"nothing heard", {}, {0, 0, -1, GsaFix::kUnknown}},
      {"one cycle, no GSA", kGpsCycle, {11, 0, 46, GsaFix::kUnknown}},
      {"a cold start: in view, none tracked",
       {sentence("GPGSV,2,1,08,01,,,,02,,,,03,,,,04,,,"), sentence("GPGSV,2,2,08,05,,,,06,,,,07,,,,08,,,")},
       {8, 0, -1, GsaFix::kUnknown}},
      {"a later cycle's signals replace the earlier ones",
       joined({kGpsCycle, {sentence("GPGSV,1,1,02,03,03,111,20,04,15,270,25")}}),
       {2, 0, 25, GsaFix::kUnknown}},
      {"two talkers: their satellites add up", joined({kGpsCycle, glonass}), {18, 0, 48, GsaFix::kUnknown}},
      {"two signals of one talker see the same satellites",
       {sentence("GPGSV,1,1,03,03,03,111,20,04,15,270,25,06,01,010,30,1"),
        sentence("GPGSV,1,1,02,03,03,111,33,04,15,270,31,8")},
       {3, 0, 33, GsaFix::kUnknown}},
      {"a run of GSA, one a system, adds up",
       {sentence("GNGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1,1"), sentence("GNGSA,A,3,65,66,,,,,,,,,,,2.5,1.3,2.1,2")},
       {0, 6, -1, GsaFix::k3D}},
      {"the latest run of GSA counts",
       {sentence("GNGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1,1"), sentence("GNGSA,A,3,65,66,,,,,,,,,,,2.5,1.3,2.1,2"),
        sentence("GNRMC,094107.00,V,,,,,,,140326,,,N"), sentence("GNGSA,A,2,04,05,09,,,,,,,,,,2.5,1.3,2.1,1")},
       {0, 3, -1, GsaFix::k2D}},
      {"no fix yet", {sentence("GPGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9")}, {0, 0, -1, GsaFix::kNone}},
      {"a GSA without a fix type", {sentence("GPGSA,A,,,,,,,,,,,,,,,,")}, {0, 0, -1, GsaFix::kUnknown}},
      {"a doubled '$' and a lower-case checksum count",
       {"$" + sentence("GPGSV,1,1,04,03,03,111,20,04,15,270,25", true)},
       {4, 0, 25, GsaFix::kUnknown}},
  };
  for (const SkyCase &c : cases) {
    const SkySummary s = sky_after(c.lines);
    EXPECT_EQ(s.in_view, c.expected.in_view) << c.legend;
    EXPECT_EQ(s.used, c.expected.used) << c.legend;
    EXPECT_EQ(s.best_snr, c.expected.best_snr) << c.legend;
    EXPECT_EQ(s.fix, c.expected.fix) << c.legend;
  }
}

// A sentence that is damaged, or not what its layout says, leaves the sky
// as it was.
TEST(Sky, DamagedOrMalformedSentencesChangeNothing) {
  // The damaged GSV lines mostly claim 30 satellites and signals of 60 or more, well above the 11
  // and 46 of the good cycle, so even a part of one that got through would show in the summary.
  std::string wrong_sum = sentence("GPGSV,1,1,30,03,03,111,60");
  wrong_sum[wrong_sum.size() - 3] ^= 1;
  const std::string malformed[] = {
      wrong_sum,
      sentence("GPGSV,1,1,30,03,03,111,6A"),   // a letter in the SNR
      sentence("GPGSV,1,1,30,03,03,111,100"),  // an SNR of three digits
      sentence("GPGSV,1,2,30,03,03,111,60"),   // message 2 of 1
      sentence("GPGSV,0,0,30,03,03,111,60"),   // no message
      sentence("GPGSV,1,1,30,03,03,111,60,04,15,270,61,06,01,010,62,13,06,292,63,14,25,170,64"),  // five satellites
      sentence("GPGSV,1,1,30,03,03,111"),                              // a satellite cut short
      sentence("GPGSV,1,1,-3"),                                        // a sign
      sentence("GPGSV,1,1,30,03,03,111,60,G"),                         // a signal id that is none
      sentence("GPGSA,A,4,04,05,09,12,,,,,,,,,2.5,1.3,2.1"),           // fix type 4
      sentence("GPGSA,A,3,04,05,0912,,,,,,,,,2.5,1.3,2.1"),            // a satellite of four digits
      sentence("GPGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1,1,,,,,,,"),  // more fields than any GSA
      "$GPGSV,1,1,30,03,03,111,60\r\n" + std::string("\x01"),          // a control byte after the end
  };
  // Every bad line comes last, after three good GSV and a GSA with two satellites and a 3D fix. A
  // count of 4 shows that the fifth line was refused, and the other checks show that it left
  // nothing behind before it was refused.
  for (const std::string &line : malformed) {
    unsigned long taken;
    const SkySummary s =
        sky_after(joined({kGpsCycle, {sentence("GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1"), line}}), &taken);
    EXPECT_EQ(taken, 4u) << line;
    EXPECT_EQ(s.in_view, 11) << line;
    EXPECT_EQ(s.best_snr, 46) << line;
    EXPECT_EQ(s.used, 2) << line;
    EXPECT_EQ(s.fix, GsaFix::k3D) << line;
  }
}

// More talkers and signals than the sky keeps: the ones beyond are left
// out, and nothing is written past the table.
TEST(Sky, MoreSourcesThanKept) {
  std::vector<std::string> lines;
  // Every round makes a new talker, GA, GB and so on, with one satellite and a signal one higher
  // than the last. The second letter stays a capital as long as kSkySources is at most 22.
  for (int i = 0; i < kSkySources + 4; ++i) {
    char body[64];
    snprintf(body, sizeof body, "G%cGSV,1,1,01,03,03,111,%02d", 'A' + i, 10 + i);
    lines.push_back(sentence(body));
  }
  const SkySummary s = sky_after(lines);
  // The first kSkySources talkers are the ones kept, one satellite each. Any of the four beyond
  // them would raise both the count and the best signal, since the strongest signals come last.
  EXPECT_EQ(s.in_view, kSkySources);
  EXPECT_EQ(s.best_snr, 10 + kSkySources - 1);
}

}  // namespace
