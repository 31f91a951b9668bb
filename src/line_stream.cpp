#include "line_stream.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// GGA and RMC, the sentences that carry the position, take about this many
// bytes with their CR LF; waking up when one is complete keeps its
// publication close behind its last byte.
constexpr long SENTENCE_BYTES = 72;
// A line still going past that length is read again after this many bytes.
constexpr long STEP_BYTES = 10;
// More than the line brings during a pause: the bytes come faster than the
// line's speed, or queued up while the program was held up. They are read
// on without a pause.
constexpr ssize_t BACKLOG_BYTES = 2 * SENTENCE_BYTES;
constexpr long long NANOSECONDS_PER_SECOND = 1000000000;

struct LineStream {
  int fd;
  long long nanoseconds_per_byte;  // 0 when the line has no speed to wait by
  long line_bytes;  // of the line being received, read so far, at most SENTENCE_BYTES
  bool backlog;     // the last read took more than a pause brings
  bool open;
};

LineStream stream;

struct LineSpeed {
  speed_t code;
  long bits_per_second;
};

constexpr LineSpeed SPEEDS[] = {
    {B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
    {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
};

// Time a byte takes on the line, 8N1 (start bit, eight data bits, stop
// bit); 0 for a descriptor that is not a serial line, or an unusual speed.
long long nanoseconds_per_byte(int fd) {
  struct termios settings;
  if (tcgetattr(fd, &settings) != 0) return 0;
  const speed_t code = cfgetispeed(&settings);
  for (const LineSpeed &speed : SPEEDS)
    if (speed.code == code) return 10 * NANOSECONDS_PER_SECOND / speed.bits_per_second;
  return 0;
}

// A signal cuts the pause short; the read after it then behaves as a read
// of a plain stream would.
void wait_for_rest_of_line(const LineStream &s) {
  const long bytes = s.line_bytes < SENTENCE_BYTES ? SENTENCE_BYTES - s.line_bytes : STEP_BYTES;
  const long long nanoseconds = bytes * s.nanoseconds_per_byte;
  const struct timespec pause = {static_cast<time_t>(nanoseconds / NANOSECONDS_PER_SECOND),
                                 static_cast<long>(nanoseconds % NANOSECONDS_PER_SECOND)};
  nanosleep(&pause, nullptr);
}

ssize_t read_line(void *cookie, char *buffer, size_t size) {
  LineStream &s = *static_cast<LineStream *>(cookie);
  if (s.line_bytes > 0 && !s.backlog && s.nanoseconds_per_byte > 0) wait_for_rest_of_line(s);
  const ssize_t n = read(s.fd, buffer, size);
  if (n > 0) {
    const char *end = buffer + n;
    const void *line_end = memrchr(buffer, '\n', static_cast<size_t>(n));
    const long after = line_end == nullptr ? s.line_bytes + n : end - static_cast<const char *>(line_end) - 1;
    s.line_bytes = after < SENTENCE_BYTES ? after : SENTENCE_BYTES;
    s.backlog = n > BACKLOG_BYTES;
  }
  return n;
}

int close_line(void *cookie) {
  LineStream &s = *static_cast<LineStream *>(cookie);
  s.open = false;
  return close(s.fd);
}

}  // namespace

FILE *open_line_stream(int fd) {
  if (stream.open) {
    errno = EBUSY;
    return nullptr;
  }
  stream = {fd, nanoseconds_per_byte(fd), 0, false, false};
  const cookie_io_functions_t functions = {read_line, nullptr, nullptr, close_line};
  FILE *in = fopencookie(&stream, "r", functions);
  stream.open = in != nullptr;
  return in;
}
