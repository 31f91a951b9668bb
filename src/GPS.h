// Fix state decoded from the receiver's NMEA 0183 GGA and RMC sentences.
//
// The variables are the decoding module's published results: `parse` is
// their only writer, and the position publisher reads `latitude_fixed` and
// `longitude_fixed` directly, when `position_to_publish` says so. All start
// at zero.
#pragma once

#include <cstdint>

#ifndef GPS_ACCEPT_GN
#define GPS_ACCEPT_GN 0
#endif

// Which sentences write a field, and so what a sentence saves before its
// walk and puts back when the walk fails: the time and the position are
// written by both GGA and RMC (the time only once the sentence is whole),
// the position being also kept out by a GGA without a fix; a run field is
// written only after a whole sentence.
enum class FixFieldGroup { kTime, kPosition, kGga, kRmc, kRun };

// The fix state, one field a line: X(type, name, group). Every place that
// names all the fields (their declarations and definitions, the save and
// restore of a sentence, the tests' copy of the state) follows from this.
#define GPS_FIX_STATE(X)                                                                          \
  X(uint8_t, hour, kTime)            /* UTC of the last sentence time */                          \
  X(uint8_t, minute, kTime)                                                                       \
  X(uint8_t, seconds, kTime)                                                                      \
  X(uint16_t, milliseconds, kTime)   /* fraction of that second, in 1/1000 */                     \
  X(uint8_t, day, kRmc)              /* date of the last RMC, year in century */                  \
  X(uint8_t, month, kRmc)                                                                         \
  X(uint8_t, year, kRmc)                                                                          \
  X(float, latitude, kPosition)      /* ddmm.mmmm, never negative */                              \
  X(float, longitude, kPosition)     /* dddmm.mmmm, never negative */                             \
  X(float, latitudeDegrees, kPosition)   /* decimal degrees, negative south */                    \
  X(float, longitudeDegrees, kPosition)  /* decimal degrees, negative west */                     \
  X(int32_t, latitude_fixed, kPosition)  /* 1e-7 degree, a magnitude up to 90 */                  \
  X(int32_t, longitude_fixed, kPosition) /* 1e-7 degree, a magnitude up to 180 */                 \
  X(char, lat, kPosition)            /* hemisphere letter 'N' or 'S' */                           \
  X(char, lon, kPosition)            /* 'E' or 'W' */                                             \
  X(bool, fix, kRmc)                 /* RMC status: true after 'A', false after 'V' */            \
  X(uint8_t, fixquality, kGga)       /* low 8 bits of the GGA's fix quality */                    \
  X(uint8_t, satellites, kGga)                                                                    \
  X(float, HDOP, kGga)                                                                            \
  X(float, altitude, kGga)           /* metres */                                                 \
  X(float, geoidheight, kGga)        /* geoidal separation, metres */                             \
  X(float, speed, kRmc)              /* knots */                                                  \
  X(float, angle, kRmc)              /* course, degrees true */                                   \
  /* True while the position fields hold the receiver's latest position: */                       \
  /* set when a sentence of ours with a fix stores a latitude and a */                            \
  /* longitude, cleared by any talker's report of a lost fix, another */                          \
  /* talker's other position, or a coordinate of ours that did not set it */                      \
  /* (the rule is follow_currency in GPS.cpp). Written only once a */                             \
  /* sentence is whole, so never put back. */                                                     \
  X(bool, position_current, kRun)

#define GPS_DECLARE_FIELD(type, name, group) extern type name;
GPS_FIX_STATE(GPS_DECLARE_FIELD)
#undef GPS_DECLARE_FIELD

// What parse made of a line, one value a kind, so that whoever needs to
// know why a line was not used (the check, a counter) asks this and keeps
// no second set of rules.
enum class ParseKind : uint8_t {
  kDecoded,                 // a GGA/RMC of a talker this build decodes, stored whole; its fix word made the position current
  kDecodedWithoutFix,       // stored whole, without making the position current (RMC V, GGA quality 0 or empty, one axis alone, no position)
  kOtherTalker,             // a sound GGA/RMC of a talker this build passes over: changed nothing
  kOtherTalkerNewPosition,  // ... that carried a position other than the one held: ended currency
  kOtherTalkerLostFix,      // ... that reported a lost fix: ended currency
  kNotGgaOrRmc,             // any other line (another sentence type, no sentence at all)
  kDamagedChecksum,         // checksum does not match
  kDamagedBytes,            // bytes no sentence holds (binary, control bytes, a '*' out of place)
  kDamagedFraming,          // a sentence whose frame is broken (glued lines that cannot be read, '$' inside...)
  kCut,                     // ends before its last field
  kRefusedStatus,           // RMC status other than A or V
  kRefusedHemisphere,       // hemisphere letter other than N/S, E/W
  kRefusedCoordinate,       // a coordinate that is not one (only the fix word was kept)
};

enum class SentenceType : uint8_t { kNone, kGga, kRmc };

// Four bytes, returned in registers.
struct ParseOutcome {
  ParseKind kind;
  SentenceType type;  // kNone when the line was not recognised as GGA/RMC
  char talker[2];     // the talker letters as sent ("GP", "GN", "BD"...), '\0' '\0' when none
  // The fields were written from this line.
  constexpr bool stored() const { return kind == ParseKind::kDecoded || kind == ParseKind::kDecodedWithoutFix; }
};

// Decodes one received line into the fix state, all or nothing: a GGA or
// RMC is stored only when its walk reaches the end. Any other line, a
// damaged sentence, one cut before its last field, or one with an invalid
// status or hemisphere letter leaves the fix state untouched. Of a sentence
// whose only fault is a coordinate that is not one, only the receiver's
// word that it has no fix is kept: an RMC's V clears `fix`, a GGA's quality
// 0 sets `fixquality` to 0.
//
// Built with GPS_ACCEPT_GN, the combined GNSS talker's $GNGGA and $GNRMC
// are decoded like $GPGGA and $GPRMC, each as it comes. A sound GGA or RMC
// of any other talker (GN without the option, GL, GA, BD...), alone on its
// line, changes no field but `position_current`, which its report of a lost
// fix or a position other than the one held clears.
ParseOutcome parse(const char *line);

// A short English name for each kind, for reports ("decoded", "checksum"...).
const char *parse_kind_name(ParseKind kind);

// Whether the fix state holds a position to publish: the last RMC said A,
// and the position held is the receiver's latest.
inline bool position_to_publish() { return fix && position_current; }

// Value of a hexadecimal digit (either case); 0 for any other character.
uint8_t parseHex(char c);
