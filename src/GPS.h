// Fix state decoded from the receiver's NMEA 0183 GGA and RMC sentences.
//
// The variables are the decoding module's published results: `parse` is
// their only writer, and the position publisher reads `fix`,
// `latitude_fixed` and `longitude_fixed` directly. All start at zero.
#pragma once

#include <cstdint>

extern uint8_t hour, minute, seconds;  // UTC of the last sentence time
extern uint16_t milliseconds;          // fraction of that second, in 1/1000
extern uint8_t day, month, year;       // date of the last RMC, year in century

extern float latitude, longitude;                // ddmm.mmmm / dddmm.mmmm, never negative
extern float latitudeDegrees, longitudeDegrees;  // decimal degrees, negative south / west
extern int32_t latitude_fixed, longitude_fixed;  // 1e-7 degree, a magnitude
extern char lat, lon;                            // hemisphere letters 'N'/'S', 'E'/'W'

extern bool fix;  // RMC status: true after 'A', false after 'V'
extern uint8_t fixquality, satellites;
extern float HDOP, altitude, geoidheight;  // GGA; altitude and separation in metres
extern float speed, angle;                 // RMC; knots and degrees true

// Decodes one received line into the fix state. Returns true when a GGA or
// RMC walk reached its end; false for any other line, a damaged sentence or
// an invalid status or hemisphere letter (fields stored before it remain).
bool parse(const char *line);

// Value of a hexadecimal digit (either case); 0 for any other character.
uint8_t parseHex(char c);
