// Preloaded into serial_web by the board tests: renameat2 with any flag
// fails as on a kernel before 3.15, which has no such call; a plain rename
// still works.
#include <cerrno>
#include <cstdio>

extern "C" int renameat2(int olddir, const char *oldpath, int newdir, const char *newpath,
                         unsigned int flags) noexcept {
  if (flags != 0) {
    errno = ENOSYS;
    return -1;
  }
  return renameat(olddir, oldpath, newdir, newpath);
}
