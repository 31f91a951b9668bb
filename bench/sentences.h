// The sentences the parser is timed and counted on, by kind. Each is a line
// as the driver hands it to `parse`: with its CR LF. GGA and RMC are the
// shapes receivers send (none to three time decimals, two to six minute
// decimals, both hemispheres); "other" are the rest of a receiver's second;
// "damaged" are the ways the bundled log and a noisy line break sentences.
#pragma once

#include <cstddef>
#include <cstring>

namespace bench {

struct SentenceSet {
  const char *kind;
  const char *const *lines;
  size_t count;
};

constexpr const char *kGga[] = {
    "$GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*69\r\n",
    "$GPGGA,094206.00,0000.1678,N,00000.3866,E,1,10,0.95,14.1,M,17.3,M,,*6A\r\n",
    "$GPGGA,001122.50,3351.2345,S,15112.6789,W,2,11,0.8,12.3,M,-34.0,M,1.0,0000*5A\r\n",
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
    // MTK's six minute decimals, u-blox's five, and two
    "$GPGGA,101458.000,5433.123456,N,01025.654321,E,1,08,0.9,15.2,M,39.4,M,,*6B\r\n",
    "$GPGGA,094206.00,5433.12345,N,01025.65432,E,1,12,0.78,15.2,M,39.4,M,,*61\r\n",
    "$GPGGA,094206,5433.12,N,01025.65,E,1,05,1.5,15.2,M,39.4,M,,*75\r\n",
};

constexpr const char *kRmc[] = {
    "$GPRMC,123519.00,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W*44\r\n",
    "$GPRMC,094206.00,A,0000.1678,N,00000.3866,E,11.56,225.2,140326,,,A*52\r\n",
    "$GPRMC,001122.50,A,3351.2345,S,15112.6789,W,0.02,311.7,011224,,,D*61\r\n",
    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n",
    "$GPRMC,101458.000,A,5433.123456,N,01025.654321,E,11.50,65.0,211226,,,A*52\r\n",
    "$GPRMC,094206.00,A,5433.12345,N,01025.65432,E,11.56,225.2,140326,,,A*51\r\n",
    "$GPRMC,094206,A,5433.12,N,01025.65,E,11.5,65.0,140326,,,A*7A\r\n",
};

constexpr const char *kOther[] = {
    "$GPGSA,A,3,02,05,07,09,13,15,18,20,23,30,,,1.56,0.95,1.23*0A\r\n",
    "$GPGSV,3,1,11,02,67,312,43,05,41,048,40,07,12,171,33,09,24,253,35*79\r\n",
    "$GPGSV,3,3,11,23,74,221,45,27,05,016,,30,29,136,36*45\r\n",
    "$GPVTG,225.2,T,230.1,M,11.56,N,21.41,K,A*21\r\n",
};

constexpr const char *kDamaged[] = {
    // one digit of the latitude changed on the line: checksum mismatch
    "$GPRMC,094206.00,A,0000.1778,N,00000.3866,E,11.56,225.2,140326,,,A*52\r\n",
    // cut short inside the longitude
    "$GPGGA,094206.00,0000.1678,N,0000\r\n",
    // a lost line end glued the GSV to the RMC after it
    "$GPGSV,3,3,11,23,74,221,45,27,05,016,,30,29,136,36*45$GPRMC,094206.00,A,0000.1678,N,00000.3866,E,11.56,225.2,140326,,,A*52\r\n",
    // one bit flipped in the checksum digits
    "$GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*68\r\n",
};

constexpr SentenceSet kSets[] = {
    {"gga", kGga, sizeof kGga / sizeof *kGga},
    {"rmc", kRmc, sizeof kRmc / sizeof *kRmc},
    {"other", kOther, sizeof kOther / sizeof *kOther},
    {"damaged", kDamaged, sizeof kDamaged / sizeof *kDamaged},
};

inline const SentenceSet *find_set(const char *kind) {
  for (const SentenceSet &set : kSets)
    if (std::strcmp(set.kind, kind) == 0) return &set;
  return nullptr;
}

}  // namespace bench
