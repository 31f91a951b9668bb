#include "sky_view.h"

#include <cstring>

namespace {

bool is_address_character(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool ends_sentence(char c) { return c == '*' || c == '\r' || c == '\n' || c == '\0'; }

bool ends_field(char c) { return c == ',' || ends_sentence(c); }

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return 16;  // no digit
}

bool only_line_end(const char *p) {
  for (; *p != '\0'; ++p)
    if (*p != '\r' && *p != '\n') return false;
  return true;
}

// The text between '$' and '*' is printable: a control or binary byte, or
// a second '$' (two sentences glued after a lost line end), is damage.
bool printable_body(const char *from, const char *to) {
  for (const char *p = from; p != to; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < ' ' || c > '~' || c == '$') return false;
  }
  return true;
}

// The fields of a sentence after its address, read in place.
constexpr int kMostFields = 24;  // a GSA has 18, a GSV at most 4 + 4 * 4 + 1
struct Fields {
  const char *start[kMostFields];
  int count;
};

// "$GPGSV,3,1,11,03,03,111,00,..." -> "3", "1", "11", "03", ...; false when
// the sentence has more fields than any GSV or GSA.
bool split_fields(const char *after_address, Fields &fields) {
  fields.count = 0;
  const char *p = after_address;
  while (*p == ',') {
    if (fields.count == kMostFields) return false;
    fields.start[fields.count++] = ++p;
    while (!ends_field(*p)) ++p;
  }
  return true;
}

bool field_empty(const char *field) { return ends_field(*field); }

// A field of up to `most_digits` digits and nothing else: its value, or
// -1 when it is empty. False for anything else (a sign, a point, a letter).
bool small_number(const char *field, int most_digits, int &value) {
  value = -1;
  if (field_empty(field)) return true;
  int v = 0, digits = 0;
  for (; !ends_field(*field); ++field, ++digits) {
    if (*field < '0' || *field > '9' || digits == most_digits) return false;
    v = v * 10 + (*field - '0');
  }
  value = v;
  return true;
}

// The field layout of GSV (NMEA 0183): messages in the cycle, this one's
// number, satellites in view, then per satellite its number, elevation,
// azimuth and SNR (empty while it is not tracked); from 4.10 a signal id
// closes the sentence.
constexpr int kGsvHeaderFields = 3;
constexpr int kGsvSatelliteFields = 4;
constexpr int kGsvMostSatellites = 4;
constexpr int kMostSnr = 99;  // dB-Hz, two digits

struct GsvMessage {
  int number, in_view, best_snr;
  char signal;
};

// $GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74
bool read_gsv(const Fields &f, GsvMessage &m) {
  if (f.count < kGsvHeaderFields) return false;
  const int satellite_fields = f.count - kGsvHeaderFields;
  const int satellites = satellite_fields / kGsvSatelliteFields;
  const int rest = satellite_fields % kGsvSatelliteFields;
  if (satellites > kGsvMostSatellites || rest > 1) return false;
  int total;
  if (!small_number(f.start[0], 2, total) || !small_number(f.start[1], 2, m.number) ||
      !small_number(f.start[2], 3, m.in_view))
    return false;
  if (total < 1 || m.number < 1 || m.number > total || m.in_view < 0) return false;
  m.best_snr = -1;
  for (int s = 0; s < satellites; ++s) {
    const char *const *sat = f.start + kGsvHeaderFields + s * kGsvSatelliteFields;
    int prn, elevation, azimuth, snr;
    if (!small_number(sat[0], 3, prn) || !small_number(sat[1], 2, elevation) || !small_number(sat[2], 3, azimuth) ||
        !small_number(sat[3], 2, snr) || snr > kMostSnr)
      return false;
    if (snr > m.best_snr) m.best_snr = snr;
  }
  m.signal = '\0';
  if (rest == 1) {
    const char *id = f.start[f.count - 1];
    if (hex_value(id[0]) == 16 || !ends_field(id[1])) return false;
    m.signal = id[0];
  }
  return true;
}

// The field layout of GSA: mode (A/M), fix type (1 none, 2 2D, 3 3D), the
// numbers of up to twelve satellites used, PDOP, HDOP, VDOP; from 4.10 a
// system id.
constexpr int kGsaUsedFirst = 2;
constexpr int kGsaUsedFields = 12;

struct GsaMessage {
  GsaFix fix;
  int used;
};

// $GNGSA,A,3,10,16,18,20,26,27,,,,,,,1.5,0.9,1.2,1*01
bool read_gsa(const Fields &f, GsaMessage &m) {
  if (f.count < kGsaUsedFirst) return false;
  int type;
  if (!small_number(f.start[1], 1, type)) return false;
  if (type == -1)
    m.fix = GsaFix::kUnknown;
  else if (type == 1)
    m.fix = GsaFix::kNone;
  else if (type == 2)
    m.fix = GsaFix::k2D;
  else if (type == 3)
    m.fix = GsaFix::k3D;
  else
    return false;
  m.used = 0;
  const int last = f.count < kGsaUsedFirst + kGsaUsedFields ? f.count : kGsaUsedFirst + kGsaUsedFields;
  for (int i = kGsaUsedFirst; i < last; ++i) {
    int prn;
    if (!small_number(f.start[i], 3, prn)) return false;
    if (prn >= 0) ++m.used;
  }
  return true;
}

bool is_type(const SentenceFrame &frame, const char *type) {
  return std::strlen(frame.address) == 5 && std::strcmp(frame.address + 2, type) == 0;
}

Sky::Source *source_of(Sky &sky, const char *talker, char signal) {
  for (int i = 0; i < sky.source_count; ++i) {
    Sky::Source &s = sky.sources[i];
    if (s.talker[0] == talker[0] && s.talker[1] == talker[1] && s.signal == signal) return &s;
  }
  if (sky.source_count == kSkySources) return nullptr;
  Sky::Source &added = sky.sources[sky.source_count++];
  added = {{talker[0], talker[1]}, signal, 0, -1};
  return &added;
}

void take_gsv(Sky &sky, const char *talker, const GsvMessage &m) {
  Sky::Source *source = source_of(sky, talker, m.signal);
  if (source == nullptr) return;
  // The first message of a cycle starts the count of signals afresh.
  if (m.number == 1) source->best_snr = -1;
  source->in_view = m.in_view;
  if (m.best_snr > source->best_snr) source->best_snr = m.best_snr;
}

void take_gsa(Sky &sky, const GsaMessage &m) {
  if (!sky.last_was_gsa) {
    sky.used = 0;
    sky.fix = GsaFix::kUnknown;
  }
  sky.used += m.used;
  if (m.fix > sky.fix) sky.fix = m.fix;
}

// The '$' a sentence is read from: the last of those it starts with.
const char *last_leading_dollar(const char *line) {
  while (line[0] == '$' && line[1] == '$') ++line;
  return line;
}

}  // namespace

SentenceFrame read_sentence_frame(const char *line) {
  SentenceFrame frame = {};
  if (line[0] != '$') return frame;
  line = last_leading_dollar(line);
  int n = 0;
  while (n <= kLongestSentenceAddress && is_address_character(line[1 + n])) ++n;
  if (n < 2 || n > kLongestSentenceAddress || (line[1 + n] != ',' && line[1 + n] != '*')) return frame;
  frame.sentence = true;
  std::memcpy(frame.address, line + 1, static_cast<size_t>(n));
  frame.address[n] = '\0';
  const char *end = line + 1;
  unsigned sum = 0;
  for (; !ends_sentence(*end); ++end) sum ^= static_cast<unsigned char>(*end);
  if (!printable_body(line + 1, end)) return frame;
  if (*end != '*') {
    frame.sound = only_line_end(end);
    return frame;
  }
  frame.sound = hex_value(end[1]) == (sum >> 4) && hex_value(end[2]) == (sum & 0xF) && only_line_end(end + 3);
  return frame;
}

bool take_sky_sentence(Sky &sky, const char *line) {
  const SentenceFrame frame = read_sentence_frame(line);
  const bool gsv = frame.sound && is_type(frame, "GSV");
  const bool gsa = frame.sound && is_type(frame, "GSA");
  Fields fields;
  bool taken = false;
  if (gsv || gsa) {
    const char *after_address = last_leading_dollar(line) + 1 + std::strlen(frame.address);
    if (split_fields(after_address, fields)) {
      GsvMessage gsv_message;
      GsaMessage gsa_message;
      if (gsv && read_gsv(fields, gsv_message)) {
        take_gsv(sky, frame.address, gsv_message);
        ++sky.gsv_taken;
        taken = true;
      } else if (gsa && read_gsa(fields, gsa_message)) {
        take_gsa(sky, gsa_message);
        ++sky.gsa_taken;
        taken = true;
      }
    }
  }
  sky.last_was_gsa = taken && gsa;
  return taken;
}

SkySummary summarise_sky(const Sky &sky) {
  SkySummary summary = {0, sky.used, -1, sky.fix};
  for (int i = 0; i < sky.source_count; ++i) {
    const Sky::Source &s = sky.sources[i];
    if (s.best_snr > summary.best_snr) summary.best_snr = s.best_snr;
    // A talker's signals see the same satellites: its largest count.
    bool largest_of_talker = true;
    for (int j = 0; j < sky.source_count; ++j) {
      const Sky::Source &o = sky.sources[j];
      if (j != i && o.talker[0] == s.talker[0] && o.talker[1] == s.talker[1] &&
          (o.in_view > s.in_view || (o.in_view == s.in_view && j < i)))
        largest_of_talker = false;
    }
    if (largest_of_talker) summary.in_view += s.in_view;
  }
  return summary;
}

const char *gsa_fix_name(GsaFix fix) {
  switch (fix) {
    case GsaFix::kNone:
      return "none";
    case GsaFix::k2D:
      return "2D";
    case GsaFix::k3D:
      return "3D";
    case GsaFix::kUnknown:
      break;
  }
  return "unknown";
}
