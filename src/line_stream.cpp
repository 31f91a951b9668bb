#include "line_stream.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "line_framing.h"

namespace {

// At 9600 baud the line delivers a byte or two per read, and every read
// that finds the queue empty, and every pause, wakes the program. With n
// lines a second the floor is n + 1 wake-ups a second, 1 + 1/n a line: one
// at the first byte of the second, which nothing foretells, and one at the
// end of each line, after which a single read takes the rest of the line
// whole, with the next line's first bytes. Fewer would mean holding a
// whole line back until another one ends.
//
// The design reaches the floor where the receiver repeats itself, as
// receivers do: the same sentences in the same order every second. The
// line at a place in the second is then as long as it was the seconds
// before, and one pause runs to its end, with a margin: the line is on
// file a couple of bytes' time after its last byte. A line that changed
// (a fix found, a satellite heard, a line damaged once) is taken for its
// length of the last second, then for its earlier ones.
//
// Where most lines change length every second, a line's place foretells
// nothing. A sentence that keeps its length wherever it stands (an RMC
// among text lines) is still waited for to its end, once its first bytes
// name it. Any other line can end at any byte: the pause looks again every
// step bytes, so a line waits at most a step after its end, and the step
// trades wake-ups against that wait (the curve is in bench/README.md).
constexpr int kPlaces = 32;   // more lines in a second than any receiver sends
constexpr int kSeconds = 4;   // of lengths kept for each place, and each sentence
// A line within this many bytes of its length at its place the second
// before kept its length. A place whose line kept it for the last seconds
// is steady: its pause runs to the longest of them, so that a line this
// much shorter than that waits no longer than this.
constexpr long kSteadySpreadBytes = 4;
// The pause to a line's expected end runs this far past it: the next
// line's first bytes come with the rest, so the read after it need not
// wait for them, and a line a byte or two longer still comes whole.
constexpr long kMarginBytes = 2;
// A line whose length cannot be foretold, or one running past its
// expected end, is looked at again after this many bytes: at 9600 baud it
// then waits less than 19 ms after its end, and is on file within 20 ms.
// The bench builds the program with other steps to draw the curve of
// wake-ups against that wait.
#ifndef LINE_STREAM_STEP_BYTES
#define LINE_STREAM_STEP_BYTES 18
#endif
constexpr long kStepBytes = LINE_STREAM_STEP_BYTES;
// In a receiver that repeats its lines, a line running past every length
// it had is one that gained a digit or a field: it is looked at again
// sooner.
constexpr long kLongerStepBytes = 12;
static_assert(kStepBytes > 0 && kLongerStepBytes > 0, "a step moves on");
// No sentence the line loop lets through is longer; a longer line is
// damage, and not a length to wait for.
constexpr long kLongestLine = kLongestLineText;
// Between the lines of one second the receiver sends without a gap; a line
// quiet for longer than this between two lines starts a new second.
constexpr long kQuietBytes = 20;
// More than the line brings during the longest pause: the bytes come faster
// than the line's speed, or queued up while the program was held up. They
// are read on without a pause.
constexpr ssize_t kBacklogBytes = 2 * kLongestLine;
constexpr long long kNanosecondsPerSecond = 1000000000;

// The last lengths of a line, at one place in the second or of one
// sentence, the latest first; 0 where none was seen.
struct Lengths {
  long seen_bytes[kSeconds];
};
// A sentence is known by its first bytes: '$', talker and type.
constexpr long kAddressBytes = 6;
struct Sentence {
  char address[kAddressBytes];
  Lengths lengths;
};

struct LineStream {
  int fd;
  long long nanoseconds_per_byte;  // 0 when the line has no speed to wait by
  long line_bytes;  // of the line being received, read so far, at most kLongestLine + kStepBytes
  int place;        // of that line among the receiver's lines of one second
  Lengths places[kPlaces];  // of the line at each place in the second
  Sentence sentences[kPlaces];
  int next_sentence;               // the one a new address takes
  char head[kAddressBytes];        // the first bytes of the line being received
  int compared_this_second;  // lines whose place had a line the second before
  int kept_this_second;      // of those, how many kept its length
  bool changing;         // the receiver's lines change length from second to second
  int seconds_against;   // in a row, whose lines went against `changing`
  bool backlog;     // the last read took more than a pause brings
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

bool kept_length(long before, long now) {
  return before > 0 && now - before <= kSteadySpreadBytes && before - now <= kSteadySpreadBytes;
}

long steady_longest(const Lengths &place) {
  const long *seen = place.seen_bytes;
  const long shortest = *std::min_element(seen, seen + kSeconds);
  const long longest = *std::max_element(seen, seen + kSeconds);
  return shortest > 0 && longest - shortest <= kSteadySpreadBytes ? longest : 0;
}

Sentence *sentence_with(LineStream &s, const char *address) {
  for (Sentence &sentence : s.sentences)
    if (memcmp(sentence.address, address, kAddressBytes) == 0) return &sentence;
  return nullptr;
}

// The length the line being received is expected to have, 0 when its end
// cannot be foretold. Only a length longer than what has come of the line
// is still to be waited for. The sentence, once known, tells more than the
// place: a receiver sends one sentence in several lengths at times (GSV),
// but where it keeps one length, it is that sentence's wherever it stands.
// Where the place's line changed length lately, in a receiver that repeats
// its lines, its length of the last second is tried first, then those of
// the seconds before, from the shortest: a fix lost or found stays, a line
// gone wrong once comes back to its length.
long expected_bytes(LineStream &s) {
  const long read = s.line_bytes;
  const Sentence *sentence = read >= kAddressBytes ? sentence_with(s, s.head) : nullptr;
  if (sentence != nullptr) {
    const long longest = steady_longest(sentence->lengths);
    if (longest > read) return longest;
  }
  const Lengths &place = s.places[s.place];
  const long longest = steady_longest(place);
  if (longest > read) return longest;
  if (longest > 0 || s.changing) return 0;
  if (place.seen_bytes[0] > read) return place.seen_bytes[0];
  long next = 0;
  for (long seen : place.seen_bytes)
    if (seen > read && (next == 0 || seen < next)) next = seen;
  return next;
}

long rest_of_line_bytes(LineStream &s) {
  const long expected = expected_bytes(s);
  if (expected > 0) return expected + kMarginBytes - s.line_bytes;
  return s.changing ? kStepBytes : std::min(kStepBytes, kLongerStepBytes);
}

// A signal cuts the pause short; the read after it then behaves as a read
// of a plain stream would.
void wait_for_rest_of_line(LineStream &s) {
  const long long nanoseconds = rest_of_line_bytes(s) * s.nanoseconds_per_byte;
  const struct timespec pause = {static_cast<time_t>(nanoseconds / kNanosecondsPerSecond),
                                 static_cast<long>(nanoseconds % kNanosecondsPerSecond)};
  nanosleep(&pause, nullptr);
}

void note(Lengths &place, long bytes) {
  long *seen = place.seen_bytes;
  std::copy_backward(seen, seen + kSeconds - 1, seen + kSeconds);
  seen[0] = bytes;
}

void note_length(LineStream &s, long bytes) {
  Lengths &place = s.places[s.place];
  bytes = std::min(bytes, kLongestLine);
  if (place.seen_bytes[0] > 0) ++s.compared_this_second;
  if (kept_length(place.seen_bytes[0], bytes)) ++s.kept_this_second;
  note(place, bytes);
  if (bytes < kAddressBytes) return;
  Sentence *sentence = sentence_with(s, s.head);
  if (sentence == nullptr) {
    // A new address takes the place of the one least lately new.
    sentence = &s.sentences[s.next_sentence];
    s.next_sentence = (s.next_sentence + 1) % kPlaces;
    *sentence = Sentence{};
    memcpy(sentence->address, s.head, kAddressBytes);
  }
  note(sentence->lengths, bytes);
}

// Keeps the first bytes of the line being received, from `n` more of them.
void note_head(LineStream &s, const char *bytes, long n) {
  if (s.line_bytes < kAddressBytes)
    memcpy(s.head + s.line_bytes, bytes, static_cast<size_t>(std::min(n, kAddressBytes - s.line_bytes)));
}

void start_second(LineStream &s) {
  // A second in which most lines changed at once is a fix found or lost;
  // a receiver whose lines change every second does so second after
  // second, and a second in which its lines happen to keep their lengths
  // makes it no repeating receiver. Two seconds in a row tell. One line
  // that kept its length tells little: one in ten of lines of any length
  // does. A second with nothing to compare tells nothing.
  if (s.compared_this_second > 0) {
    const bool kept = s.kept_this_second >= 2 && 2 * s.kept_this_second > s.compared_this_second;
    s.seconds_against = kept == s.changing ? s.seconds_against + 1 : 0;
    if (s.seconds_against == 2) {
      s.changing = !s.changing;
      s.seconds_against = 0;
    }
  }
  s.compared_this_second = 0;
  s.kept_this_second = 0;
  s.place = 0;
}

// Learns the length of each line that ends in what was read, at its place.
void note_lines(LineStream &s, const char *bytes, size_t n) {
  const char *const end = bytes + n;
  for (;;) {
    const void *lf = memchr(bytes, '\n', static_cast<size_t>(end - bytes));
    if (lf == nullptr) break;
    const char *next_line = static_cast<const char *>(lf) + 1;
    note_head(s, bytes, static_cast<long>(next_line - bytes));
    ++s.totals.line_ends;
    note_length(s, s.line_bytes + static_cast<long>(next_line - bytes));
    if (s.place < kPlaces - 1) ++s.place;
    s.line_bytes = 0;
    bytes = next_line;
  }
  note_head(s, bytes, static_cast<long>(end - bytes));
  s.line_bytes = std::min(s.line_bytes + static_cast<long>(end - bytes), kLongestLine + kStepBytes);
}

ssize_t read_line(void *cookie, char *buffer, size_t size) {
  LineStream &s = *static_cast<LineStream *>(cookie);
  const bool paced = s.nanoseconds_per_byte > 0;
  if (paced && s.line_bytes > 0 && !s.backlog) wait_for_rest_of_line(s);
  const bool between_lines = paced && s.line_bytes == 0;
  const long long before = between_lines ? now_nanoseconds() : 0;
  const ssize_t n = read(s.fd, buffer, size);
  if (n > 0) {
    if (between_lines && now_nanoseconds() - before > kQuietBytes * s.nanoseconds_per_byte)
      start_second(s);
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
  const cookie_io_functions_t functions = {read_line, nullptr, nullptr, close_line};
  FILE *in = fopencookie(&stream, "r", functions);
  stream.open = in != nullptr;
  return in;
}

LineStreamTotals line_stream_totals() { return stream.totals; }
