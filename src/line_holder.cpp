#include "line_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMostHolders = 8;

struct Holders {
  pid_t pids[kMostHolders];
  int count = 0;

  void add(pid_t pid) {
    if (pid <= 0 || pid == getpid() || count == kMostHolders) return;
    for (int i = 0; i < count; ++i) {
      if (pids[i] == pid) return;
    }
    pids[count++] = pid;
  }
};

// The process that holds the lock on the device node, from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:85 0 EOF". A waiter's line has
// "->" after its number and holds nothing.
void add_lock_holders(const struct stat &node, Holders &holders) {
  FILE *locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return;
  char line[256];
  while (fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], mode[16], access[16];
    long pid;
    unsigned dev_major, dev_minor;
    unsigned long long inode;
    if (sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &dev_major,
               &dev_minor, &inode) == 7 &&
        strcmp(kind, "FLOCK") == 0 && dev_major == major(node.st_dev) && dev_minor == minor(node.st_dev) &&
        inode == node.st_ino)
      holders.add(static_cast<pid_t>(pid));
  }
  fclose(locks);
}

bool all_digits(const char *name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// Every process with the device open, through its descriptors in
// /proc/PID/fd: the same character device, whatever node it was opened by.
void add_openers(const struct stat &node, Holders &holders) {
  DIR *procs = opendir("/proc");
  if (procs == nullptr) return;
  while (const struct dirent *proc = readdir(procs)) {
    if (!all_digits(proc->d_name)) continue;
    char dir[sizeof proc->d_name + 16];
    snprintf(dir, sizeof dir, "/proc/%s/fd", proc->d_name);
    DIR *fds = opendir(dir);
    if (fds == nullptr) continue;  // gone, or not ours to look at
    while (const struct dirent *fd = readdir(fds)) {
      char path[sizeof dir + sizeof fd->d_name];
      struct stat st;
      if (all_digits(fd->d_name) && snprintf(path, sizeof path, "%s/%s", dir, fd->d_name) > 0 &&
          stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == node.st_rdev) {
        holders.add(static_cast<pid_t>(atol(proc->d_name)));
        break;
      }
    }
    closedir(fds);
  }
  closedir(procs);
}

// The process's command name; a byte that is no printable character is
// shown as '?', so that no name can add a line of its own to the journal.
bool command_name(pid_t pid, char *name, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(pid));
  FILE *comm = fopen(path, "re");
  if (comm == nullptr) return false;
  bool found = fgets(name, static_cast<int>(size), comm) != nullptr;
  fclose(comm);
  if (!found) return false;
  name[strcspn(name, "\n")] = '\0';
  for (char *c = name; *c != '\0'; ++c) {
    if (*c < ' ' || *c == 0x7f) *c = '?';
  }
  return true;
}

}  // namespace

void report_line_holders(const char *device) {
  struct stat node;
  if (stat(device, &node) != 0) return;
  Holders holders;
  add_lock_holders(node, holders);
  if (holders.count == 0) add_openers(node, holders);

  char line[512];
  size_t used = 0;
  int named = 0;
  for (int i = 0; i < holders.count; ++i) {
    char name[32];
    if (!command_name(holders.pids[i], name, sizeof name)) continue;  // ended meanwhile
    int n = snprintf(line + used, sizeof line - used, "%s%ld (%s)", named == 0 ? "" : ", ",
                     static_cast<long>(holders.pids[i]), name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line - used) break;
    used += static_cast<size_t>(n);
    ++named;
  }
  if (named > 0) fprintf(stderr, "%s: held by %s\n", device, line);
}
