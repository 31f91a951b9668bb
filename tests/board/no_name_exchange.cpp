// Preloaded into serial_web by the board tests: renameat2 refuses
// RENAME_EXCHANGE with EINVAL, as a file system that cannot exchange names
// does; every other rename works.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern "C" int renameat2(int olddir, const char *oldpath, int newdir, const char *newpath,
                         unsigned int flags) noexcept {
  if (flags & RENAME_EXCHANGE) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, olddir, oldpath, newdir, newpath, flags));
}
