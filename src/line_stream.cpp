#include "line_stream.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

#include "line_framing.h"

namespace {

// A receiver sends the same sentences in the same order every second, each
// about as long as the one at its place the second before. The pause after
// a read that ends inside a line lasts until that line should be complete.
constexpr int kPlaces = 32;  // more lines in a second than any receiver sends
// Until a second has been seen: about a GGA or RMC with its CR LF.
constexpr long kFirstGuessBytes = 72;
// The pause runs this far past the expected line end: the next line's
// first bytes come with the rest, so the read after it need not wait for
// them, and a line a byte or two longer than last time still comes whole.
constexpr long kMarginBytes = 2;
// A line still going past its expected end is read again after this many bytes.
constexpr long kStepBytes = 10;
// No sentence the line loop lets through is longer; a longer line is
// damage, and not a length to wait for.
constexpr long kLongestLine = kLineBufferSize;
// Between the lines of one second the receiver sends without a gap; a line
// quiet for longer than this between two lines starts a new second.
constexpr long kQuietBytes = 20;
// More than the line brings during the longest pause: the bytes come faster
// than the line's speed, or queued up while the program was held up. They
// are read on without a pause.
constexpr ssize_t kBacklogBytes = 2 * kLongestLine;
constexpr long long kNanosecondsPerSecond = 1000000000;

struct LineStream {
  int fd;
  long long nanoseconds_per_byte;  // 0 when the line has no speed to wait by
  long line_bytes;  // of the line being received, read so far, at most kLongestLine + kMarginBytes
  int place;        // of that line among the receiver's lines of one second
  long learnt_bytes[kPlaces];  // length of the line at each place, the last time
  bool backlog;                // the last read took more than a pause brings
  bool open;
  LineStreamTotals totals;
};

LineStream stream;

struct LineSpeed {
  speed_t code;
  long bits_per_second;
};

constexpr LineSpeed kSpeeds[] = {
    {B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
    {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
};

// Time a byte takes on the line, 8N1 (start bit, eight data bits, stop
// bit); 0 for a descriptor that is not a serial line, or an unusual speed.
long long nanoseconds_per_byte(int fd) {
  struct termios settings;
  if (tcgetattr(fd, &settings) != 0) return 0;
  const speed_t code = cfgetispeed(&settings);
  for (const LineSpeed &speed : kSpeeds)
    if (speed.code == code) return 10 * kNanosecondsPerSecond / speed.bits_per_second;
  return 0;
}

long long now_nanoseconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * kNanosecondsPerSecond + t.tv_nsec;
}

long rest_of_line_bytes(const LineStream &s) {
  const long expected = s.learnt_bytes[s.place] + kMarginBytes;
  return s.line_bytes < expected ? expected - s.line_bytes : kStepBytes;
}

// A signal cuts the pause short; the read after it then behaves as a read
// of a plain stream would.
void wait_for_rest_of_line(const LineStream &s) {
  const long long nanoseconds = rest_of_line_bytes(s) * s.nanoseconds_per_byte;
  const struct timespec pause = {static_cast<time_t>(nanoseconds / kNanosecondsPerSecond),
                                 static_cast<long>(nanoseconds % kNanosecondsPerSecond)};
  nanosleep(&pause, nullptr);
}

// Learns the length of each line that ends in what was read, at its place.
void note_lines(LineStream &s, const char *bytes, size_t n) {
  const char *const end = bytes + n;
  for (;;) {
    const void *lf = memchr(bytes, '\n', static_cast<size_t>(end - bytes));
    if (lf == nullptr) break;
    const char *next_line = static_cast<const char *>(lf) + 1;
    ++s.totals.line_ends;
    s.learnt_bytes[s.place] = std::min(s.line_bytes + static_cast<long>(next_line - bytes), kLongestLine);
    if (s.place < kPlaces - 1) ++s.place;
    s.line_bytes = 0;
    bytes = next_line;
  }
  s.line_bytes = std::min(s.line_bytes + static_cast<long>(end - bytes), kLongestLine + kMarginBytes);
}

ssize_t read_line(void *cookie, char *buffer, size_t size) {
  LineStream &s = *static_cast<LineStream *>(cookie);
  const bool paced = s.nanoseconds_per_byte > 0;
  if (paced && s.line_bytes > 0 && !s.backlog) wait_for_rest_of_line(s);
  const bool between_lines = paced && s.line_bytes == 0;
  const long long before = between_lines ? now_nanoseconds() : 0;
  const ssize_t n = read(s.fd, buffer, size);
  if (n > 0) {
    if (between_lines && now_nanoseconds() - before > kQuietBytes * s.nanoseconds_per_byte) s.place = 0;
    s.totals.bytes += static_cast<unsigned long long>(n);
    note_lines(s, buffer, static_cast<size_t>(n));
    s.backlog = n > kBacklogBytes;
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
  stream = LineStream{};
  stream.fd = fd;
  stream.nanoseconds_per_byte = nanoseconds_per_byte(fd);
  std::fill(std::begin(stream.learnt_bytes), std::end(stream.learnt_bytes), kFirstGuessBytes);
  const cookie_io_functions_t functions = {read_line, nullptr, nullptr, close_line};
  FILE *in = fopencookie(&stream, "r", functions);
  stream.open = in != nullptr;
  return in;
}

LineStreamTotals line_stream_totals() { return stream.totals; }
