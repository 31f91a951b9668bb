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

int32_t wrap(long long v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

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

  bool coordinate(int n, int32_t &fixed, float &ddmm, float &degrees) {
    if (std::strlen(p) < static_cast<size_t>(n + 3)) return false;
    char buf[8] = {};
    std::strncpy(buf, p, n);
    buf[n] = 0;
    const int32_t deg = wrap(static_cast<long long>(std::atol(buf)) * 10000000LL);
    p += n;
    buf[0] = p[0];
    buf[1] = p[1];
    p += 3;
    size_t k = 0;
    while (k < 4 && p[k] != 0) {
      buf[2 + k] = p[k];
      ++k;
    }
    buf[2 + k] = 0;
    const long m = std::atol(buf);
    const int32_t minutes = static_cast<int32_t>((50L * m) / 3L);
    fixed = wrap(static_cast<long long>(deg) + minutes);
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

  bool position() {
    if (present() && !coordinate(2, s.latitude_fixed, s.latitude, s.latitudeDegrees)) return false;
    if (!next()) return false;
    if (present() && !hemisphere('N', 'S', s.latitudeDegrees, s.lat)) return false;
    if (!next()) return false;
    if (present() && !coordinate(3, s.longitude_fixed, s.longitude, s.longitudeDegrees)) return false;
    if (!next()) return false;
    if (present() && !hemisphere('E', 'W', s.longitudeDegrees, s.lon)) return false;
    return true;
  }

  bool gga() {
    time();
    if (!next()) return false;
    if (!position()) return false;
    if (!next()) return false;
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

}  // namespace

bool reference_parse(FixState &state, const char *line) {
  const bool is_gga = std::strstr(line, "$GPGGA") != nullptr;
  const bool is_rmc = !is_gga && std::strstr(line, "$GPRMC") != nullptr;
  if (!is_gga && !is_rmc) return false;
  if (!checksum_sound(line)) return false;
  const char *comma = std::strchr(line, ',');
  if (comma == nullptr) return false;
  Walk walk{state, comma + 1};
  return is_gga ? walk.gga() : walk.rmc();
}
