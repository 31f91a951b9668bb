// Fix state decoded from the receiver's NMEA 0183 GGA and RMC sentences.
//
// The variables are the decoding module's published results: `parse` is
// their only writer, and the position publisher reads `fix`,
// `position_known`, `latitude_fixed` and `longitude_fixed` directly. All
// start at zero.
#pragma once

#include <cstdint>

#ifndef GPS_ACCEPT_GN
#define GPS_ACCEPT_GN 0
#endif

extern uint8_t hour, minute, seconds;  // UTC of the last sentence time
extern uint16_t milliseconds;          // fraction of that second, in 1/1000
extern uint8_t day, month, year;       // date of the last RMC, year in century

extern float latitude, longitude;                // ddmm.mmmm / dddmm.mmmm, never negative
extern float latitudeDegrees, longitudeDegrees;  // decimal degrees, negative south / west
extern int32_t latitude_fixed, longitude_fixed;  // 1e-7 degree, a magnitude up to 90 / 180
extern char lat, lon;                            // hemisphere letters 'N'/'S', 'E'/'W'

extern bool fix;  // RMC status: true after 'A', false after 'V'
extern uint8_t fixquality, satellites;
extern float HDOP, altitude, geoidheight;  // GGA; altitude and separation in metres
extern float speed, angle;                 // RMC; knots and degrees true

// Set by the first sentence of the run that stored a latitude and a
// longitude together: until then the position fields hold no position.
extern bool position_known;

// Decodes one received line into the fix state, all or nothing: a GGA or
// RMC is stored only when its walk reaches the end, and then returns true.
// False, with the fix state untouched, for any other line, a damaged
// sentence, one cut before its last field, or an invalid status or
// hemisphere letter. False too for a sentence whose only fault is a
// coordinate that is not one, of which only the receiver's word that it has
// no fix is kept: an RMC's V clears `fix`, a GGA's quality 0 sets
// `fixquality` to 0.
//
// Built with GPS_ACCEPT_GN, the combined GNSS talker's $GNGGA and $GNRMC
// are decoded like $GPGGA and $GPRMC, each as it comes.
bool parse(const char *line);

// Value of a hexadecimal digit (either case); 0 for any other character.
uint8_t parseHex(char c);
