// Preloaded into serial_web by the board tests: a file system that takes no
// rename flag at all. As the kernel does, what the flags ask about the
// target is looked at first (an exchange with nothing there fails with
// ENOENT, a no-replace onto something there with EEXIST); then the file
// system refuses the flag with EINVAL. A plain rename works.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern "C" int renameat2(int olddir, const char *oldpath, int newdir, const char *newpath,
                         unsigned int flags) noexcept {
  if (flags == 0) return renameat(olddir, oldpath, newdir, newpath);
  struct stat st;
  const bool there = fstatat(newdir, newpath, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if ((flags & RENAME_EXCHANGE) && !there)
    errno = ENOENT;
  else if ((flags & RENAME_NOREPLACE) && there)
    errno = EEXIST;
  else
    errno = EINVAL;
  return -1;
}
