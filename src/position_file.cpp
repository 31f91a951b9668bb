#include "position_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

// Name of the new file while it exists; read by the signal handler only
// while `unfinished` is set, and never rewritten while it is.
char new_path[256];
volatile sig_atomic_t unfinished = 0;

// Names taken by leftovers are skipped, but not without end.
constexpr int NAME_TRIES = 64;

void mark_unfinished(bool on) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  unfinished = on;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool write_all(int fd, const char *text, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, text, size);
    if (n < 0) return false;
    text += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Parts of the new file's name. Plain variables, not function statics: a
// guarded static would pull the C++ runtime's locking into the program.
long own_pid;
unsigned long count;

// Opens a new file named after `path`, this process and a counter.
int create_new_file(const char *path) {
  if (own_pid == 0) own_pid = static_cast<long>(getpid());
  for (int tries = 0; tries < NAME_TRIES; ++tries) {
    snprintf(new_path, sizeof new_path, "%s.%ld.%lu", path, own_pid, count++);
    mark_unfinished(true);
    int fd = open(new_path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    mark_unfinished(false);
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Removes the new file, keeping the errno of the failure that led here.
void remove_new_file() {
  int saved = errno;
  unlink(new_path);
  mark_unfinished(false);
  errno = saved;
}

}  // namespace

publish_result publish_file(const char *path, const char *text, size_t size) {
  int fd = create_new_file(path);
  if (fd < 0) return CREATE_FAILED;
  bool written = write_all(fd, text, size);
  int saved = errno;
  // A failed close can be the first news of a failed write.
  if (close(fd) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (!written) {
    errno = saved;
    remove_new_file();
    return WRITE_FAILED;
  }
  if (rename(new_path, path) != 0) {
    remove_new_file();
    return RENAME_FAILED;
  }
  mark_unfinished(false);
  return PUBLISHED;
}

void drop_unfinished_file() {
  if (unfinished) unlink(new_path);
}
