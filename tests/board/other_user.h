// For the shims preloaded into serial_web: another user of the board
// (nobody) who plants and removes files on the program's request. The
// program gives up every capability once it has the line, so it could not
// make a file another's by itself: the user is a process of its own, forked
// before the program's main, that acts with its own rights.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <grp.h>

#include <csignal>
#include <cstring>

namespace other_user {

constexpr uid_t kNobody = 65534;
constexpr size_t kMostPath = 256;

static int requests = -1, answers = -1;

// Runs as the user: 'p' plants a file holding "planted" at the path, 'u'
// removes what is there; the answer is 1 when it was done.
[[noreturn]] static void serve(int in, int out) {
  char request[kMostPath + 1];
  while (read(in, request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
    request[kMostPath] = '\0';
    const char *path = request + 1;
    char done = 0;
    if (request[0] == 'p') {
      const int fd = open(path, O_CREAT | O_EXCL | O_WRONLY, 0644);
      done = fd >= 0 && write(fd, "planted", 7) == 7;
      if (fd >= 0) close(fd);
    } else if (request[0] == 'u') {
      done = unlink(path) == 0;
    }
    if (write(out, &done, 1) != 1) break;
  }
  _exit(0);
}

// Forks the user, while the program still has the right to become nobody.
__attribute__((constructor)) static void start() {
  int to_user[2], from_user[2];
  if (pipe2(to_user, O_CLOEXEC) != 0 || pipe2(from_user, O_CLOEXEC) != 0) _exit(99);
  const pid_t pid = fork();
  if (pid < 0) _exit(99);
  if (pid == 0) {
    // Ends with the program, whatever way it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(99);
    close(to_user[1]);
    close(from_user[0]);
    serve(to_user[0], from_user[1]);
  }
  close(to_user[0]);
  close(from_user[1]);
  requests = to_user[1];
  answers = from_user[0];
}

// Asks the user to act on `path`; false when it could not.
static bool ask(char what, const char *path) {
  char request[kMostPath + 1] = {what};
  strncpy(request + 1, path, kMostPath - 1);
  char done = 0;
  return write(requests, request, sizeof request) == static_cast<ssize_t>(sizeof request) &&
         read(answers, &done, 1) == 1 && done == 1;
}

[[maybe_unused]] static bool plant(const char *path) { return ask('p', path); }
[[maybe_unused]] static bool remove(const char *path) { return ask('u', path); }

}  // namespace other_user
