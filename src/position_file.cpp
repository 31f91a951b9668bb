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

// Name of the new file while it exists, and the file itself; read by the
// signal handler only while `unfinished` is set, and never rewritten while
// it is.
char new_path[256];
dev_t new_device;
ino_t new_inode;
// The new file as written, to know it again before it is linked into place.
dev_t written_device;
ino_t written_inode;
volatile sig_atomic_t unfinished = 0;

// Where what stood at a path was moved when names cannot be exchanged.
char kept_path[256];
// Where the last publication put what stood at the path.
const char *set_aside = new_path;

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

// Puts a fresh random name next to `path` into `name`.
bool make_random_name(const char *path, char *name, size_t size) {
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
  int n = snprintf(name, size, "%s.%s", path, digits);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Whether `name` is one that make_random_name gives for the file named `base`.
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

// The errors by which a kernel or a file system says that a rename flag
// is not supported here: no call at all (a kernel before 3.15), a flag the
// file system refuses, or a system call filter that lets the call fail.
bool not_supported_here(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// Read once, before the signal handler can need it.
const uid_t kOwnUser = geteuid();

// A file of this program: regular, this user's, and with one name, as it
// makes them. Anything else at one of its names belongs to somebody else:
// another user's, or a second name of somebody's file.
bool own_file(const struct stat &st) {
  return S_ISREG(st.st_mode) && st.st_uid == kOwnUser && st.st_nlink == 1;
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
  for (int tries = 0; tries < kNameTries; ++tries) {
    if (!make_random_name(path, new_path, sizeof new_path)) return -1;
    mark_unfinished(true);
    new_inode = 0;  // known only while the file has a second name
    int fd = open(new_path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
      written_device = st.st_dev;
      written_inode = st.st_ino;
      return fd;
    }
    if (fd >= 0) {
      const int saved = errno;
      close(fd);
      unlink(new_path);
      mark_unfinished(false);
      errno = saved;
      return -1;
    }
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
  set_aside = new_path;
  mark_unfinished(false);
  return result;
}

// Takes the free name `to` for the new file `from` without replacing
// anything that gets there first: RENAME_NOREPLACE, or where the kernel or
// the file system lacks it a link, which replaces nothing either, and the
// old name's removal.
bool place_at_free_name(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (!not_supported_here(errno)) return false;
  // With two names the file is no longer one of this program's by its
  // look: a stop meanwhile knows it by its identity. What is linked into
  // place is the file written and nothing else, even if something took its
  // name meanwhile: the object opened is checked, and linked through its
  // descriptor.
  const int fd = open(from, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !own_file(st) || st.st_dev != written_device || st.st_ino != written_inode) {
    close(fd);
    errno = ESTALE;
    return false;
  }
  new_device = st.st_dev;
  new_inode = st.st_ino;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  char opened[32];
  snprintf(opened, sizeof opened, "/proc/self/fd/%d", fd);
  const bool linked = linkat(AT_FDCWD, opened, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  if (!linked) return false;
  unlink(from);
  return true;
}

// Moves what stands at `path` to a fresh random name next to it, in
// kept_path. Without RENAME_NOREPLACE the name is one that is free just
// before: nobody can guess it in time to take it.
bool move_aside(const char *path) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    if (!make_random_name(path, kept_path, sizeof kept_path)) return false;
    if (renameat2(AT_FDCWD, path, AT_FDCWD, kept_path, RENAME_NOREPLACE) == 0) return true;
    if (not_supported_here(errno)) {
      struct stat st;
      if (lstat(kept_path, &st) == 0) continue;
      return errno == ENOENT && rename(path, kept_path) == 0;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// Where names cannot be exchanged (a kernel before 3.15, or a file system
// that refuses RENAME_EXCHANGE): this program's old file is renamed over;
// anything else is first moved aside and kept, never overwritten or
// followed. A reader may find the path empty in between.
PublishResult replace_without_exchange(const char *path) {
  PublishResult result = PublishResult::kPublished;
  for (int tries = 0; tries < kPlaceTries; ++tries) {
    struct stat st;
    if (lstat(path, &st) == 0) {
      // In a sticky /tmp nobody else can put something in the place of
      // this user's file between the look and the rename.
      if (own_file(st)) {
        if (rename(new_path, path) != 0) break;
        mark_unfinished(false);
        return result;
      }
      if (move_aside(path)) {
        result = PublishResult::kPublishedSetAside;
        set_aside = kept_path;
      } else if (errno != ENOENT) {  // not gone meanwhile
        break;
      }
    } else if (errno != ENOENT) {
      break;
    }
    if (place_at_free_name(new_path, path)) {
      mark_unfinished(false);
      return result;
    }
    if (errno != EEXIST) break;
  }
  remove_new_file();
  return PublishResult::kFailed;
}

// Gives the new file the place of `path` in one step. Exchanging the two
// names rather than renaming over `path` lets nothing there stop the
// publication (a rename cannot replace a folder) or be lost by it: a
// user's folder, file, FIFO, socket or link is moved, never deleted, and a
// link is never followed.
PublishResult put_in_place(const char *path) {
  for (int tries = 0; tries < kPlaceTries; ++tries) {
    if (renameat2(AT_FDCWD, new_path, AT_FDCWD, path, RENAME_EXCHANGE) == 0) return clear_set_aside();
    if (not_supported_here(errno)) return replace_without_exchange(path);
    if (errno != ENOENT) break;
    // The path is free: take it, unless somebody takes it first, which
    // makes it one to exchange with.
    if (renameat2(AT_FDCWD, new_path, AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
      mark_unfinished(false);
      return PublishResult::kPublished;
    }
    // A file system that looks at the free path before it refuses the flag.
    if (not_supported_here(errno)) return replace_without_exchange(path);
    if (errno != EEXIST) break;
  }
  remove_new_file();
  return PublishResult::kFailed;
}

}  // namespace

PublishResult publish_file(const char *path, const char *text, size_t size, bool own_file_there) {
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
  // Four system calls in all, where the program's own file stands.
  if (own_file_there && rename(new_path, path) == 0) {
    mark_unfinished(false);
    return PublishResult::kPublished;
  }
  return put_in_place(path);
}

const char *set_aside_name() { return set_aside; }

void drop_unfinished_file() {
  if (!unfinished) return;
  // The signal may come right after the rename, when the name is free
  // again and somebody else may have taken it, or after the exchange,
  // when it holds what stood at the path, which may be anybody's. While
  // a link puts the new file in place, the file has two names.
  struct stat st;
  if (lstat(new_path, &st) == 0 &&
      (own_file(st) || (S_ISREG(st.st_mode) && st.st_dev == new_device && st.st_ino == new_inode)))
    unlink(new_path);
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
        fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && own_file(st))
      unlinkat(fd, entry->d_name, 0);
  }
  closedir(entries);
}
