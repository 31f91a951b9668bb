#include "receiver_line.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "line_holder.h"

const char kInstanceLock[] = "/run/serial_web/lock";

namespace {

// Made by the unit (RuntimeDirectory=), or here on a start by hand: /run is
// root's alone, so no user can create the lock first or put a link there.
const char kInstanceLockFolder[] = "/run/serial_web";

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

// The line's settings as this run found them, and the descriptor they go
// back on.
int line_fd = -1;
struct termios saved_settings;

// Set once the line's settings are saved, until they are put back: every
// way out gives the line back once.
volatile sig_atomic_t line_saved = 0;

[[noreturn]] void fail(const char *what) {
  perror(what);
  restore_line();
  exit(255);
}

// The line is another's, opened exclusive while this run has no right to
// open it all the same: whoever /proc shows holding it is named after the
// error.
[[noreturn]] void fail_held(const char *device) {
  perror(device);
  report_holders(device);
  exit(255);
}

int open_line(const char *device) {
  // Not blocking: with the modem lines not yet ignored (CLOCAL off, as a
  // line may be left) a blocking open waits for a carrier that a GPS
  // receiver never raises.
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EBUSY) fail_held(device);
  if (fd < 0) fail(device);
  return fd;
}

// Every descriptor opened on the line before this start is hung up: it
// reads nothing more, and can no longer lock, make exclusive or retune the
// line. An exclusive mode left by another (TIOCEXCL) is lifted first, as
// it would keep out this run's own open after the hang-up. The hang-up
// needs CAP_SYS_ADMIN; without it (a start by hand in a container, an
// emulator that does not pass the call on) the line is taken as found.
// Returns whether the line was hung up, the descriptor with it.
bool hang_up_earlier_descriptors(int fd) {
  ioctl(fd, TIOCNXCL);
  return ioctl(fd, TIOCVHANGUP) == 0;
}

// CAP_SYS_ADMIN was needed for the hang-up alone: nothing after it runs
// with any capability.
void drop_capabilities() {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0) fail("capabilities");
}

}  // namespace

bool take_instance_lock() {
  if (mkdir(kInstanceLockFolder, 0700) != 0 && errno != EEXIST) fail(kInstanceLockFolder);
  // Kept open, without a close-on-exec gap, until the process ends.
  const int fd = open(kInstanceLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail(kInstanceLock);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) fail(kInstanceLock);
  close(fd);
  return false;
}

void fail_instance_held() {
  errno = EWOULDBLOCK;
  fail_held(kInstanceLock);
}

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
  int fd = open_line(device);
  // A device that is not a terminal (a plain file, /dev/null) has no
  // settings: it cannot be the receiver's line. Saved before the hang-up,
  // which may reset them (a pseudo-terminal does).
  if (tcgetattr(fd, &saved_settings) != 0) fail(device);
  if (hang_up_earlier_descriptors(fd)) {
    close(fd);
    fd = open_line(device);
  }
  line_fd = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  line_saved = 1;
  drop_capabilities();

  // From here on the line is read blocking.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail(device);
  struct termios raw = saved_settings;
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

void restore_line() {
  if (!line_saved) return;
  tcsetattr(line_fd, TCSANOW, &saved_settings);
  line_saved = 0;
}
