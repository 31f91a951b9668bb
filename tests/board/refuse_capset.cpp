// Preloaded into serial_web by the board tests: giving up capabilities
// (capset) is refused, as a system call filter that lets the call fail
// refuses it; every other system call goes through.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

extern "C" long syscall(long number, ...) noexcept {
  if (number == SYS_capset) {
    errno = EPERM;
    return -1;
  }
  // The arguments as the kernel takes them: six words, of which the call
  // uses those it has.
  va_list args;
  va_start(args, number);
  long a[6];
  for (long &word : a) word = va_arg(args, long);
  va_end(args);
  using Syscall = long (*)(long, ...);
  static const Syscall next = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
  return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
