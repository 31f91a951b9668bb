/*
 * Counts whole UBX and SiRF frames in a byte stream that may arrive in pieces of any size. Every
 * byte goes to two independent state machines, one for each protocol, and each keeps its progress
 * in its own `Reading`, so a frame cut between two calls carries on where it stopped. A count
 * rises only at a frame's last byte, once its length and checksum have fitted. A zeroed
 * `BinaryFrames` starts both machines seeking, as their first states are 0.
 */
#include "binary_frames.h"

namespace {

// UBX (u-blox receiver description): B5 62, class, id, length (2 bytes,
// little endian), payload, CK_A CK_B: the 8-bit Fletcher sums over class,
// id, length and payload.
constexpr unsigned char kUbxSync1 = 0xB5, kUbxSync2 = 0x62;
constexpr uint16_t kUbxLongestPayload = 1024;  // longer than any message a receiver sends unasked
enum UbxState : uint8_t {
  kUbxSeek,
  kUbxSync,
  kUbxClass,
  kUbxId,
  kUbxLength1,
  kUbxLength2,
  kUbxPayload,
  kUbxSumA,
  kUbxSumB
};

// SiRF binary (SiRF protocol reference): A0 A2, payload length (15 bits,
// big endian), payload, checksum (15-bit sum of the payload bytes, big
// endian), B0 B3.
constexpr unsigned char kSirfStart1 = 0xA0, kSirfStart2 = 0xA2, kSirfEnd1 = 0xB0, kSirfEnd2 = 0xB3;
constexpr uint16_t kSirfLongestPayload = 1023;
enum SirfState : uint8_t {
  kSirfSeek,
  kSirfStart,
  kSirfLength1,
  kSirfLength2,
  kSirfPayload,
  kSirfSum1,
  kSirfSum2,
  kSirfEnd,
  kSirfEnd2State
};

void ubx_sum(BinaryFrames::Reading &r, unsigned char c) {
  // The second sum adds the first one already updated, so the order of these lines matters: from
  // zero, bytes 01 07 give sum_a 1 then 8, sum_b 1 then 9.
  r.sum_a = static_cast<uint16_t>((r.sum_a + c) & 0xFF);
  r.sum_b = static_cast<uint16_t>((r.sum_b + r.sum_a) & 0xFF);
}

// A byte that breaks a frame may start the next one.
void ubx_restart(BinaryFrames::Reading &r, unsigned char c) {
  // Clearing the sums, length and count here is what lets the next frame begin at zero.
  r = {static_cast<uint8_t>(c == kUbxSync1 ? kUbxSync : kUbxSeek), 0, 0, 0, 0};
}

void take_ubx(BinaryFrames &f, unsigned char c) {
  BinaryFrames::Reading &r = f.ubx_reading;
  switch (r.state) {
    case kUbxSeek:
      ubx_restart(r, c);
      return;
    case kUbxSync:
      if (c == kUbxSync2)
        r.state = kUbxClass;
      else
        ubx_restart(r, c);
      return;
    case kUbxClass:
      ubx_sum(r, c);
      r.state = kUbxId;
      return;
    case kUbxId:
      ubx_sum(r, c);
      r.state = kUbxLength1;
      return;
    case kUbxLength1:
      ubx_sum(r, c);
      r.length = c;
      r.state = kUbxLength2;
      return;
    case kUbxLength2:
      ubx_sum(r, c);
      r.length = static_cast<uint16_t>(r.length | c << 8);
      // Noise after a chance B5 62 could announce up to 65535 bytes and swallow real frames; an
      // empty payload skips kUbxPayload, which counts a byte before it compares.
      if (r.length > kUbxLongestPayload)
        ubx_restart(r, c);
      else
        r.state = r.length == 0 ? kUbxSumA : kUbxPayload;
      return;
    case kUbxPayload:
      ubx_sum(r, c);
      if (++r.at == r.length) r.state = kUbxSumA;
      return;
    case kUbxSumA:
      if (c == r.sum_a)
        r.state = kUbxSumB;
      else
        ubx_restart(r, c);
      return;
    default:
      if (c == r.sum_b) ++f.ubx;
      // A matching checksum byte belongs to the finished frame, so 0 is passed in its place: even
      // a B5 there must not open another.
      ubx_restart(r, c == r.sum_b ? 0 : c);
      return;
  }
}

void sirf_restart(BinaryFrames::Reading &r, unsigned char c) {
  r = {static_cast<uint8_t>(c == kSirfStart1 ? kSirfStart : kSirfSeek), 0, 0, 0, 0};
}

void take_sirf(BinaryFrames &f, unsigned char c) {
  BinaryFrames::Reading &r = f.sirf_reading;
  switch (r.state) {
    case kSirfSeek:
      sirf_restart(r, c);
      return;
    case kSirfStart:
      if (c == kSirfStart2)
        r.state = kSirfLength1;
      else
        sirf_restart(r, c);
      return;
    case kSirfLength1:
      // The length has 15 bits, so a set top bit rules it out; A0 has that bit and may still start
      // a frame.
      if (c & 0x80)
        sirf_restart(r, c);
      else {
        r.length = static_cast<uint16_t>(c << 8);
        r.state = kSirfLength2;
      }
      return;
    case kSirfLength2:
      r.length = static_cast<uint16_t>(r.length | c);
      if (r.length == 0 || r.length > kSirfLongestPayload)
        sirf_restart(r, c);
      else
        r.state = kSirfPayload;
      return;
    case kSirfPayload:
      // Unlike UBX, only payload bytes are summed. A sum of 0x0123 is then expected as 01, 23.
      r.sum_a = static_cast<uint16_t>((r.sum_a + c) & 0x7FFF);
      if (++r.at == r.length) r.state = kSirfSum1;
      return;
    case kSirfSum1:
      if (c == (r.sum_a >> 8))
        r.state = kSirfSum2;
      else
        sirf_restart(r, c);
      return;
    case kSirfSum2:
      if (c == (r.sum_a & 0xFF))
        r.state = kSirfEnd;
      else
        sirf_restart(r, c);
      return;
    case kSirfEnd:
      if (c == kSirfEnd1)
        r.state = kSirfEnd2State;
      else
        sirf_restart(r, c);
      return;
    default:
      if (c == kSirfEnd2) ++f.sirf;
      sirf_restart(r, c == kSirfEnd2 ? 0 : c);
      return;
  }
}

}  // namespace

void take_binary_bytes(BinaryFrames &frames, const unsigned char *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    take_ubx(frames, bytes[i]);
    take_sirf(frames, bytes[i]);
  }
}
