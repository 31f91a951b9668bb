// libFuzzer target: `parse` on arbitrary bytes.
//
// One input is a stretch of the receiver's stream. It is cut into lines at
// LF, at most 125 characters of text each (the line loop drops more of its
// lines than this; `parse` must stand any of them), and every line goes to
// `parse` in turn, so the fix state left by one sentence is what the next
// one starts from. Each line sits in a heap block of exactly its own size,
// so reading one byte past its NUL is an AddressSanitizer report.
//
// Besides the sanitizers, every call is checked against what holds for any
// line whatever its bytes:
//  - the line is only read, never written;
//  - a false result leaves the fix state as it was, bit for bit, but for
//    the receiver's word that it has no fix, from a sentence beside a
//    coordinate that is none or of a talker passed over: `fix` cleared by a
//    line that names RMC, `fixquality` set to 0 by one that names GGA, and
//    `position_current` cleared;
//  - a line with neither "$GPGGA" nor "$GPRMC" (nor, when built to take
//    them, "$GNGGA" or "$GNRMC") gives false;
//  - a GGA walk leaves the RMC-only fields as they were, and an RMC walk
//    leaves the GGA-only fields as they were;
//  - the stored position is always a real one: at most 90 degrees of
//    latitude and 180 of longitude, never negative in its fixed form;
//  - the publisher is let publish only the latitude and longitude of one
//    decoded sentence with a fix, with no report of a lost fix and no
//    other position since (PublicationModel);
//  - the outcome's type and talker are those the line names.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GPS.h"
#include "fix_state.h"

namespace {

// fgets with the driver's size argument 126 hands at most this much text.
constexpr size_t kMaxLineText = 125;

bool same_bits(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n) == 0; }

bool digits_or_points(const std::string &field) {
  return field.find_first_not_of("0123456789.") == std::string::npos;
}

// The fields of a GGA or RMC of any talker, in a shape whose soundness is
// plain whatever the decoder: read from the last leading '$', every field
// digits and points or its letter, the checksum right, nothing after it but
// the line end. fields[0] is the name. Empty when the line has not that
// shape; not every sound sentence has it.
struct PlainSentence {
  std::vector<std::string> fields;
  bool gga = false;
  // The field that tells the fix, the position's four, the last field read.
  size_t word = 0, latitude = 0, last = 0;
  bool ours() const {
    return fields[0].compare(0, 2, "GP") == 0 || (GPS_ACCEPT_GN && fields[0].compare(0, 2, "GN") == 0);
  }
  bool reports_lost_fix() const {
    const std::string &f = fields[word];
    return gga ? !f.empty() && f.find_first_not_of('0') == std::string::npos : f == "V";
  }
  bool reports_fix() const {
    const std::string &f = fields[word];
    return gga ? f.find_first_not_of('0') != std::string::npos : f == "A";
  }
};

bool plain_sentence(const char *text, PlainSentence &plain) {
  while (text[0] == '$' && text[1] == '$') ++text;
  const std::string line(text);
  const size_t star = line.find('*');
  if (line.size() < 7 || line[0] != '$' || star == std::string::npos || star + 3 > line.size()) return false;
  if (line.find_first_not_of("\r\n", star + 3) != std::string::npos) return false;
  unsigned sum = 0;
  for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
  const std::string sent = line.substr(star + 1, 2);
  if (sent.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos ||
      std::strtoul(sent.c_str(), nullptr, 16) != sum)
    return false;
  std::vector<std::string> &fields = plain.fields;
  fields.clear();
  for (size_t from = 1;;) {
    const size_t comma = line.find(',', from);
    fields.push_back(line.substr(from, std::min(comma, star) - from));
    if (comma == std::string::npos || comma > star) break;
    from = comma + 1;
  }
  const std::string &name = fields[0];
  if (name.size() != 5 || !std::isupper(static_cast<unsigned char>(name[0])) ||
      !std::isupper(static_cast<unsigned char>(name[1])))
    return false;
  const std::string type = name.substr(2);
  if (type == "RMC") {
    plain.gga = false, plain.word = 2, plain.latitude = 3, plain.last = 9;
  } else if (type == "GGA") {
    plain.gga = true, plain.word = 6, plain.latitude = 2, plain.last = 11;
  } else {
    return false;
  }
  if (fields.size() <= plain.last) return false;
  const size_t north = plain.latitude + 1, east = plain.latitude + 3;
  for (size_t n = 1; n < fields.size(); ++n) {
    const std::string &f = fields[n];
    if (n == plain.word) {
      if (plain.gga ? !digits_or_points(f) || f.find('.') != std::string::npos : f != "A" && f != "V") return false;
    } else if (n == north || n == east) {
      if (!(f.empty() || f == (n == north ? "N" : "E") || f == (n == north ? "S" : "W"))) return false;
    } else if (n > plain.last || (plain.gga && n == 10)) {  // not read, or a unit
      if (f.find_first_not_of("0123456789.ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) return false;
    } else if (!digits_or_points(f)) {
      return false;
    }
  }
  return true;
}

// A coordinate field of digits and points in units of 1e-7 degree: N
// degree digits, two of minutes, then optionally the point and decimals,
// of which six count. -1 when it is no coordinate: another layout, minutes
// of 60 or more, more than max_degrees.
long long plain_coordinate(const std::string &field, size_t degree_digits, long long max_degrees) {
  const size_t point = field.find('.');
  const std::string whole = field.substr(0, point);
  const std::string decimals = point == std::string::npos ? "" : field.substr(point + 1);
  if (whole.size() != degree_digits + 2 || decimals.find('.') != std::string::npos) return -1;
  const long long degrees = std::stoll(whole.substr(0, degree_digits));
  const long long minutes = std::stoll(whole.substr(degree_digits));
  const long long millionths = std::stoll((decimals + "000000").substr(0, 6));
  const bool beyond = decimals.size() > 6 && decimals.find_first_not_of('0', 6) != std::string::npos;
  if (minutes >= 60 || degrees > max_degrees || (degrees == max_degrees && (minutes || millionths || beyond)))
    return -1;
  return degrees * 10000000 + (minutes * 1000000 + millionths) / 6;
}

// The fields of the position: the magnitudes the publisher writes, and the
// hemisphere letters.
struct Position {
  int32_t latitude_fixed, longitude_fixed;
  char lat, lon;
  bool same_numbers(const Position &o) const {
    return latitude_fixed == o.latitude_fixed && longitude_fixed == o.longitude_fixed;
  }
};

Position held() { return {latitude_fixed, longitude_fixed, lat, lon}; }

// What readers of the position files rely on, stated once: the publisher
// may write only the latitude and longitude of one decoded sentence with a
// fix, while no report of a lost fix and no other position came after it.
// The sentence's own position is taken as the decoder stored it; another
// position is other numbers stored since, or a position that a plainly
// sound sentence carried: of another talker, anything but the one held (one
// axis alone, a coordinate that is none, another place or hemisphere); of
// ours, any coordinate in a sentence that the decoder did not take as one
// with a fix.
struct PublicationModel {
  bool allowed = false;
  Position position{};

  void line(ParseKind kind, const Position &before, const Position &after, const char *text) {
    if (kind == ParseKind::kDecoded) {
      allowed = true;
      position = after;
      return;
    }
    if (!after.same_numbers(before)) allowed = false;
    PlainSentence plain;
    if (!plain_sentence(text, plain)) return;
    if (plain.reports_lost_fix() || carries_other_position(plain, before)) allowed = false;
  }

  static bool carries_other_position(const PlainSentence &plain, const Position &held) {
    const std::string &latitude = plain.fields[plain.latitude], &longitude = plain.fields[plain.latitude + 2];
    const std::string &north = plain.fields[plain.latitude + 1], &east = plain.fields[plain.latitude + 3];
    if (latitude.empty() && longitude.empty()) return false;
    if (plain.ours()) return true;
    if (latitude.empty() || longitude.empty()) return true;
    return plain_coordinate(latitude, 2, 90) != held.latitude_fixed ||
           plain_coordinate(longitude, 3, 180) != held.longitude_fixed ||
           (!north.empty() && north[0] != held.lat) || (!east.empty() && east[0] != held.lon);
  }

  // Whether the publisher may write what the fields hold.
  bool allows(const Position &now) const { return allowed && now.same_numbers(position); }
};

PublicationModel publication;

// Stops the run with what went wrong and the line that did it.
void check(bool holds, const char *what, const char *line) {
  if (holds) return;
  std::fprintf(stderr, "parse: %s, line \"%s\"\n", what, line);
  std::abort();
}

void parse_one(const char *piece, size_t length) {
  std::vector<char> owned(piece, piece + length);
  owned.push_back('\0');
  char *line = static_cast<char *>(std::malloc(owned.size()));
  std::memcpy(line, owned.data(), owned.size());

  const char *text = owned.data();
  const bool names_gga = std::strstr(text, "$GPGGA") || (GPS_ACCEPT_GN && std::strstr(text, "$GNGGA"));
  const bool names_rmc = std::strstr(text, "$GPRMC") || (GPS_ACCEPT_GN && std::strstr(text, "$GNRMC"));
  const FixState before = capture();
  const Position position_before = held();

  const ParseOutcome outcome = parse(line);
  const bool result = outcome.stored();

  const FixState after = capture();
  check(same_bits(line, text, owned.size()), "the line was written to", text);
  if (!result) {
    std::vector<std::string> changed = changed_fields(before, after);
    if (!after.position_current)
      changed.erase(std::remove(changed.begin(), changed.end(), "position_current"), changed.end());
    const bool fix_loss_kept = (changed == std::vector<std::string>{"fix"} && !after.fix && names_rmc) ||
                               (changed == std::vector<std::string>{"fixquality"} && after.fixquality == 0 && names_gga);
    check(changed.empty() || fix_loss_kept, "false, yet the fix state changed other than by a loss of the fix", text);
  }
  PlainSentence plain;
  if (outcome.kind == ParseKind::kDecoded && plain_sentence(text, plain))
    check(plain.ours() && plain.reports_fix() && !plain.fields[plain.latitude].empty() &&
              !plain.fields[plain.latitude + 2].empty(),
          "decoded as a position with a fix, from a sentence that is not ours with a fix and both axes", text);
  publication.line(outcome.kind, position_before, held(), text);
  check(!position_to_publish() || publication.allows(held()),
        "a position may be published that is not the one of the last decoded sentence with a fix, or after "
        "a report of a lost fix or another position",
        text);
  if (outcome.type != SentenceType::kNone) {
    const std::string name = "$" + std::string(outcome.talker, 2) + (outcome.type == SentenceType::kGga ? "GGA" : "RMC");
    check(std::strstr(text, name.c_str()) != nullptr, "the outcome names a type and talker that the line does not",
          text);
  }
  if (!names_gga && !names_rmc) check(!result, "true for a line that is neither GGA nor RMC", text);
  check(latitude_fixed >= 0 && latitude_fixed <= 900000000 && longitude_fixed >= 0 &&
            longitude_fixed <= 1800000000,
        "a position beyond 90 degrees of latitude or 180 of longitude was stored", text);
  // Which walk ran is not told; a line naming only one of them took that one.
  const bool walks_gga = result && names_gga && !names_rmc;
  const bool walks_rmc = result && names_rmc && !names_gga;
  if (walks_gga)
    check(changed_fields(before, after, FixFieldGroup::kRmc).empty(),
          "a GGA walk changed fix, the date, speed or angle", text);
  if (walks_rmc)
    check(changed_fields(before, after, FixFieldGroup::kGga).empty(),
          "an RMC walk changed fixquality, satellites, HDOP, altitude or geoidheight", text);
  std::free(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  restore(FixState{});
  publication = PublicationModel{};
  const char *bytes = reinterpret_cast<const char *>(data);
  size_t start = 0;
  while (start < size) {
    size_t end = start;
    while (end < size && end - start < kMaxLineText && bytes[end] != '\n') ++end;
    if (end < size && bytes[end] == '\n' && end - start < kMaxLineText) ++end;  // fgets keeps the LF
    parse_one(bytes + start, end - start);
    start = end;
  }
  return 0;
}
