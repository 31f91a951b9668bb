// Binary protocols on the receiver's port, told by their whole frames.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "binary_frames.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A UBX frame: B5 62, class, id, length, payload, Fletcher sums.
Bytes ubx(unsigned char message_class, unsigned char id, const Bytes &payload) {
  Bytes frame = {0xB5,
                 0x62,
                 message_class,
                 id,
                 static_cast<unsigned char>(payload.size() & 0xFF),
                 static_cast<unsigned char>(payload.size() >> 8)};
  // The length sent ahead of the payload is low byte first: 92 bytes give 5C 00. It has two bytes,
  // so a payload must stay under 65536 bytes.
  frame.insert(frame.end(), payload.begin(), payload.end());
  unsigned a = 0, b = 0;
  // The sums start after the two sync bytes and cover class, id, length and payload. The second
  // adds up the running values of the first, so it also depends on the order of the bytes: kAck's
  // 05 01 02 00 06 00 ends in 0E 37.
  for (size_t i = 2; i < frame.size(); ++i) {
    a = (a + frame[i]) & 0xFF;
    b = (b + a) & 0xFF;
  }
  frame.push_back(static_cast<unsigned char>(a));
  frame.push_back(static_cast<unsigned char>(b));
  return frame;
}

// A SiRF frame: A0 A2, length, payload, 15-bit sum, B0 B3.
Bytes sirf(const Bytes &payload) {
  // Here the length goes high byte first, the reverse of ubx(): 41 bytes give 00 29.
  Bytes frame = {0xA0, 0xA2, static_cast<unsigned char>(payload.size() >> 8),
                 static_cast<unsigned char>(payload.size() & 0xFF)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  unsigned sum = 0;
  // Only the payload is summed, not the length: 41 bytes of 0x22 make 1394, sent as 05 72.
  for (unsigned char c : payload) sum = (sum + c) & 0x7FFF;
  frame.push_back(static_cast<unsigned char>(sum >> 8));
  frame.push_back(static_cast<unsigned char>(sum & 0xFF));
  frame.push_back(0xB0);
  frame.push_back(0xB3);
  return frame;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Counts from 1 for the last byte; 0 would reach past the end. In a SiRF frame 1 is the closing B3
// and 3 the sum's low byte. The copy leaves the shared constants as they are.
Bytes with_byte_changed(Bytes b, size_t from_end) {
  *(b.end() - static_cast<std::ptrdiff_t>(from_end)) ^= 0x01;
  return b;
}

// A NAV-PVT's length of payload, and a SiRF Measured Navigation Data Out.
const Bytes kNavPvt = ubx(0x01, 0x07, Bytes(92, 0x5A));
const Bytes kAck = ubx(0x05, 0x01, {0x06, 0x00});
const Bytes kSirfNavigation = sirf(Bytes(41, 0x22));
const Bytes kNmea = {'$', 'G', 'P', 'G', 'G', 'A', ',', '*', '5', '6', '\r', '\n'};

struct Case {
  const char *legend;
  Bytes bytes;
  unsigned long ubx, sirf;
};

TEST(BinaryFrames, TableOfStreams) {
  // The frame cut short still announces 92 bytes of payload, 100 in all. Its 20 bytes and kAck's
  // 10 don't fill it, so kAck is taken as payload and neither counts.
  const Case cases[] = {
      {"nothing", {}, 0, 0},
      {"NMEA only", kNmea, 0, 0},
      {"one UBX frame", kNavPvt, 1, 0},
      {"UBX frames among NMEA", cat({kNmea, kNavPvt, kNmea, kAck, kNmea}), 2, 0},
      {"a UBX frame with no payload", ubx(0x0A, 0x04, {}), 1, 0},
      {"a UBX frame whose second sum is wrong", with_byte_changed(kNavPvt, 1), 0, 0},
      {"a UBX frame whose first sum is wrong", with_byte_changed(kNavPvt, 2), 0, 0},
      {"a UBX frame cut short, then a whole one", cat({Bytes(kNavPvt.begin(), kNavPvt.begin() + 20), kAck}), 0, 0},
      {"a sync byte doubled before a frame", cat({{0xB5}, kAck}), 1, 0},
      {"one SiRF frame", kSirfNavigation, 0, 1},
      {"SiRF frames back to back", cat({kSirfNavigation, kSirfNavigation}), 0, 2},
      {"a SiRF frame with a wrong sum", with_byte_changed(kSirfNavigation, 3), 0, 0},
      {"a SiRF frame without its end", with_byte_changed(kSirfNavigation, 1), 0, 0},
      {"both protocols", cat({kSirfNavigation, kAck}), 1, 1},
  };
  for (const Case &c : cases) {
    BinaryFrames frames = {};
    take_binary_bytes(frames, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(frames.ubx, c.ubx) << c.legend;
    EXPECT_EQ(frames.sirf, c.sirf) << c.legend;
  }
}

// The line gives a frame in pieces, as its reads come.
TEST(BinaryFrames, FramesSpanReads) {
  const Bytes stream = cat({kNmea, kNavPvt, kSirfNavigation, kAck});
  for (size_t piece = 1; piece <= 7; ++piece) {
    // One state for the whole stream, as a frame's progress must outlast each call.
    BinaryFrames frames = {};
    for (size_t at = 0; at < stream.size(); at += piece)
      take_binary_bytes(frames, stream.data() + at, std::min(piece, stream.size() - at));
    EXPECT_EQ(frames.ubx, 2u) << piece;
    EXPECT_EQ(frames.sirf, 1u) << piece;
  }
}

// What a line at the wrong speed gives looks like no frame.
TEST(BinaryFrames, NoiseIsNoFrame) {
  std::mt19937 random(29);
  // In a mebibyte of random bytes each sync pair turns up about 16 times by chance, so the sync
  // bytes alone must not count as a frame.
  Bytes noise(1 << 20);
  for (unsigned char &c : noise) c = static_cast<unsigned char>(random());
  BinaryFrames frames = {};
  take_binary_bytes(frames, noise.data(), noise.size());
  EXPECT_EQ(frames.ubx, 0u);
  EXPECT_EQ(frames.sirf, 0u);
}

}  // namespace
