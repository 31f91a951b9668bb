// Preloaded into serial_web by the board tests: right after the first
// rename that frees the new file's name, another user (nobody) puts a file
// of its own there, and SIGINT comes, before the program has noted that
// the new file is in place. The stop must leave that file alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "other_user.h"

namespace {

bool planted = false;

int plant_then_interrupt(int result, const char *freed) {
  struct stat st;
  if (result != 0 || planted || lstat(freed, &st) == 0) return result;
  planted = true;
  other_user::plant(freed);
  raise(SIGINT);
  return result;
}

}  // namespace

extern "C" int renameat2(int olddir, const char *oldpath, int newdir, const char *newpath,
                         unsigned int flags) noexcept {
  const int result = static_cast<int>(syscall(SYS_renameat2, olddir, oldpath, newdir, newpath, flags));
  return plant_then_interrupt(result, oldpath);
}

extern "C" int rename(const char *oldpath, const char *newpath) noexcept {
  const int result = static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, oldpath, AT_FDCWD, newpath, 0));
  return plant_then_interrupt(result, oldpath);
}
