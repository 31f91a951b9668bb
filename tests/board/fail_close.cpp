// Preloaded into serial_web by the board tests: while /tmp/close-fails
// exists, closing a new position file fails with EIO after the descriptor
// is closed, as a close does that brings the news of a write the kernel
// could not complete (a full or failing disk). Other closes are left alone.
// Async-signal-safe, as the program's handler closes the line.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char kNewFilePrefix[] = "/tmp/pos_";

bool new_position_file(int fd) {
  char link[32] = "/proc/self/fd/";
  char digits[16];
  int count = 0;
  for (unsigned n = static_cast<unsigned>(fd); count == 0 || n > 0; n /= 10) digits[count++] = '0' + n % 10;
  size_t length = std::strlen(link);
  while (count > 0) link[length++] = digits[--count];
  link[length] = '\0';
  char path[256];
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return std::strncmp(path, kNewFilePrefix, sizeof kNewFilePrefix - 1) == 0;
}

}  // namespace

extern "C" int close(int fd) {
  const int saved = errno;
  const bool fails = new_position_file(fd) && access("/tmp/close-fails", F_OK) == 0;
  errno = saved;
  if (syscall(SYS_close, fd) != 0) return -1;
  if (!fails) return 0;
  errno = EIO;
  return -1;
}
