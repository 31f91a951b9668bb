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
//  - the publisher is let publish only a position that a line stored after
//    the last report of a lost fix (PublicationModel).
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

// Any talker's RMC with status V or GGA with quality 0, in a shape whose
// soundness is plain whatever the decoder: read from the last leading '$',
// every field digits and points or its letter, the checksum right, nothing
// after it but the line end. Not every report has this shape; each that has
// it must end the position's currency.
bool plainly_reports_lost_fix(const char *text) {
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
  std::vector<std::string> fields;  // fields[0] is the name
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
  // The field that tells the fix, the hemisphere letters, the last field read.
  size_t word, north, east, last;
  if (type == "RMC") {
    word = 2, north = 4, east = 6, last = 9;
  } else if (type == "GGA") {
    word = 6, north = 3, east = 5, last = 11;
  } else {
    return false;
  }
  if (fields.size() <= last) return false;
  for (size_t n = 1; n < fields.size(); ++n) {
    const std::string &f = fields[n];
    if (n == word) {
      if (type == "RMC" ? f != "V" : (f.empty() || f.find_first_not_of('0') != std::string::npos)) return false;
    } else if (n == north || n == east) {
      if (!(f.empty() || f == (n == north ? "N" : "E") || f == (n == north ? "S" : "W"))) return false;
    } else if (n > last || (type == "GGA" && n == 10)) {  // not read, or a unit
      if (f.find_first_not_of("0123456789.ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) return false;
    } else if (!digits_or_points(f)) {
      return false;
    }
  }
  return true;
}

// What readers of the position files rely on, stated once: a position is
// published only when a line stored it after the last report of a lost fix.
// Any line that parse takes may have stored one.
struct PublicationModel {
  bool stored_since_report = false;
  void line(bool taken, bool reports_lost_fix) {
    if (reports_lost_fix)
      stored_since_report = false;
    else if (taken)
      stored_since_report = true;
  }
  bool allows_publication() const { return stored_since_report; }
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

  const bool result = parse(line).stored();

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
  publication.line(result, plainly_reports_lost_fix(text));
  check(!position_to_publish() || publication.allows_publication(),
        "a position may be published that no line stored since the last report of a lost fix", text);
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
