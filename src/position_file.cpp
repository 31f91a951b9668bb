// 64-bit directory offsets and inode numbers on the 32-bit board too:
// otherwise readdir and stat fail with EOVERFLOW where the kernel or the
// file system gives larger ones (a 64-bit kernel under 32-bit programs).
#define _FILE_OFFSET_BITS 64

#include "position_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Name of the new file while it exists; read by the signal handler only
// while `unfinished` is set, and never rewritten while it is.
char new_path[256];
volatile sig_atomic_t unfinished = 0;

// 64 random bits per name: a user who watches /tmp cannot make the next
// name before it is used, so the names need few tries.
constexpr int NAME_RANDOM_BYTES = 8;
constexpr size_t NAME_DIGITS = 2 * NAME_RANDOM_BYTES;
constexpr int NAME_TRIES = 16;
const char HEX_DIGITS[] = "0123456789abcdef";

// Random bytes are drawn a pool at a time: one system call per 32 names.
unsigned char pool[256];
size_t pool_used = sizeof pool;

void mark_unfinished(bool on) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  unfinished = on;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool fill_pool() {
  // Without blocking: at boot the kernel's generator may not be ready yet,
  // and a kernel older than 3.17 has no getrandom; /dev/urandom serves both.
  if (getrandom(pool, sizeof pool, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof pool)) return true;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, pool, sizeof pool);
  close(fd);
  return n == static_cast<ssize_t>(sizeof pool);
}

// Puts a fresh random name next to `path` into new_path.
bool make_new_name(const char *path) {
  if (pool_used + NAME_RANDOM_BYTES > sizeof pool) {
    if (!fill_pool()) return false;
    pool_used = 0;
  }
  char digits[NAME_DIGITS + 1];
  for (int i = 0; i < NAME_RANDOM_BYTES; ++i) {
    unsigned char byte = pool[pool_used++];
    digits[2 * i] = HEX_DIGITS[byte >> 4];
    digits[2 * i + 1] = HEX_DIGITS[byte & 15];
  }
  digits[NAME_DIGITS] = '\0';
  int n = snprintf(new_path, sizeof new_path, "%s.%s", path, digits);
  if (n < 0 || static_cast<size_t>(n) >= sizeof new_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Whether `name` is one that make_new_name gives for the file named `base`.
bool new_file_name(const char *name, const char *base) {
  size_t length = strlen(base);
  if (strncmp(name, base, length) != 0 || name[length] != '.') return false;
  const char *digits = name + length + 1;
  size_t count = 0;
  for (; digits[count] != '\0'; ++count) {
    char c = digits[count];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return count == NAME_DIGITS;
}

// A new file of this program: regular, this user's, and with no other name.
// Anything else under such a name belongs to somebody else.
bool own_new_file(const struct stat &st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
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

// Opens a new file under a random name next to `path`. A name that is
// taken, by whatever, is left alone for another random one.
int create_new_file(const char *path) {
  for (int tries = 0; tries < NAME_TRIES; ++tries) {
    if (!make_new_name(path)) return -1;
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
  if (!unfinished) return;
  // The signal may come right after the rename, when the name is free
  // again and somebody else may have taken it.
  struct stat st;
  if (lstat(new_path, &st) == 0 && own_new_file(st)) unlink(new_path);
}

void remove_leftovers(const char *path) {
  char dir[256] = ".";
  const char *base = path;
  if (const char *slash = strrchr(path, '/')) {
    size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= sizeof dir) return;
    memcpy(dir, path, length);
    dir[length] = '\0';
    base = slash + 1;
  }
  // A directory that cannot be read holds nothing to clean; publication
  // reports what is wrong with it.
  DIR *entries = opendir(dir);
  if (entries == nullptr) return;
  // In a sticky /tmp nobody else can swap this user's file for another
  // between the check and the unlink.
  const int fd = dirfd(entries);
  while (const struct dirent *entry = readdir(entries)) {
    struct stat st;
    if (new_file_name(entry->d_name, base) &&
        fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && own_new_file(st))
      unlinkat(fd, entry->d_name, 0);
  }
  closedir(entries);
}
