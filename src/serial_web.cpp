// serial_web: publishes the board's position from the GPS receiver on the
// serial line as "/tmp/pos_init" (first position of the run) and
// "/tmp/pos_actu" (latest), for other processes on the board to read.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_framing.h"
#include "line_stream.h"
#include "position_file.h"
#include "position_publisher.h"
#include "receiver_check.h"
#include "receiver_line.h"

int fdserial;
struct sigaction action;

namespace {

const char kSerialDevice[] = "/dev/ttyS1";

// The ways a supervisor, a shell or a user stops the program: each ends it
// as the service's stop does.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Other signals that end a process unless handled: the line and the new
// file are put right first, then the signal ends the program as it would
// have.
const int kOtherFatalSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM,
                                   SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR};

// The program needs no arguments: device, speed, pins and paths are fixed.
// Anything on its command line but --check is answered here, before the
// pins, the line or /tmp are touched, so that a curious `serial_web --help`
// on a board does not take the receiver's line away from the running
// service.
const char kUsage[] =
    "usage: serial_web [--help | --version | --check [SECONDS]]\n"
    "Publishes the position of the GPS receiver on /dev/ttyS1 to /tmp/pos_init\n"
    "(first of the run) and /tmp/pos_actu (latest); runs with no argument, as\n"
    "the service serial_web. --check reads the receiver for SECONDS (10) while\n"
    "the service is stopped, and tells what it sends. See serial_web(8).\n";

// What was asked for counts as answered only once it is written: a full
// disk or a closed pipe shows at the latest in the close.
[[noreturn]] void answer(const char *text) {
  if (fputs(text, stdout) == EOF || fclose(stdout) != 0) {
    perror("stdout");
    exit(255);
  }
  exit(0);
}

// Returns only when there is no argument, the program's one way to run.
void answer_arguments(int argc, char **argv) {
  if (argc <= 1) return;
  if (argc == 2 && strcmp(argv[1], "--help") == 0) answer(kUsage);
  if (argc == 2 && strcmp(argv[1], "--version") == 0) answer("serial_web " SERIAL_WEB_VERSION "\n");
  fputs(kUsage, stderr);
  exit(2);
}

[[noreturn]] void fail(const char *what) {
  perror(what);
  restore_line();
  exit(255);
}

}  // namespace

void hand(int sig) {
  drop_unfinished_file();
  restore_line();
  for (int stop : kStopSignals) {
    if (sig == stop) _exit(0);
  }
  // Blocked while the handler runs, the signal ends the program as soon
  // as the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

int main(int argc, char **argv) {
  const int check_seconds = receiver_check_seconds(argc, argv);
  if (check_seconds > 0) return check_receiver(kSerialDevice, check_seconds);
  answer_arguments(argc, argv);

  action.sa_handler = hand;
  // One handler at a time: a second signal must not cut into the first's
  // giving back of the line.
  sigfillset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
  for (int sig : kOtherFatalSignals) sigaction(sig, &action, nullptr);

  // A second serial_web ends here, before it touches the pins, the line
  // or /tmp.
  if (!take_instance_lock()) fail_instance_held();
  init_gpio();
  fdserial = init_serial(kSerialDevice, B9600);
  // Holding the lock, this is the only instance: whatever new files are
  // in /tmp were left by an earlier run that was killed.
  remove_publication_leftovers();
  // The position files are for every process on the board, and only for
  // this one to change, whatever umask it was started with.
  umask(S_IWGRP | S_IWOTH);

  FILE *in = open_line_stream(fdserial);
  if (in == nullptr) fail(kSerialDevice);

  char line[kLineBufferSize];
  while (next_sentence(in, line)) mad(line);
  if (ferror(in)) fail(kSerialDevice);

  restore_line();
  fclose(in);
  return 0;
}
