// Preloaded into serial_web by the board tests. getrandom hands out a
// known sequence, so that a test can take the program's next new-file
// names beforehand, as a user who could guess them would: every 8 bytes
// are the big-endian count of the 8-byte pieces handed out before.
// With GETRANDOM_FAILS set it fails as on a kernel without getrandom; with
// GETRANDOM_NOT_READY, as at boot before the kernel's generator is ready:
// a call that must not block fails with EAGAIN, any other blocks.
#include <sys/random.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
uint64_t pieces;
}

extern "C" ssize_t getrandom(void *buffer, size_t length, unsigned int flags) {
  if (std::getenv("GETRANDOM_FAILS") != nullptr) {
    errno = ENOSYS;
    return -1;
  }
  if (std::getenv("GETRANDOM_NOT_READY") != nullptr) {
    if (flags & GRND_NONBLOCK) {
      errno = EAGAIN;
      return -1;
    }
    for (;;) pause();
  }
  auto *out = static_cast<unsigned char *>(buffer);
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<unsigned char>(pieces >> (8 * (7 - i % 8)));
    if (i % 8 == 7) ++pieces;
  }
  return static_cast<ssize_t>(length);
}
