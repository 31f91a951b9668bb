// Preloaded into serial_web by the board tests: every fopencookie fails as
// it does when no memory is left, so that the read stream over the line
// cannot be made.
#include <cerrno>
#include <cstdio>

extern "C" FILE *fopencookie(void *, const char *, cookie_io_functions_t) noexcept {
  errno = ENOMEM;
  return nullptr;
}
