// The read stream over the receiver's line on a simulated clock: what its
// pauses alone cost, without the machine's own time. Reads a receiver's
// seconds from standard input (its lines, an empty line after each
// second), sends each second as a burst from the second's start at 9600
// baud, and reads them through the stream as the line loop does. Its read,
// nanosleep and clock_gettime calls land in the shims below.
//   pause_sim [--lines] < seconds
// prints the wake-ups per line, the floor, and how long the lines waited
// after their last byte; --lines also prints each line's figures.
#include <fcntl.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "line_framing.h"
#include "line_stream.h"

namespace {

constexpr long long kNanosecondsPerByte = 10 * 1000000000LL / 9600;
constexpr long long kNanosecondsPerSecond = 1000000000LL;

int line_fd = -1;
std::string sent;
std::vector<long long> arrives;  // when each byte has come whole
size_t handed;
long long now;
long wakeups;

}  // namespace

extern "C" int nanosleep(const struct timespec *pause, struct timespec *) {
  ++wakeups;
  now += pause->tv_sec * kNanosecondsPerSecond + pause->tv_nsec;
  return 0;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *t) {
  if (clock != CLOCK_MONOTONIC) return static_cast<int>(syscall(SYS_clock_gettime, clock, t));
  t->tv_sec = static_cast<time_t>(now / kNanosecondsPerSecond);
  t->tv_nsec = static_cast<long>(now % kNanosecondsPerSecond);
  return 0;
}

extern "C" ssize_t read(int fd, void *buffer, size_t size) {
  if (fd != line_fd) return syscall(SYS_read, fd, buffer, size);
  if (handed == arrives.size()) return 0;
  if (arrives[handed] > now) {
    ++wakeups;  // the read sleeps until the next byte comes
    now = arrives[handed];
  }
  const size_t due = static_cast<size_t>(std::upper_bound(arrives.begin(), arrives.end(), now) - arrives.begin());
  const size_t n = std::min(size, due - handed);
  std::memcpy(buffer, sent.data() + handed, n);
  handed += n;
  return static_cast<ssize_t>(n);
}

int main(int argc, char **argv) {
  const bool each_line = argc > 1 && std::strcmp(argv[1], "--lines") == 0;
  std::vector<size_t> line_ends;     // index of each line's last byte
  std::vector<size_t> line_seconds;  // the second it came in
  std::string text;
  size_t second = 0;
  long long clock = kNanosecondsPerSecond;
  while (std::getline(std::cin, text)) {
    if (text.empty()) {
      clock = static_cast<long long>(++second + 1) * kNanosecondsPerSecond;
      continue;
    }
    text += '\n';
    for (char byte : text) {
      clock += kNanosecondsPerByte;
      sent += byte;
      arrives.push_back(clock);
    }
    line_ends.push_back(sent.size() - 1);
    line_seconds.push_back(second);
  }
  int master = -1;
  struct termios raw {};
  cfmakeraw(&raw);
  cfsetispeed(&raw, B9600);
  if (openpty(&master, &line_fd, nullptr, &raw, nullptr) != 0) return 1;
  FILE *in = open_line_stream(line_fd);
  if (in == nullptr) return 1;
  std::vector<double> waits;
  char line[kLineBufferSize];
  size_t taken = 0;
  for (size_t i = 0; i < line_ends.size(); ++i) {
    const long before = wakeups;
    // A line longer than the loop takes comes in pieces: it is taken with
    // its last one.
    while (taken < line_ends[i] + 1 && fgets(line, kLineReadSize, in) != nullptr) taken += std::strlen(line);
    if (taken != line_ends[i] + 1) return 1;
    const double wait = static_cast<double>(now - arrives[line_ends[i]]) / 1e6;
    waits.push_back(wait);
    if (each_line)
      std::printf("second %zu, %zu bytes: %ld wake-ups, waited %.2f ms  %s", line_seconds[i], std::strlen(line),
                  wakeups - before, wait, line);
  }
  fclose(in);
  close(master);
  if (waits.empty()) return 1;
  const size_t seconds = line_seconds.back() + 1;
  std::sort(waits.begin(), waits.end());
  const auto at = [&](double share) {
    return waits[std::min(waits.size() - 1, static_cast<size_t>(share * static_cast<double>(waits.size())))];
  };
  std::printf("%zu lines in %zu seconds: wake-ups per line %.3f (floor %.3f); waited after the last byte: "
              "median %.1f ms, 99th percentile %.1f ms, largest %.1f ms\n",
              waits.size(), seconds, static_cast<double>(wakeups) / static_cast<double>(waits.size()),
              1 + static_cast<double>(seconds) / static_cast<double>(waits.size()), at(0.5), at(0.99), waits.back());
  return 0;
}
