#include "receiver_check.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "GPS.h"
#include "binary_frames.h"
#include "line_framing.h"
#include "line_holder.h"
#include "receiver_line.h"
#include "sky_view.h"

namespace {

constexpr int kDefaultSeconds = 10;
constexpr long kMostSeconds = 3600;

// Exit statuses of the check (the program's table of statuses).
constexpr int kWouldPublish = 0;
constexpr int kWouldNotPublish = 1;
constexpr int kLineHeld = 3;
constexpr int kFailed = 255;

// More than this share of damaged lines, in per cent, loses positions a
// user would notice: one a minute and more at a sentence a second.
constexpr double kDamagedShareLimit = 1.0;

// A receiver sends every second: this long at 9600 baud without one
// sound sentence, and the line is listened to at the other speeds.
constexpr double kFirstListenSeconds = 2.0;
// The speeds receivers are set to, 9600 aside, in the order tried.
struct OtherSpeed {
  speed_t code;
  long baud;
};
constexpr OtherSpeed kOtherSpeeds[] = {
    {B4800, 4800}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
};
constexpr int kOtherSpeedCount = sizeof kOtherSpeeds / sizeof kOtherSpeeds[0];
// At each speed a few seconds show a receiver's sentences, if any come.
constexpr double kLongestSpeedListen = 3.0;
// Sound sentences that tell the speed: two whose checksum fits do not come
// from noise.
constexpr unsigned long kSentencesThatTellSpeed = 2;

// A GSV's signal below this, in dB-Hz, is a receiver indoors or with a
// poor antenna: under an open sky they reach 35 to 50.
constexpr int kWeakSnr = 30;

// --- Ending: the time, a signal, the line --------------------------------

// The signals that end a process unless handled (SIGKILL and SIGSTOP
// aside): each ends the reading, with the line given back at once and the
// report still printed. The stop signals then end the check as its
// verdict says; the others end it as they would have.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kOtherFatalSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM,
                                  SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR};

volatile sig_atomic_t ending_signal = 0;

void end_reading(int sig) {
  restore_line();
  if (ending_signal == 0) ending_signal = sig;
}

bool is_stop_signal(int sig) {
  for (int stop : kStopSignals)
    if (sig == stop) return true;
  return false;
}

void catch_ending_signals() {
  struct sigaction action = {};
  action.sa_handler = end_reading;  // no SA_RESTART: a wait in progress ends
  sigfillset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
  for (int sig : kOtherFatalSignals) sigaction(sig, &action, nullptr);
}

double now_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Waits until the line has bytes, the time is up or a signal came; false
// for the last two.
bool wait_for_bytes(int fd, double until) {
  for (;;) {
    if (ending_signal != 0) return false;
    const double left = until - now_seconds();
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read tells what is wrong
  }
}

// --- What the line gave ---------------------------------------------------

// A GGA or RMC of one talker, and what the decoder made of its lines.
constexpr int kKindSlots = 16;  // more than parse has kinds
struct PositionSentences {
  char talker[2];
  SentenceType type;
  unsigned long by_kind[kKindSlots];
};
constexpr int kPositionSources = 16;

// Any other sentence, by its address.
constexpr int kAddressKinds = 32;  // more kinds than a receiver sends
struct AddressCount {
  char address[kLongestSentenceAddress + 1];
  unsigned long count;
};

// What the line gave at 9600 baud, and at the other speeds if it was
// listened to there.
struct Findings {
  // The stream's reading.
  unsigned long long bytes, line_ends;
  bool first_tail_skipped;     // the end of a sentence begun before the check: no line of its
  unsigned long lines_handed;  // lines the framing handed on, with their line end
  int read_error;              // errno of a read that failed, 0 when none did
  double seconds;              // read at 9600 baud
  BinaryFrames binary;
  // What each line was.
  PositionSentences position[kPositionSources];
  int position_kinds;
  AddressCount others[kAddressKinds];
  int other_kinds;
  unsigned long beyond_kinds;  // sentences of kinds beyond those counted
  unsigned long sound_sentences, damaged_lines, no_sentence_lines;
  char refused_line[kLineBufferSize];
  ParseOutcome refused;
  Sky sky;
  // Where the receiver was found when not at 9600.
  bool searched;
  struct SpeedHeard {
    double seconds;
    unsigned long long bytes;
    unsigned long sentences;
    BinaryFrames binary;
  } heard[kOtherSpeedCount];
  int speeds_tried;
  int found_speed;  // index in kOtherSpeeds, -1 when none
};

Findings found;

// Who holds the line or the one-instance lock, as /proc names them.
struct Holders {
  char text[512];  // "/dev/ttyS1: held by 812 (picocom)"
};

// Whoever had the line open before the check: the check takes the line
// back from them, as the service does, and names them in the report.
Holders earlier;

int kind_slot(ParseKind kind) {
  const int slot = static_cast<int>(kind);
  return slot < kKindSlots ? slot : kKindSlots - 1;
}

unsigned long count_of(const PositionSentences &p, ParseKind kind) { return p.by_kind[kind_slot(kind)]; }

PositionSentences *position_entry(const ParseOutcome &o) {
  for (int i = 0; i < found.position_kinds; ++i) {
    PositionSentences &p = found.position[i];
    if (p.talker[0] == o.talker[0] && p.talker[1] == o.talker[1] && p.type == o.type) return &p;
  }
  if (found.position_kinds == kPositionSources) return nullptr;
  PositionSentences &added = found.position[found.position_kinds++];
  added = {{o.talker[0], o.talker[1]}, o.type, {}};
  return &added;
}

void count_address(const char *address) {
  for (int i = 0; i < found.other_kinds; ++i) {
    if (std::strcmp(found.others[i].address, address) == 0) {
      ++found.others[i].count;
      return;
    }
  }
  if (found.other_kinds == kAddressKinds) {
    ++found.beyond_kinds;
    return;
  }
  AddressCount &added = found.others[found.other_kinds++];
  std::memcpy(added.address, address, sizeof added.address);
  added.count = 1;
}

bool is_damage(ParseKind kind) {
  return kind == ParseKind::kDamagedChecksum || kind == ParseKind::kDamagedBytes ||
         kind == ParseKind::kDamagedFraming || kind == ParseKind::kCut;
}

bool is_refusal(ParseKind kind) {
  return kind == ParseKind::kRefusedStatus || kind == ParseKind::kRefusedHemisphere ||
         kind == ParseKind::kRefusedCoordinate;
}

// One line the framing handed on, judged as the service judges it: by
// what the decoder made of it. The others are sentences it does not
// decode, told by their frame, and of those GSV and GSA show the sky.
void take_line(const char *line) {
  const ParseOutcome outcome = parse(line);
  take_sky_sentence(found.sky, line);
  ++found.lines_handed;
  if (outcome.kind != ParseKind::kNotGgaOrRmc) {
    PositionSentences *entry = position_entry(outcome);
    if (entry != nullptr) ++entry->by_kind[kind_slot(outcome.kind)];
    if (is_damage(outcome.kind)) {
      ++found.damaged_lines;
      return;
    }
    ++found.sound_sentences;
    if (is_refusal(outcome.kind) && found.refused_line[0] == '\0') {
      std::memcpy(found.refused_line, line, sizeof found.refused_line);
      found.refused = outcome;
    }
    return;
  }
  const SentenceFrame frame = read_sentence_frame(line);
  if (!frame.sentence) {
    ++found.no_sentence_lines;
    ++found.damaged_lines;
  } else if (!frame.sound) {
    ++found.damaged_lines;
  } else {
    ++found.sound_sentences;
    count_address(frame.address);
  }
}

// --- The stream over the line -----------------------------------------------

// Reads the line for the framing, as the service's stream does, but ends
// at the time asked whatever the line sends, notes every byte for the
// binary protocols and the counts, and leaves out the end of a sentence
// that the receiver began before the line was set up.
struct CheckStream {
  int fd;
  double until, end;  // the first listen, the whole time
  bool first_byte_seen, skipping_tail;
};
CheckStream stream;

ssize_t read_for_check(void *, char *buffer, size_t size) {
  for (;;) {
    if (!wait_for_bytes(stream.fd, stream.until)) {
      // At the end of the first listen, sentences keep the line at 9600.
      if (ending_signal != 0 || stream.until >= stream.end || found.sound_sentences == 0) return 0;
      stream.until = stream.end;
      continue;
    }
    ssize_t n = read(stream.fd, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // A terminal that hung up reads as the end of input; every write to
      // it fails with EIO, and so does the check.
      found.read_error = n < 0 ? errno : EIO;
      return 0;
    }
    found.bytes += static_cast<unsigned long long>(n);
    take_binary_bytes(found.binary, reinterpret_cast<const unsigned char *>(buffer), static_cast<size_t>(n));
    for (ssize_t i = 0; i < n; ++i) found.line_ends += buffer[i] == '\n';
    if (!stream.first_byte_seen) {
      stream.first_byte_seen = true;
      stream.skipping_tail = buffer[0] != '$';
    }
    if (stream.skipping_tail) {
      // Up to the first '$' or through the first line end, whichever
      // comes first: a stray byte of the line's start keeps the sentence
      // after it.
      const char *end = buffer;
      while (end != buffer + n && *end != '$' && *end != '\n') ++end;
      if (end == buffer + n) continue;
      if (*end == '\n') {
        found.first_tail_skipped = true;
        ++end;
      }
      stream.skipping_tail = false;
      const ssize_t rest = n - (end - buffer);
      std::memmove(buffer, end, static_cast<size_t>(rest));
      n = rest;
      if (n == 0) continue;
    }
    return n;
  }
}

FILE *open_check_stream(int fd, double start, double seconds) {
  const double first_listen = std::min(kFirstListenSeconds, seconds / 2);
  stream = {fd, start + first_listen, start + seconds, false, false};
  const cookie_io_functions_t functions = {read_for_check, nullptr, nullptr, nullptr};
  return fopencookie(nullptr, "r", functions);
}

void read_at_9600(FILE *in) {
  char line[kLineBufferSize];
  while (next_sentence(in, line)) {
    // A piece without its line end was cut by the end of the reading.
    const size_t length = std::strlen(line);
    if (length == 0 || line[length - 1] != '\n') continue;
    take_line(line);
  }
}

// --- The receiver's speed -------------------------------------------------

// The line as the service sets it, at another speed.
bool set_line_speed(int fd, speed_t speed) {
  struct termios settings;
  if (tcgetattr(fd, &settings) != 0) return false;
  settings.c_cflag = speed | CS8 | CLOCAL | CREAD;
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  return tcflush(fd, TCIFLUSH) == 0 && tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Listens at one speed until `until`: the sound sentences (by their frame:
// the decoder is not given lines read at a speed the service does not
// read at) and the binary frames.
void listen_at(int fd, double until, Findings::SpeedHeard &heard) {
  const double start = now_seconds();
  char line[kLineBufferSize];
  size_t length = 0;
  bool too_long = false;
  unsigned char bytes[256];
  while (heard.sentences < kSentencesThatTellSpeed && heard.binary.ubx + heard.binary.sirf == 0 &&
         wait_for_bytes(fd, until)) {
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      found.read_error = n < 0 ? errno : EIO;
      break;
    }
    heard.bytes += static_cast<unsigned long long>(n);
    take_binary_bytes(heard.binary, bytes, static_cast<size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      if (length < sizeof line - 1)
        line[length++] = static_cast<char>(bytes[i]);
      else
        too_long = true;
      if (bytes[i] != '\n') continue;
      line[length] = '\0';
      if (!too_long && std::memchr(line, '\0', length) == nullptr && read_sentence_frame(line).sound) ++heard.sentences;
      length = 0;
      too_long = false;
    }
  }
  heard.seconds = now_seconds() - start;
}

// Bytes but no sentences at 9600, or nothing: the receiver may be set to
// another speed. Each is listened to in turn, in the time left.
void search_speed(int fd, double end) {
  found.searched = true;
  for (int i = 0; i < kOtherSpeedCount && ending_signal == 0 && found.read_error == 0; ++i) {
    const double now = now_seconds();
    const double share = std::min((end - now) / (kOtherSpeedCount - i), kLongestSpeedListen);
    if (share <= 0 || !set_line_speed(fd, kOtherSpeeds[i].code)) break;
    Findings::SpeedHeard &heard = found.heard[i];
    listen_at(fd, now + share, heard);
    found.speeds_tried = i + 1;
    if (heard.sentences >= kSentencesThatTellSpeed || heard.binary.ubx + heard.binary.sirf > 0) {
      found.found_speed = i;
      return;
    }
  }
}

// --- The verdict ----------------------------------------------------------

// The findings, summed up for the verdict.
struct Tally {
  bool publishing;
  double damaged_share;                          // per cent of the lines received
  unsigned long lines;                           // received after the first line end, the tail of before left out
  unsigned long stored_gga, stored_rmc;          // of talkers this build decodes
  unsigned long other_gga, other_rmc;            // of talkers it passes over
  unsigned long damaged_position;                // GGA/RMC damaged on the line
  unsigned long refused_rmc, refused_gga;        // refused, for a reason other than a placeholder without a fix
  unsigned long heard_rmc, heard_gga;            // of talkers it decodes, stored or refused
  unsigned long moved_on;                        // another talker's position ended the one held
  char other_talkers[3 * kPositionSources + 1];  // "GN", "BD, GL"
  bool sky_heard;
  SkySummary sky;
};

Tally tally;

bool receiver_reports_a_fix() {
  return tally.sky.fix == GsaFix::k2D || tally.sky.fix == GsaFix::k3D || fix || fixquality > 0;
}

void add_talker(char *list, size_t size, const char *talker) {
  char name[3] = {talker[0], talker[1], '\0'};
  if (std::strstr(list, name) != nullptr) return;
  const size_t used = std::strlen(list);
  snprintf(list + used, size - used, "%s%s", used == 0 ? "" : ", ", name);
}

void sum_up() {
  tally = {};
  tally.publishing = position_to_publish();
  const unsigned long long lines = found.line_ends - (found.first_tail_skipped ? 1 : 0);
  tally.lines = static_cast<unsigned long>(lines);
  // Lines the framing dropped (over-long, a NUL, cut) are damage too.
  const unsigned long dropped = tally.lines > found.lines_handed ? tally.lines - found.lines_handed : 0;
  const unsigned long damaged = found.damaged_lines + dropped;
  found.damaged_lines = damaged;
  tally.damaged_share = tally.lines == 0 ? 0 : 100.0 * static_cast<double>(damaged) / static_cast<double>(tally.lines);
  for (int i = 0; i < found.position_kinds; ++i) {
    const PositionSentences &p = found.position[i];
    const bool gga = p.type == SentenceType::kGga;
    const unsigned long stored = count_of(p, ParseKind::kDecoded) + count_of(p, ParseKind::kDecodedWithoutFix);
    const unsigned long other = count_of(p, ParseKind::kOtherTalker) + count_of(p, ParseKind::kOtherTalkerNewPosition) +
                                count_of(p, ParseKind::kOtherTalkerLostFix);
    (gga ? tally.stored_gga : tally.stored_rmc) += stored;
    (gga ? tally.other_gga : tally.other_rmc) += other;
    tally.moved_on += count_of(p, ParseKind::kOtherTalkerNewPosition);
    if (other > 0) add_talker(tally.other_talkers, sizeof tally.other_talkers, p.talker);
    for (ParseKind k :
         {ParseKind::kDamagedChecksum, ParseKind::kDamagedBytes, ParseKind::kDamagedFraming, ParseKind::kCut})
      tally.damaged_position += count_of(p, k);
  }
  tally.sky_heard = found.sky.gsv_taken + found.sky.gsa_taken > 0;
  tally.sky = summarise_sky(found.sky);
  for (int i = 0; i < found.position_kinds; ++i) {
    const PositionSentences &p = found.position[i];
    // The placeholder position that receivers send without a fix is
    // refused as no coordinate, like a coordinate a receiver with a fix
    // sends in a form of its own: only the latter keeps the service from
    // publishing.
    unsigned long refused = count_of(p, ParseKind::kRefusedStatus) + count_of(p, ParseKind::kRefusedHemisphere);
    if (receiver_reports_a_fix()) refused += count_of(p, ParseKind::kRefusedCoordinate);
    (p.type == SentenceType::kGga ? tally.refused_gga : tally.refused_rmc) += refused;
    const unsigned long heard = count_of(p, ParseKind::kDecoded) + count_of(p, ParseKind::kDecodedWithoutFix) +
                                count_of(p, ParseKind::kRefusedStatus) + count_of(p, ParseKind::kRefusedHemisphere) +
                                count_of(p, ParseKind::kRefusedCoordinate);
    (p.type == SentenceType::kGga ? tally.heard_gga : tally.heard_rmc) += heard;
  }
}

bool damaged_past_limit() { return tally.damaged_share > kDamagedShareLimit; }

// Which satellite systems a talker's letters stand for.
const char *talker_system(const char *talker) {
  struct Talker {
    char letters[3];
    const char *system;
  };
  static const Talker kTalkers[] = {
      {"GP", "GPS"},     {"GN", "several systems combined"},
      {"GL", "GLONASS"}, {"GA", "Galileo"},
      {"BD", "BeiDou"},  {"GB", "BeiDou"},
      {"GQ", "QZSS"},    {"QZ", "QZSS"},
      {"GI", "NavIC"},
  };
  for (const Talker &t : kTalkers)
    if (t.letters[0] == talker[0] && t.letters[1] == talker[1]) return t.system;
  return "another system";
}

// What a person can set for a talker this build passes over.
const char *talker_advice() {
  const bool only_gn = std::strcmp(tally.other_talkers, "GN") == 0;
  if (!GPS_ACCEPT_GN && only_gn)
    return "install the package serial-web-gnss, which decodes GN; or set the receiver's talker to GP";
  if (!GPS_ACCEPT_GN) return "set the receiver's talker to GP (or to GN, and install the package serial-web-gnss)";
  return "set the receiver's talker to GP or GN, which this build decodes";
}

const char *refusal_reason(ParseKind kind) {
  switch (kind) {
    case ParseKind::kRefusedStatus:
      return "its status is neither A nor V";
    case ParseKind::kRefusedHemisphere:
      return "a hemisphere letter is none of N, S, E, W";
    default:
      return "a coordinate is not ddmm.mmmm (latitude) or dddmm.mmmm (longitude)";
  }
}

struct Verdict {
  char cause[320];
  char advice[320];
};

// One row a cause: the first whose test fits gives the verdict, its next
// step and the exit status.
struct Cause {
  bool (*fits)();
  void (*say)(Verdict &v);
  int status;
};

#define SAY(field, ...) snprintf(v.field, sizeof v.field, __VA_ARGS__)

const Cause kCauses[] = {
    {[] { return tally.publishing && damaged_past_limit(); },
     [](Verdict &v) {
       SAY(cause, "publishing, but the line loses data: %lu of %lu lines damaged (%.1f %%, more than %.0f %%)",
           found.damaged_lines, tally.lines, tally.damaged_share, kDamagedShareLimit);
       SAY(advice,
           "check the wiring and the ground between the receiver and the board, and the UART errors "
           "above; then start the service: systemctl start serial_web");
     },
     kWouldPublish},
    {[] { return tally.publishing; },
     [](Verdict &v) {
       SAY(cause, "publishing: the service would publish the position above");
       SAY(advice, "start the service: systemctl start serial_web");
     },
     kWouldPublish},
    {[] {
       unsigned long long elsewhere = 0;
       for (int i = 0; i < found.speeds_tried; ++i) elsewhere += found.heard[i].bytes;
       return found.bytes == 0 && elsewhere == 0;
     },
     [](Verdict &v) {
       SAY(cause, "nothing received, at 9600 baud%s", found.speeds_tried > 0 ? " nor at the other speeds tried" : "");
       SAY(advice,
           "check the wiring (the receiver's TX to the board's RX, and ground), the pins gpio0 and gpio1, "
           "and the receiver's power");
     },
     kWouldNotPublish},
    {[] { return found.found_speed >= 0; },
     [](Verdict &v) {
       const Findings::SpeedHeard &h = found.heard[found.found_speed];
       const char *what = h.binary.ubx > 0 ? "u-blox binary (UBX)" : h.binary.sirf > 0 ? "SiRF binary" : "NMEA";
       SAY(cause, "bytes but no sentences at 9600 baud: the receiver sends %s at %ld baud", what,
           kOtherSpeeds[found.found_speed].baud);
       SAY(advice,
           "the service reads at 9600 baud: set the receiver to 9600 baud 8N1%s and save the setting in "
           "the receiver",
           h.binary.ubx + h.binary.sirf > 0 ? ", with NMEA output on," : "");
     },
     kWouldNotPublish},
    {[] { return found.sound_sentences == 0 && found.binary.ubx > 0; },
     [](Verdict &v) {
       SAY(cause, "bytes but no sentences: the receiver speaks u-blox binary (%lu UBX frames, B5 62)",
           found.binary.ubx);
       SAY(advice,
           "turn the receiver's NMEA output on for this port (UBX-CFG-PRT, or u-center's "
           "Configuration View, Ports), and save the setting");
     },
     kWouldNotPublish},
    {[] { return found.sound_sentences == 0 && found.binary.sirf > 0; },
     [](Verdict &v) {
       SAY(cause, "bytes but no sentences: the receiver speaks SiRF binary (%lu frames, A0 A2)", found.binary.sirf);
       SAY(advice, "switch the receiver to NMEA (SiRF binary message 129, Switch to NMEA Protocol, at 9600 baud)");
     },
     kWouldNotPublish},
    {[] { return found.sound_sentences == 0; },
     [](Verdict &v) {
       SAY(cause, "bytes but no sentences, at 9600 baud%s",
           found.speeds_tried == kOtherSpeedCount ? " nor at 4800, 19200, 38400, 57600, 115200" : "");
       SAY(advice,
           "check that the receiver sends NMEA 0183 at 3.3 V logic levels (not RS-232) on the "
           "board's RX, with ground; a check of 10 seconds or more listens at each speed for over a second");
     },
     kWouldNotPublish},
    {[] {
       return tally.heard_gga + tally.heard_rmc + tally.other_gga + tally.other_rmc == 0 && tally.damaged_position > 0;
     },
     [](Verdict &v) {
       SAY(cause, "GGA and RMC come, but every one damaged (%lu)", tally.damaged_position);
       SAY(advice, "check the wiring and the ground between the receiver and the board, and the UART errors above");
     },
     kWouldNotPublish},
    {[] { return tally.heard_gga + tally.heard_rmc + tally.other_gga + tally.other_rmc == 0; },
     [](Verdict &v) {
       SAY(cause, "sentences, but no GGA or RMC");
       SAY(advice, "turn GGA and RMC on in the receiver's output");
     },
     kWouldNotPublish},
    {[] { return tally.heard_gga + tally.heard_rmc == 0 && tally.other_gga + tally.other_rmc > 0; },
     [](Verdict &v) {
       SAY(cause, "GGA and RMC come only from talker %s (%s), which this build passes over", tally.other_talkers,
           talker_system(tally.other_talkers));
       SAY(advice, "%s", talker_advice());
     },
     kWouldNotPublish},
    {[] {
       return tally.other_gga + tally.other_rmc > 0 &&
              ((tally.heard_rmc == 0 && tally.other_rmc > 0) || (tally.heard_gga == 0 && tally.other_gga > 0) ||
               tally.moved_on > 0);
     },
     [](Verdict &v) {
       const char *split = tally.heard_rmc == 0 && tally.other_rmc > 0   ? "RMC comes only from"
                           : tally.heard_gga == 0 && tally.other_gga > 0 ? "GGA comes only from"
                                                                         : "the position goes on in";
       SAY(cause, "mixed talkers: %s talker %s (%s), which this build passes over", split, tally.other_talkers,
           talker_system(tally.other_talkers));
       SAY(advice, "%s", talker_advice());
     },
     kWouldNotPublish},
    {[] {
       return (tally.stored_rmc == 0 && tally.refused_rmc > 0) || (tally.stored_gga == 0 && tally.refused_gga > 0);
     },
     [](Verdict &v) {
       const char *type = found.refused.type == SentenceType::kGga ? "GGA" : "RMC";
       SAY(cause, "%s refused: %s; such as %.*s", type, refusal_reason(found.refused.kind),
           static_cast<int>(std::strcspn(found.refused_line, "\r\n")), found.refused_line);
       SAY(advice, "set the receiver's output to standard NMEA 0183 (version 2.3 or later), or update its firmware");
     },
     kWouldNotPublish},
    {[] { return tally.heard_rmc == 0; },
     [](Verdict &v) {
       SAY(cause, "%s but no RMC, which is what sets the fix here",
           fixquality > 0 ? "a fix in GGA" : "GGA without a fix");
       SAY(advice, "turn RMC on in the receiver's output");
     },
     kWouldNotPublish},
    {[] { return !fix; },
     [](Verdict &v) {
       if (tally.sky_heard)
         SAY(cause, "no fix yet: %d satellites in view, %d used, best SNR %d dB-Hz", tally.sky.in_view, tally.sky.used,
             tally.sky.best_snr < 0 ? 0 : tally.sky.best_snr);
       else
         SAY(cause, "no fix yet (the receiver sends no GSV or GSA to tell its sky)");
       if (tally.sky_heard && (tally.sky.in_view == 0 || tally.sky.best_snr < kWeakSnr))
         SAY(advice, "move the antenna under the open sky, away from metal and walls, check its cable, and wait");
       else
         SAY(advice, "wait, with the antenna under the open sky: a cold start takes a few minutes");
     },
     kWouldNotPublish},
    {[] { return true; },
     [](Verdict &v) {
       SAY(cause, "a fix, but no position since the receiver's last report of a lost fix");
       SAY(advice, "run the check again for longer: the receiver's next position is published");
     },
     kWouldNotPublish},
};

#undef SAY

int give_verdict(const char *indent = "") {
  for (const Cause &c : kCauses) {
    if (!c.fits()) continue;
    Verdict v;
    c.say(v);
    printf("%sverdict: %s\nnext step: %s\n", indent, v.cause, v.advice);
    return c.status;
  }
  return kWouldNotPublish;
}

// --- The report -------------------------------------------------------------

// The UART driver's error counters, where it keeps them (an 8250, not a
// pseudo-terminal or a USB adapter without them).
bool uart_counters(int fd, struct serial_icounter_struct &counters) { return ioctl(fd, TIOCGICOUNT, &counters) == 0; }

// A pseudo-terminal has no UART at all, so nothing can be lost on its way;
// a real line whose driver keeps no counters may lose bytes unseen. The
// kernel's pseudo-terminal ends carry majors 136 to 143.
bool is_pseudo_terminal(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

void print_sentences() {
  // GGA and RMC as the decoder named them, the others by their frame.
  AddressCount all[kPositionSources + kAddressKinds];
  int n = 0;
  for (int i = 0; i < found.position_kinds; ++i) {
    const PositionSentences &p = found.position[i];
    unsigned long sound = 0;
    for (int k = 0; k < kKindSlots; ++k)
      if (!is_damage(static_cast<ParseKind>(k))) sound += p.by_kind[k];
    if (sound == 0 || p.talker[0] == '\0') continue;
    snprintf(all[n].address, sizeof all[n].address, "%c%c%s", p.talker[0], p.talker[1],
             p.type == SentenceType::kGga ? "GGA" : "RMC");
    all[n++].count = sound;
  }
  for (int i = 0; i < found.other_kinds; ++i) all[n++] = found.others[i];
  std::sort(all, all + n,
            [](const AddressCount &a, const AddressCount &b) { return std::strcmp(a.address, b.address) < 0; });
  fputs("sentences:", stdout);
  if (n == 0) fputs(" none", stdout);
  for (int i = 0; i < n; ++i) printf("%s %s %lu", i == 0 ? "" : ",", all[i].address, all[i].count);
  if (found.beyond_kinds > 0) printf(", %lu of other kinds", found.beyond_kinds);
  printf("; other lines %lu\n", found.no_sentence_lines);
}

// Per talker and type of GGA and RMC, what the decoder made of them.
void print_decoded() {
  printf("decoded by this build (%s):", GPS_ACCEPT_GN ? "GP and GN talkers" : "GP talker only");
  bool any = false;
  for (int i = 0; i < found.position_kinds; ++i) {
    const PositionSentences &p = found.position[i];
    printf("%s %c%c%s", any ? ";" : "", p.talker[0] == '\0' ? '?' : p.talker[0],
           p.talker[1] == '\0' ? '?' : p.talker[1], p.type == SentenceType::kGga ? "GGA" : "RMC");
    bool first = true;
    for (int k = 0; k < kKindSlots; ++k) {
      if (p.by_kind[k] == 0) continue;
      printf("%s %lu %s", first ? "" : ",", p.by_kind[k], parse_kind_name(static_cast<ParseKind>(k)));
      first = false;
    }
    any = true;
  }
  puts(any ? "" : " no GGA or RMC");
}

void print_sky() {
  if (!tally.sky_heard) {
    puts("sky: unknown (no GSV or GSA received)");
    return;
  }
  fputs("sky:", stdout);
  if (found.sky.gsv_taken > 0)
    printf(" %d in view,", tally.sky.in_view);
  else
    fputs(" in view unknown (no GSV),", stdout);
  if (found.sky.gsa_taken > 0)
    printf(" %d used,", tally.sky.used);
  else
    fputs(" used unknown (no GSA),", stdout);
  if (tally.sky.best_snr >= 0)
    printf(" best SNR %d dB-Hz,", tally.sky.best_snr);
  else
    fputs(" no signal,", stdout);
  printf(" GSA fix %s\n", gsa_fix_name(tally.sky.fix));
}

// The last position and time the decoder stored, as a monitor shows them.
void print_position() {
  if (latitude_fixed == 0 && longitude_fixed == 0) {
    fputs("position: none decoded", stdout);
  } else {
    printf("position: %.6f %c %.6f %c", std::abs(static_cast<double>(latitude_fixed)) * 1e-7, lat,
           std::abs(static_cast<double>(longitude_fixed)) * 1e-7, lon);
  }
  if (tally.stored_gga + tally.stored_rmc > 0) printf(", %02u:%02u:%02u UTC", hour, minute, seconds);
  if (day != 0) printf(" on 20%02u-%02u-%02u", year, month, day);
  putchar('\n');
}

void print_speeds() {
  if (!found.searched) return;
  fputs("other speeds:", stdout);
  if (found.speeds_tried == 0) fputs(" no time left to try them", stdout);
  for (int i = 0; i < found.speeds_tried; ++i) {
    const Findings::SpeedHeard &h = found.heard[i];
    printf("%s %ld baud %.1f s, %llu bytes, %lu sentences", i == 0 ? "" : ";", kOtherSpeeds[i].baud, h.seconds, h.bytes,
           h.sentences);
    if (h.binary.ubx > 0) printf(", %lu UBX frames", h.binary.ubx);
    if (h.binary.sirf > 0) printf(", %lu SiRF frames", h.binary.sirf);
  }
  putchar('\n');
}

int print_report(const char *device, int seconds_asked, bool counted, bool pseudo_terminal,
                 const struct serial_icounter_struct &before,
                 const struct serial_icounter_struct &after) {
  printf("read %s for %.1f s (of %d asked) at 9600 baud 8N1", device, found.seconds, seconds_asked);
  if (ending_signal != 0)
    printf(", ended by signal %d (%s)", static_cast<int>(ending_signal), strsignal(ending_signal));
  puts("; line given back, /tmp untouched");
  printf("received: %llu bytes, %llu lines\n", found.bytes, found.line_ends);
  printf("line quality: %lu of %lu lines damaged (%.1f %%; more than %.0f %% loses positions)\n", found.damaged_lines,
         tally.lines, tally.damaged_share, kDamagedShareLimit);
  if (counted)
    printf("UART errors: framing %d, parity %d, overrun %d, buffer overrun %d\n", after.frame - before.frame,
           after.parity - before.parity, after.overrun - before.overrun, after.buf_overrun - before.buf_overrun);
  else if (pseudo_terminal)
    puts("UART errors: none: the line is a pseudo-terminal, with no UART behind it");
  else
    puts("UART errors: not kept by this line's driver: framing, parity and overrun errors go unseen");
  if (earlier.text[0] != '\0') printf("taken back from: %s\n", earlier.text);
  if (found.binary.ubx + found.binary.sirf > 0)
    printf("binary frames: UBX %lu, SiRF %lu\n", found.binary.ubx, found.binary.sirf);
  print_speeds();
  print_sentences();
  print_decoded();
  printf("receiver: fix status %s, GGA quality ", tally.stored_rmc == 0 ? "unknown (no RMC decoded)"
                                                  : fix                 ? "A (valid)"
                                                                        : "V (no fix)");
  if (tally.stored_gga == 0)
    puts("unknown (no GGA decoded)");
  else
    printf("%d\n", fixquality);
  print_sky();
  print_position();
  if (tally.publishing)
    printf("the service would publish: %lf %lf\n", latitude_fixed * 1e-7, longitude_fixed * 1e-7);
  else
    puts("the service would publish: nothing");
  if (found.read_error != 0) {
    printf(
        "verdict: reading %s failed: %s\nnext step: check the receiver's cable or adapter, then run the check "
        "again\n",
        device, std::strerror(found.read_error));
    return kFailed;
  }
  return give_verdict();
}

// A report nobody got is no check: say so, as for --help.
int delivered(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    perror("stdout");
    return kFailed;
  }
  return status;
}

// After the report, a signal other than a stop ends the check as it would
// have ended it.
int end_as_signalled(int status) {
  const int sig = ending_signal;
  if (sig == 0 || is_stop_signal(sig)) return status;
  fflush(stdout);
  signal(sig, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
  return status;
}

// --- Start-up -----------------------------------------------------------------

// Whether every holder named is a serial_web: only then is the service's
// stop the next step.
bool only_serial_web(const char *text) {
  int names = 0, ours = 0;
  for (const char *p = text; (p = std::strchr(p, '(')) != nullptr; ++p) {
    ++names;
    ours += std::strncmp(p, "(serial_web)", 12) == 0;
  }
  return names > 0 && names == ours;
}

// The one-instance lock is another's: a running serial_web, or whoever
// /proc names.
int say_held(const char *device, const char *holders) {
  if (only_serial_web(holders)) {
    fprintf(stderr,
            "serial_web --check: a running serial_web holds %s; nothing was touched. "
            "Stop it first: systemctl stop serial_web\n",
            device);
    printf(
        "verdict: a running serial_web holds the line (%s); nothing was touched\n"
        "next step: stop it first: systemctl stop serial_web\n",
        holders);
  } else {
    fprintf(stderr, "serial_web --check: another program holds %s; nothing was touched\n", kInstanceLock);
    if (holders[0] != '\0') fprintf(stderr, "%s\n", holders);
    printf(
        "verdict: another program holds the one-instance lock (%s); nothing was touched\n"
        "next step: end that program, then run the check again\n",
        holders[0] != '\0' ? holders : kInstanceLock);
  }
  return delivered(kLineHeld);
}

// What the room's start-up failed at, should it end the program: the
// verdict still names it, after its error line.
const char *starting = nullptr;
const char *starting_device = nullptr;

void say_start_failure() {
  if (starting == nullptr) return;
  const int error = errno;
  const bool permission = error == EACCES || error == EPERM;
  printf("verdict: the board could not be set up: %s: %s\n", starting, std::strerror(error));
  if (permission)
    puts("next step: run the check as root: sudo serial_web --check");
  else if (std::strcmp(starting, "the pins") == 0)
    puts(
        "next step: check that the board's kernel has the pin-mode files of gpio0 and gpio1 "
        "(/sys/devices/virtual/misc/gpio/mode/)");
  else if (error == ENOENT)
    printf("next step: check that the board's kernel has the receiver's UART as %s (its device tree)\n",
           starting_device);
  else
    printf("next step: check that %s is the receiver's serial line\n", starting_device);
  fflush(stdout);
}

// The line as it stands before the check takes it: returns the exit status
// when the check cannot have it, -1 when it can.
int probe_line(const char *device) {
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int error = errno;
  describe_holders(device, earlier.text, sizeof earlier.text);
  if (fd >= 0) {
    close(fd);
    return -1;
  }
  errno = error;
  perror(device);
  if (error == EBUSY) {
    // Exclusive to another (TIOCEXCL), and the check may not lift it.
    if (earlier.text[0] != '\0') fprintf(stderr, "%s\n", earlier.text);
    printf(
        "verdict: another program keeps the line exclusive (%s)\n"
        "next step: end that program, or run the check as root, then run it again\n",
        earlier.text[0] != '\0' ? earlier.text : "its name is not shown in /proc");
    return delivered(kFailed);
  }
  starting = "the line";
  say_start_failure();
  starting = nullptr;
  return delivered(kFailed);
}

}  // namespace

int receiver_check_seconds(int argc, char **argv) {
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "--check") != 0) return 0;
  if (argc == 2) return kDefaultSeconds;
  const char *text = argv[2];
  if (*text < '1' || *text > '9') return 0;
  char *end;
  const long seconds = std::strtol(text, &end, 10);
  return *end == '\0' && seconds <= kMostSeconds ? static_cast<int>(seconds) : 0;
}

int check_receiver(const char *device, int seconds) {
  catch_ending_signals();
  starting_device = device;
  atexit(say_start_failure);
  starting = "the one-instance lock";
  const bool ours = take_instance_lock();
  starting = nullptr;
  if (!ours) {
    Holders holders;
    describe_holders(kInstanceLock, holders.text, sizeof holders.text);
    if (holders.text[0] == '\0') snprintf(holders.text, sizeof holders.text, "%s", kInstanceLock);
    return say_held(device, holders.text);
  }
  const int cannot = probe_line(device);
  if (cannot >= 0) return cannot;

  starting = "the pins";
  init_gpio();
  starting = "the line";
  const int fd = init_serial(device, B9600);
  starting = nullptr;
  const double start = now_seconds();
  FILE *in = open_check_stream(fd, start, seconds);
  if (in == nullptr) {
    const int error = errno;
    perror(device);
    restore_line();
    errno = error;
    starting = "the line's read stream";
    say_start_failure();
    starting = nullptr;
    return delivered(kFailed);
  }
  struct serial_icounter_struct before = {}, after = {};
  const bool have_counters = uart_counters(fd, before);

  found.found_speed = -1;
  read_at_9600(in);
  found.seconds = now_seconds() - start;
  // A binary protocol at 9600 is at the right speed already.
  const bool binary = found.binary.ubx + found.binary.sirf > 0;
  if (found.sound_sentences == 0 && !binary && ending_signal == 0 && found.read_error == 0)
    search_speed(fd, start + seconds);
  const bool counted = have_counters && uart_counters(fd, after);
  const bool pseudo_terminal = is_pseudo_terminal(fd);
  restore_line();
  fclose(in);
  close(fd);

  sum_up();
  const int status = delivered(print_report(device, seconds, counted, pseudo_terminal, before, after));
  if (found.read_error != 0) {
    errno = found.read_error;
    perror(device);
  }
  return end_as_signalled(status);
}
