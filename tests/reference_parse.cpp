#include "reference_parse.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint32_t saturate_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// Low 8 bits of the decimal value, read in 64 bits on every machine.
uint8_t low8(const char *p) { return static_cast<uint8_t>(std::strtoll(p, nullptr, 10)); }

bool checksum_sound(const char *line) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  const size_t star = text.find('*');
  if (star == std::string::npos) return true;
  if (text.size() < 3 || star != text.size() - 3) return false;
  if (!std::isxdigit(static_cast<unsigned char>(text[star + 1])) ||
      !std::isxdigit(static_cast<unsigned char>(text[star + 2])))
    return false;
  const long sent = std::strtol(text.substr(star + 1).c_str(), nullptr, 16);
  const size_t dollar = text.find('$');
  if (dollar == std::string::npos || dollar > star) return false;
  long sum = 0;
  for (size_t i = dollar + 1; i < star; ++i) sum ^= static_cast<unsigned char>(text[i]);
  return sum == sent;
}

struct Walk {
  FixState &s;
  const char *p;
  bool no_fix = false;              // a GGA with fix quality 0
  bool with_fix = false;            // a GGA with fix quality above 0
  bool whole_position = false;      // both coordinates present and sound
  bool any_coordinate = false;      // a coordinate field present, sound or not
  bool one_axis = false;            // exactly one coordinate field present
  bool invalid_coordinate = false;  // a coordinate field that is not one

  bool next() {
    const char *comma = std::strchr(p, ',');
    if (comma == nullptr) return false;
    p = comma + 1;
    return true;
  }
  bool present() const { return *p != ','; }

  void time() {
    const float t = static_cast<float>(std::atof(p));
    const uint32_t whole = saturate_u32(t);
    s.hour = static_cast<uint8_t>(whole / 10000);
    s.minute = static_cast<uint8_t>((whole % 10000) / 100);
    s.seconds = static_cast<uint8_t>(whole % 100);
    s.milliseconds = static_cast<uint16_t>(saturate_u32(std::fmod(static_cast<double>(t), 1.0) * 1000.0));
  }

  // The field's text up to the ',' (or the sentence's end) after it.
  std::string field() const { return std::string(p, std::strcspn(p, ",*\r\n")); }

  bool coordinate(size_t n, uint32_t max_degrees, int32_t &fixed, float &ddmm, float &degrees) {
    const std::string text = field();
    const size_t whole_digits = std::strspn(text.c_str(), "0123456789");
    if (whole_digits != n + 2) return false;
    std::string decimals;
    if (text.size() > whole_digits) {
      if (text[whole_digits] != '.') return false;
      decimals = text.substr(whole_digits + 1);
      if (std::strspn(decimals.c_str(), "0123456789") != decimals.size()) return false;
    }
    const long whole_degrees = std::atol(text.substr(0, n).c_str());
    const long whole_minutes = std::atol(text.substr(n, 2).c_str());
    if (whole_minutes >= 60) return false;
    const bool any_minutes = whole_minutes != 0 || decimals.find_first_not_of('0') != std::string::npos;
    if (whole_degrees > static_cast<long>(max_degrees) ||
        (whole_degrees == static_cast<long>(max_degrees) && any_minutes))
      return false;
    const std::string kept = (decimals + "000000").substr(0, 6);
    const long m = std::atol((text.substr(n, 2) + kept).c_str());  // minutes times 10^6
    const int32_t deg = static_cast<int32_t>(whole_degrees * 10000000L);
    const int32_t minutes = static_cast<int32_t>(m / 6L);
    fixed = deg + minutes;
    const float x = static_cast<float>(deg / 100000) + static_cast<float>(minutes) * 0.000006f;
    ddmm = x;
    const float w = std::trunc(x / 100.0f);
    degrees = w + (x - 100.0f * w) / 60.0f;
    return true;
  }

  bool hemisphere(char positive, char negative, float &degrees, char &letter) {
    const char c = *p;
    if (c == negative) degrees = -degrees;
    if (c == positive || c == negative) {
      letter = c;
      return true;
    }
    return false;
  }

  float number() const { return static_cast<float>(std::atof(p)); }

  // A coordinate that is not one is walked over as an empty field would be.
  bool position() {
    const bool has_latitude = present();
    if (has_latitude && !coordinate(2, 90, s.latitude_fixed, s.latitude, s.latitudeDegrees))
      invalid_coordinate = true;
    if (!next()) return false;
    if (present() && !hemisphere('N', 'S', s.latitudeDegrees, s.lat)) return false;
    if (!next()) return false;
    const bool has_longitude = present();
    if (has_longitude && !coordinate(3, 180, s.longitude_fixed, s.longitude, s.longitudeDegrees))
      invalid_coordinate = true;
    if (!next()) return false;
    if (present() && !hemisphere('E', 'W', s.longitudeDegrees, s.lon)) return false;
    whole_position = has_latitude && has_longitude && !invalid_coordinate;
    any_coordinate = has_latitude || has_longitude;
    one_axis = has_latitude != has_longitude;
    return true;
  }

  bool gga() {
    time();
    if (!next()) return false;
    if (!position()) return false;
    if (!next()) return false;
    no_fix = present() && std::strtoll(p, nullptr, 10) == 0;
    with_fix = present() && std::strtoll(p, nullptr, 10) > 0;
    if (present()) s.fixquality = low8(p);
    if (!next()) return false;
    if (present()) s.satellites = low8(p);
    if (!next()) return false;
    if (present()) s.HDOP = number();
    if (!next()) return false;
    if (present()) s.altitude = number();
    if (!next() || !next()) return false;
    if (present()) s.geoidheight = number();
    return true;
  }

  bool rmc() {
    time();
    if (!next()) return false;
    if (*p == 'A') s.fix = true;
    else if (*p == 'V') s.fix = false;
    else return false;
    if (!next()) return false;
    if (!position()) return false;
    if (!next()) return false;
    if (present()) s.speed = number();
    if (!next()) return false;
    if (present()) s.angle = number();
    if (!next()) return false;
    if (present()) {
      const uint32_t d = saturate_u32(std::atof(p));
      s.day = static_cast<uint8_t>(d / 10000);
      s.month = static_cast<uint8_t>((d % 10000) / 100);
      s.year = static_cast<uint8_t>(d % 100);
    }
    return true;
  }
};

bool ours(const std::string &talker) { return talker == "GP" || (GPS_ACCEPT_GN && talker == "GN"); }

// Whether the line names the sentence type anywhere, as "$", two capital
// letters and the type, of a talker this build decodes or of another.
bool names(const char *line, const char *type, bool of_ours) {
  for (const char *d = std::strchr(line, '$'); d != nullptr; d = std::strchr(d + 1, '$')) {
    const std::string name(d + 1, strnlen(d + 1, 5));
    if (name.size() == 5 && std::isupper(static_cast<unsigned char>(name[0])) &&
        std::isupper(static_cast<unsigned char>(name[1])) && name.substr(2) == type &&
        ours(name.substr(0, 2)) == of_ours)
      return true;
  }
  return false;
}

}  // namespace

bool reference_parse(FixState &state, const char *line) {
  while (line[0] == '$' && line[1] == '$') ++line;  // read from the last leading '$'
  bool is_gga = names(line, "GGA", true);
  bool is_rmc = !is_gga && names(line, "RMC", true);
  const bool of_ours = is_gga || is_rmc;
  if (!of_ours) {
    is_gga = names(line, "GGA", false);
    is_rmc = !is_gga && names(line, "RMC", false);
  }
  if (!is_gga && !is_rmc) return false;
  if (!checksum_sound(line)) return false;
  const char *comma = std::strchr(line, ',');
  if (comma == nullptr) return false;
  // Another talker's sentence counts only alone on its line, its name first.
  if (!of_ours && (line[0] != '$' || std::strchr(line + 1, '$') != nullptr ||
                   std::strncmp(line + 3, is_gga ? "GGA" : "RMC", 3) != 0))
    return false;
  // Walked on a copy, kept only when the walk reaches its end.
  FixState decoded = state;
  Walk walk{decoded, comma + 1};
  if (!(is_gga ? walk.gga() : walk.rmc())) return false;
  const bool lost = is_rmc ? !decoded.fix : walk.no_fix;
  const bool with_fix = is_rmc ? decoded.fix : walk.with_fix;
  if (!of_ours) {
    // Nothing of another talker is stored. Its lost fix, or a position
    // other than the one held, ends the currency.
    const bool same_place = decoded.latitude_fixed == state.latitude_fixed &&
                            decoded.longitude_fixed == state.longitude_fixed && decoded.lat == state.lat &&
                            decoded.lon == state.lon;
    const bool other_position = walk.invalid_coordinate || walk.one_axis || (walk.any_coordinate && !same_place);
    if (lost || other_position) state.position_current = false;
    return false;
  }
  if (walk.invalid_coordinate) {  // nothing counts but the word that there is no fix
    if (is_rmc && !decoded.fix) state.fix = false;
    if (is_gga && walk.no_fix) state.fixquality = 0;
    state.position_current = false;
    return false;
  }
  if (is_gga && !walk.with_fix)  // a GGA's position counts only beside a quality above 0
    copy_group(decoded, state, FixFieldGroup::kPosition);
  // Current after a sentence with a fix and a whole position; ended by a
  // lost fix or by any coordinate that did not make it current.
  if (with_fix && walk.whole_position)
    decoded.position_current = true;
  else if (lost || walk.any_coordinate)
    decoded.position_current = false;
  state = decoded;
  return true;
}
