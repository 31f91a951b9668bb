#include "line_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Writes the report line piece by piece, so that any number of holders
// fits: the path's prefix before the first, a comma before each other.
struct Report {
  const char *path;
  FILE *out;
  bool any = false;

  void add(pid_t pid);
};

// Reads an unsigned number in `base` at `p`, moving past it: false when
// there is no digit or it does not fit.
bool read_number(const char *&p, unsigned base, unsigned long long &value) {
  value = 0;
  const char *start = p;
  for (;; ++p) {
    unsigned digit;
    if (*p >= '0' && *p <= '9')
      digit = static_cast<unsigned>(*p - '0');
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      digit = static_cast<unsigned>(*p - 'a' + 10);
    else
      break;
    if (value > (~0ULL - digit) / base) return false;
    value = value * base + digit;
  }
  return p != start;
}

bool read_word(const char *&p, const char *word) {
  const size_t n = strlen(word);
  if (strncmp(p, word, n) != 0 || (p[n] != ' ' && p[n] != '\0')) return false;
  p += n;
  return true;
}

void skip_blanks(const char *&p) {
  while (*p == ' ') ++p;
}

void skip_word(const char *&p) {
  while (*p != ' ' && *p != '\0' && *p != '\n') ++p;
}

// The pid that a line of /proc/locks gives as holding an flock on `node`,
// or 0: "1: FLOCK  ADVISORY  WRITE 1234 00:05:85 0 EOF", device numbers in
// hex, the inode in decimal. A waiter's line has "->" after its number and
// holds nothing.
pid_t flock_holder(const char *line, const struct stat &node) {
  const char *p = line;
  unsigned long long number, pid, dev_major, dev_minor, inode;
  if (!read_number(p, 10, number) || *p++ != ':') return 0;
  skip_blanks(p);
  if (!read_word(p, "FLOCK")) return 0;
  for (int field = 0; field < 2; ++field) {  // ADVISORY, then READ or WRITE
    skip_blanks(p);
    skip_word(p);
  }
  skip_blanks(p);
  if (!read_number(p, 10, pid) || *p++ != ' ') return 0;
  if (!read_number(p, 16, dev_major) || *p++ != ':') return 0;
  if (!read_number(p, 16, dev_minor) || *p++ != ':') return 0;
  if (!read_number(p, 10, inode) || *p != ' ') return 0;
  const bool same = dev_major == major(node.st_dev) && dev_minor == minor(node.st_dev) && inode == node.st_ino;
  return same && pid > 0 && pid < 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

// The holders of the flocks on the node, each once, in the order of their
// pids: one pass over /proc/locks for each, as a process with several
// descriptors may hold several shared locks.
void report_lock_holders(const struct stat &node, Report &report) {
  pid_t last = 0;
  for (;;) {
    FILE *locks = fopen("/proc/locks", "re");
    if (locks == nullptr) return;
    pid_t next = 0;
    char line[256];
    while (fgets(line, sizeof line, locks) != nullptr) {
      const pid_t pid = flock_holder(line, node);
      if (pid > last && (next == 0 || pid < next)) next = pid;
    }
    fclose(locks);
    if (next == 0) return;
    report.add(next);
    last = next;
  }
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
void report_openers(const struct stat &node, Report &report) {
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
        report.add(static_cast<pid_t>(atol(proc->d_name)));
        break;
      }
    }
    closedir(fds);
  }
  closedir(procs);
}

// The command name as /proc/PID/comm has it, without its line end: false
// when the process has ended meanwhile.
bool command_name(pid_t pid, char *name, size_t size, size_t &length) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, name, size);
  close(fd);
  if (n <= 0) return false;
  length = static_cast<size_t>(n);
  if (name[length - 1] == '\n') --length;
  return true;
}

void Report::add(pid_t pid) {
  if (pid == getpid()) return;
  char name[64];
  size_t length;
  if (!command_name(pid, name, sizeof name, length)) return;  // ended meanwhile
  if (any)
    fputs(", ", out);
  else
    fprintf(out, "%s: held by ", path);
  any = true;
  fprintf(out, "%ld (", static_cast<long>(pid));
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte >= 0x7f || byte == '\\')
      fprintf(out, "\\x%02x", byte);
    else
      fputc(byte, out);
  }
  fputc(')', out);
}

// Every holder of `path` that /proc shows, on `out`: whether there was one.
bool write_holders(const char *path, FILE *out) {
  struct stat node;
  if (stat(path, &node) != 0) return false;
  Report report{path, out};
  report_lock_holders(node, report);
  if (!report.any && S_ISCHR(node.st_mode)) report_openers(node, report);
  return report.any;
}

}  // namespace

void report_holders(const char *path) {
  if (write_holders(path, stderr)) fputc('\n', stderr);
}

void describe_holders(const char *path, char *text, size_t size) {
  if (size == 0) return;
  text[0] = '\0';
  // The last byte stays the NUL: a stream on a full buffer ends without one.
  FILE *out = fmemopen(text, size - 1, "w");
  if (out == nullptr) return;
  write_holders(path, out);
  fclose(out);
  text[size - 1] = '\0';
}
