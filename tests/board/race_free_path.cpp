// Preloaded into serial_web by the board tests: a user who races the
// program for the free path /tmp/pos_actu. Each time the program, having
// found the path free, goes to take it, the user (nobody) plants a file
// there first; each time the program then goes to exchange names with that
// file, the user takes it away again. The user wins RACE_ROUNDS rounds,
// then leaves the last file planted.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "other_user.h"

namespace {

const char kRacedPath[] = "/tmp/pos_actu";
int wins = 0;
bool planted = false;

int rounds() {
  const char *setting = std::getenv("RACE_ROUNDS");
  return setting == nullptr ? 0 : std::atoi(setting);
}

}  // namespace

extern "C" int renameat2(int olddir, const char *oldpath, int newdir, const char *newpath,
                         unsigned int flags) noexcept {
  if (std::strcmp(newpath, kRacedPath) == 0 && wins < rounds()) {
    if (flags == RENAME_EXCHANGE && planted) {
      if (!other_user::remove(newpath)) _exit(99);
      planted = false;
    } else if (flags == RENAME_NOREPLACE && !planted) {
      if (!other_user::plant(newpath)) _exit(99);
      planted = true;
      ++wins;
    }
  }
  return static_cast<int>(syscall(SYS_renameat2, olddir, oldpath, newdir, newpath, flags));
}
