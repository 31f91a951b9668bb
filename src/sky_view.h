// What a receiver tells of its sky in the sentences the service does not
// decode: the satellites in view and their signal strength (GSV), the ones
// used and the kind of fix (GSA), of any talker. For the bring-up report,
// which shows the sky as a monitor program would while a receiver has no
// fix yet. Also the frame that every NMEA sentence shares, so that the
// report can name the other sentences a receiver sends. Nothing here is
// allocated, and nothing past a line's NUL is read.
#pragma once

#include <cstdint>

// The longest address a sentence may have: "GPGSV" has five characters,
// proprietary ones ("PUBX", "PMTK001", "PGRME") up to eight.
constexpr int kLongestSentenceAddress = 8;

// A line's NMEA 0183 frame: '$', the address (capital letters and digits),
// ',' or '*', the fields, and "*hh", where hh (either case) is the XOR of
// the characters between the '$' and the '*'. A line that starts with more
// than one '$' is read from the last of them, as some firmware doubles it.
struct SentenceFrame {
  bool sentence;                              // '$' and an address of 2 to kLongestSentenceAddress characters
  bool sound;                                 // a sentence whose checksum fits, or that has none
  char address[kLongestSentenceAddress + 1];  // "" when no sentence
};
SentenceFrame read_sentence_frame(const char *line);

// The fix type a GSA reports.
enum class GsaFix : uint8_t { kUnknown, kNone, k2D, k3D };

// Several talkers (GP, GL, GA, BD, GN...) and, from NMEA 4.10, several
// signals of one talker each send their own cycle of GSV sentences.
constexpr int kSkySources = 16;

// The sky as the receiver's latest GSV and GSA sentences tell it.
struct Sky {
  struct Source {
    char talker[2];
    char signal;  // the GSV's signal id, '\0' before NMEA 4.10
    int in_view;
    int best_snr;  // of the cycle being received, -1 when none had one
  };
  Source sources[kSkySources];
  int source_count;
  // GSA: a receiver of several systems sends one a system, one after the
  // other; the satellites used are those of the latest such run.
  int used;
  GsaFix fix;
  bool last_was_gsa;
  unsigned long gsv_taken, gsa_taken;
};

// Takes any line the receiver sent: a sound GSV or GSA changes the sky,
// anything else only ends a run of GSA sentences. True when the line was a
// sound GSV or GSA.
bool take_sky_sentence(Sky &sky, const char *line);

// What the sky shows now.
struct SkySummary {
  int in_view;  // summed over the talkers, the largest of a talker's signals
  int used;
  int best_snr;  // dB-Hz, -1 when no satellite has a signal
  GsaFix fix;
};
SkySummary summarise_sky(const Sky &sky);

const char *gsa_fix_name(GsaFix fix);
