// serial_web: publishes the board's position from the GPS receiver on the
// serial line as "/tmp/pos_init" (first position of the run) and
// "/tmp/pos_actu" (latest), for other processes on the board to read.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_framing.h"
#include "line_holder.h"
#include "line_stream.h"
#include "position_file.h"
#include "position_publisher.h"
#include "receiver_check.h"

int fdserial;
struct termios saveterm;
struct sigaction action;

namespace {

const char kSerialDevice[] = "/dev/ttyS1";
// The two pins that carry the receiver's line, each set through the board
// kernel's mode file; the name is the prefix of its error line.
struct Pin {
  const char *mode_file;
  const char *name;
};
const Pin kUartPins[] = {
    {"/sys/devices/virtual/misc/gpio/mode/gpio0", "gpio0"},
    {"/sys/devices/virtual/misc/gpio/mode/gpio1", "gpio1"},
};
constexpr char kUartPinMode = '3';

// Set once the line's settings are saved, until they are put back: every
// way out gives the line back once. fdserial alone cannot tell, as it is 0
// (stdin) before.
volatile sig_atomic_t line_open = 0;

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

// Gives the line its settings back as they were found. Async-signal-safe;
// the descriptor itself closes with the process or the stream.
void restore_line() {
  if (!line_open) return;
  tcsetattr(fdserial, TCSANOW, &saveterm);
  line_open = 0;
}

[[noreturn]] void fail(const char *what) {
  perror(what);
  restore_line();
  exit(255);
}

// The line is another's, locked or opened exclusive: whoever /proc shows
// holding it is named on the line after the error.
[[noreturn]] void fail_held(const char *device) {
  perror(device);
  report_line_holders(device);
  exit(255);
}

}  // namespace

void init_gpio() {
  for (const Pin &pin : kUartPins) {
    FILE *mode = fopen(pin.mode_file, "w");
    if (mode == nullptr) fail(pin.name);
    // The kernel may refuse the mode; the stream hands it over only at
    // the close, so that is where a refusal shows.
    bool written = fputc(kUartPinMode, mode) != EOF;
    if (fclose(mode) != 0 || !written) fail(pin.name);
  }
}

int init_serial(const char *device, speed_t speed) {
  // No user but root can open the line (the package's udev rule makes it
  // root's, mode 0600), so it is not made exclusive (TIOCEXCL): that would
  // keep out only this program's next run, which under its unit has no
  // CAP_SYS_ADMIN, whenever a run was killed while another descriptor held
  // the line.
  int fd = open(device, O_RDWR | O_NOCTTY);
  if (fd < 0 && errno == EBUSY) fail_held(device);
  if (fd < 0) fail(device);
  // One program per line: two would split the receiver's bytes between
  // them. The second stops here, before it flushes or sets anything.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) fail_held(device);
    fail(device);
  }
  // A device that is not a terminal (a plain file, /dev/null) has no
  // settings: it cannot be the receiver's line.
  if (tcgetattr(fd, &saveterm) != 0) fail(device);
  fdserial = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  line_open = 1;

  struct termios raw = saveterm;
  raw.c_iflag = 0;
  raw.c_oflag = 0;
  raw.c_lflag = 0;
  raw.c_cflag = speed | CS8 | CLOCAL | CREAD;
  // Libraries that take the speed from the separate fields rather than
  // from the control flags get it here too.
  cfsetispeed(&raw, speed);
  cfsetospeed(&raw, speed);
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VMIN] = 1;
  if (tcflush(fd, TCIFLUSH) != 0 || tcsetattr(fd, TCSANOW, &raw) != 0) fail(device);
  return fd;
}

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
  if (check_seconds > 0) return check_receiver(kSerialDevice, check_seconds, restore_line);
  answer_arguments(argc, argv);

  action.sa_handler = hand;
  // One handler at a time: a second signal must not cut into the first's
  // giving back of the line.
  sigfillset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
  for (int sig : kOtherFatalSignals) sigaction(sig, &action, nullptr);

  init_gpio();
  fdserial = init_serial(kSerialDevice, B9600);
  // Holding the line, this is the only instance: whatever new files are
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
