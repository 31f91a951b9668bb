// serial_web: publishes the board's position from the GPS receiver on the
// serial line as "/tmp/pos_init" (first position of the run) and
// "/tmp/pos_actu" (latest), for other processes on the board to read.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GPS.h"
#include "line_framing.h"
#include "line_stream.h"
#include "position_file.h"

int fdserial;
struct termios saveterm;
struct sigaction action;
int32_t cpt_trame;

namespace {

const char SERIAL_DEVICE[] = "/dev/ttyS1";
const char *const PIN_MODE_FILES[] = {
    "/sys/devices/virtual/misc/gpio/mode/gpio0",
    "/sys/devices/virtual/misc/gpio/mode/gpio1",
};
const char *const PIN_NAMES[] = {"gpio0", "gpio1"};
constexpr char UART_PIN_MODE = '3';

// Set once the line's settings are saved: from then on every way out puts
// them back. fdserial alone cannot tell, as it is 0 (stdin) before.
volatile sig_atomic_t line_open = 0;

// Set while position files fail to be written, so that a full /tmp is
// reported once per run of failures and not once per sentence.
bool publication_failing = false;

void restore_line() {
  if (line_open) tcsetattr(fdserial, TCSANOW, &saveterm);
}

[[noreturn]] void fail(const char *what) {
  perror(what);
  restore_line();
  exit(255);
}

}  // namespace

void init_gpio() {
  for (int pin = 0; pin < 2; ++pin) {
    FILE *mode = fopen(PIN_MODE_FILES[pin], "w");
    if (mode == nullptr) fail(PIN_NAMES[pin]);
    fputc(UART_PIN_MODE, mode);
    fclose(mode);
  }
}

int init_serial(const char *device, speed_t speed) {
  int fd = open(device, O_RDWR | O_NOCTTY);
  if (fd < 0) fail(device);
  tcgetattr(fd, &saveterm);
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
  tcflush(fd, TCIFLUSH);
  tcsetattr(fd, TCSANOW, &raw);
  return fd;
}

void close_serial(int fd) {
  tcsetattr(fd, TCSANOW, &saveterm);
  close(fd);
}

void mad(const char *line) {
  parse(line);
  if (!fix) return;

  char text[64];
  int size = snprintf(text, sizeof text, "%lf %lf", latitude_fixed * 1e-7, longitude_fixed * 1e-7);
  const bool first = cpt_trame == 0;
  const char *path = first ? "/tmp/pos_init" : "/tmp/pos_actu";
  const char *name = first ? "pos_init" : "pos_actu";

  switch (publish_file(path, text, static_cast<size_t>(size))) {
    case PUBLISHED:
      publication_failing = false;
      ++cpt_trame;
      break;
    case WRITE_FAILED:
      if (!publication_failing) perror(name);
      publication_failing = true;
      break;
    case CREATE_FAILED:
    case RENAME_FAILED:
      fail(name);
  }
}

void hand(int sig) {
  if (sig != SIGINT) return;
  drop_unfinished_file();
  if (line_open) close_serial(fdserial);
  _exit(0);
}

int main() {
  action.sa_handler = hand;
  sigaction(SIGINT, &action, nullptr);

  init_gpio();
  fdserial = init_serial(SERIAL_DEVICE, B9600);

  FILE *in = open_line_stream(fdserial);
  if (in == nullptr) fail(SERIAL_DEVICE);

  char line[LINE_BUFFER_SIZE];
  while (next_line(in, line)) {
    if (line[0] == '$' && !cut_sentence(line)) mad(line);
  }
  if (ferror(in)) fail(SERIAL_DEVICE);

  restore_line();
  line_open = 0;
  fclose(in);
  return 0;
}
