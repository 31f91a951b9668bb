// Preloaded into serial_web by the board tests: a file system that takes no
// rename flag at all. As the kernel does, what the flags ask about the
// target is looked at first (an exchange with nothing there fails with
// ENOENT, a no-replace onto something there with EEXIST); then the file
// system refuses the flag with EINVAL. A plain rename works.
// With REPLACE_BEFORE_LINK=PATH, the first link of a new file into place
// comes just after the file at PATH (root's, one name, as the program's
// own look) has taken the new file's name, as only root could do in the
// sticky /tmp.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
bool replaced = false;
}  // namespace

// The program links the file it opened, through /proc/self/fd/N: the
// name it had is what that link shows.
extern "C" int linkat(int olddir, const char *from, int newdir, const char *to, int flags) noexcept {
  const char *replacement = std::getenv("REPLACE_BEFORE_LINK");
  if (replacement != nullptr && !replaced) {
    replaced = true;
    char name[256];
    const ssize_t n = readlink(from, name, sizeof name - 1);
    if (n <= 0) _exit(99);
    name[n] = '\0';
    if (rename(replacement, name) != 0) _exit(99);
  }
  return static_cast<int>(syscall(SYS_linkat, olddir, from, newdir, to, flags));
}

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
