// Receivers that speak a binary protocol instead of NMEA 0183 on their
// port: u-blox UBX (frames start B5 62) and SiRF binary (A0 A2 ... B0 B3),
// recognised by whole frames whose checksum fits, so that noise from a
// line at the wrong speed is not taken for them. For the bring-up report.
#pragma once

#include <cstddef>
#include <cstdint>

struct BinaryFrames {
  unsigned long ubx, sirf;  // whole frames seen
  // Where each protocol's reading of the bytes stands: a frame may span
  // any number of reads.
  struct Reading {
    uint8_t state;
    uint16_t length, at;
    uint16_t sum_a, sum_b;
  } ubx_reading, sirf_reading;
};

// Takes the next bytes of the line.
void take_binary_bytes(BinaryFrames &frames, const unsigned char *bytes, size_t n);
