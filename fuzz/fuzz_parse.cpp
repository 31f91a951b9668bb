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
//    the receiver's word that it has no fix beside a coordinate that is
//    none: `fix` cleared by a line that names RMC, or `fixquality` set to 0
//    by one that names GGA;
//  - a line with neither "$GPGGA" nor "$GPRMC" (nor, when built to take
//    them, "$GNGGA" or "$GNRMC") gives false;
//  - a GGA walk leaves the RMC-only fields as they were, and an RMC walk
//    leaves the GGA-only fields as they were;
//  - the stored position is always a real one: at most 90 degrees of
//    latitude and 180 of longitude, never negative in its fixed form.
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

  const bool result = parse(line);

  const FixState after = capture();
  check(same_bits(line, text, owned.size()), "the line was written to", text);
  if (!result) {
    const std::vector<std::string> changed = changed_fields(before, after);
    const bool fix_loss_kept = (changed == std::vector<std::string>{"fix"} && !after.fix && names_rmc) ||
                               (changed == std::vector<std::string>{"fixquality"} && after.fixquality == 0 && names_gga);
    check(changed.empty() || fix_loss_kept, "false, yet the fix state changed other than by a loss of the fix", text);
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
