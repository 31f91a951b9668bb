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
constexpr int kNameRandomBytes = 8;
constexpr size_t kNameDigits = 2 * kNameRandomBytes;
constexpr int kNameTries = 16;
// A user racing to plant at the free path and take it away again must be
// right twice per try to keep the new file out.
constexpr int kPlaceTries = 16;
const char kHexDigits[] = "0123456789abcdef";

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
  if (pool_used + kNameRandomBytes > sizeof pool) {
    if (!fill_pool()) return false;
    pool_used = 0;
  }
  char digits[kNameDigits + 1];
  for (int i = 0; i < kNameRandomBytes; ++i) {
    unsigned char byte = pool[pool_used++];
    digits[2 * i] = kHexDigits[byte >> 4];
    digits[2 * i + 1] = kHexDigits[byte & 15];
  }
  digits[kNameDigits] = '\0';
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
  return count == kNameDigits;
}

// Read once, before the signal handler can need it.
const uid_t kOwnUser = geteuid();

// A file of this program: regular and this user's. Anything else at one of
// its names belongs to somebody else.
bool own_file(const struct stat &st) { return S_ISREG(st.st_mode) && st.st_uid == kOwnUser; }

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
  for (int tries = 0; tries < kNameTries; ++tries) {
    if (!make_new_name(path)) return -1;
    mark_unfinished(true);
    int fd = open(new_path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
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

// The exchange has put what stood at the position file's path under the new
// file's name. This program's old file goes; anything else is somebody's
// and stays. In a sticky /tmp nobody else can swap this user's file for
// another between the check and the unlink.
PublishResult clear_set_aside() {
  PublishResult result = PublishResult::kPublishedSetAside;
  struct stat st;
  if (lstat(new_path, &st) == 0 && own_file(st)) {
    unlink(new_path);
    result = PublishResult::kPublished;
  }
  mark_unfinished(false);
  return result;
}

// Gives the new file the place of `path` in one step. Exchanging the two
// names rather than renaming over `path` lets nothing there stop the
// publication (a rename cannot replace a folder) or be lost by it: a
// user's folder, file, FIFO, socket or link is moved, never deleted, and a
// link is never followed.
PublishResult put_in_place(const char *path) {
  for (int tries = 0; tries < kPlaceTries; ++tries) {
    if (renameat2(AT_FDCWD, new_path, AT_FDCWD, path, RENAME_EXCHANGE) == 0) return clear_set_aside();
    // A kernel before 3.15, or a file system that cannot exchange names:
    // the plain rename is all there is.
    if (errno == EINVAL || errno == ENOSYS) {
      if (rename(new_path, path) != 0) break;
      mark_unfinished(false);
      return PublishResult::kPublished;
    }
    if (errno != ENOENT) break;
    // The path is free: take it, unless somebody takes it first, which
    // makes it one to exchange with.
    if (renameat2(AT_FDCWD, new_path, AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
      mark_unfinished(false);
      return PublishResult::kPublished;
    }
    if (errno != EEXIST) break;
  }
  remove_new_file();
  return PublishResult::kFailed;
}

}  // namespace

PublishResult publish_file(const char *path, const char *text, size_t size) {
  int fd = create_new_file(path);
  if (fd < 0) return PublishResult::kFailed;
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
    return PublishResult::kFailed;
  }
  return put_in_place(path);
}

const char *set_aside_name() { return new_path; }

void drop_unfinished_file() {
  if (!unfinished) return;
  // The signal may come right after the rename, when the name is free
  // again and somebody else may have taken it, or after the exchange,
  // when it holds what stood at the path, which may be anybody's.
  struct stat st;
  if (lstat(new_path, &st) == 0 && own_file(st)) unlink(new_path);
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
  // between the check and the unlink. A file with a second name is not one
  // that publish_file left: it made the file under one name only.
  const int fd = dirfd(entries);
  while (const struct dirent *entry = readdir(entries)) {
    struct stat st;
    if (new_file_name(entry->d_name, base) &&
        fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && own_file(st) &&
        st.st_nlink == 1)
      unlinkat(fd, entry->d_name, 0);
  }
  closedir(entries);
}
