// The read stream over the receiver's line, in-process over a
// pseudo-terminal set as the board's line. The receiver is simulated on a
// clock of the test's own: its read, nanosleep and clock_gettime calls land
// in the shims below, which hand the stream the bytes the receiver has sent
// by then, at 9600 baud, a burst a second. A read that finds nothing sent
// waits, as on the board, until the next byte comes. So the test sees every
// wake-up the stream would cost on the board, and how long after its last
// byte each line reaches the line loop.
#include <fcntl.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "line_framing.h"
#include "line_stream.h"
#include "sentence_text.h"

namespace {

// 8N1: a start bit, eight data bits and a stop bit per byte, at 9600 baud.
constexpr long long kNanosecondsPerByte = 10 * 1000000000LL / 9600;
constexpr long long kNanosecondsPerSecond = 1000000000LL;

// What the receiver sends: its bytes and the time each one has come whole.
struct Schedule {
  std::string bytes;
  std::vector<long long> arrives;
};

// Each second's lines as one burst from the second's start, byte after
// byte.
Schedule paced(const std::vector<std::vector<std::string>> &seconds) {
  Schedule schedule;
  for (size_t second = 0; second < seconds.size(); ++second) {
    long long clock = static_cast<long long>(second + 1) * kNanosecondsPerSecond;
    for (const std::string &line : seconds[second])
      for (char byte : line) {
        clock += kNanosecondsPerByte;
        schedule.bytes += byte;
        schedule.arrives.push_back(clock);
      }
  }
  return schedule;
}

// The simulated line: the clock, what has been handed over, and the
// wake-ups the stream cost.
struct SimulatedLine {
  int fd = -1;
  Schedule schedule;
  size_t handed = 0;
  long long now = 0;
  long wakeups = 0;
  long pauses = 0;
};

SimulatedLine *simulated;

}  // namespace

extern "C" int nanosleep(const struct timespec *pause, struct timespec *) {
  if (simulated != nullptr) {
    ++simulated->wakeups;
    ++simulated->pauses;
    simulated->now += pause->tv_sec * kNanosecondsPerSecond + pause->tv_nsec;
  }
  return 0;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *t) {
  if (simulated == nullptr || clock != CLOCK_MONOTONIC) return static_cast<int>(syscall(SYS_clock_gettime, clock, t));
  t->tv_sec = static_cast<time_t>(simulated->now / kNanosecondsPerSecond);
  t->tv_nsec = static_cast<long>(simulated->now % kNanosecondsPerSecond);
  return 0;
}

extern "C" ssize_t read(int fd, void *buffer, size_t size) {
  if (simulated == nullptr || fd != simulated->fd) return syscall(SYS_read, fd, buffer, size);
  SimulatedLine &line = *simulated;
  const std::vector<long long> &arrives = line.schedule.arrives;
  if (line.handed == arrives.size()) return 0;
  if (arrives[line.handed] > line.now) {
    // Nothing there yet: the read sleeps until the next byte comes.
    ++line.wakeups;
    line.now = arrives[line.handed];
  }
  const size_t due = static_cast<size_t>(std::upper_bound(arrives.begin(), arrives.end(), line.now) - arrives.begin());
  const size_t n = std::min(size, due - line.handed);
  std::memcpy(buffer, line.schedule.bytes.data() + line.handed, n);
  line.handed += n;
  return static_cast<ssize_t>(n);
}

namespace {

// What the stream made of one receiver, from a given second on.
struct Outcome {
  long lines = 0;
  long seconds = 0;
  long wakeups = 0;
  long long latest_bytes = 0;  // the longest any line waited after its last byte, in byte times
  std::vector<long long> waits;  // each line's wait, in byte times
  bool whole = true;             // every line came as it was sent
};

// Reads the receiver's lines through a stream over a pseudo-terminal set as
// the board sets its line (raw 9600 8N1), on the simulated clock; counts
// from second `from` on, when the stream has seen the receiver for a while.
Outcome run(const std::vector<std::vector<std::string>> &seconds, size_t from) {
  Outcome outcome;
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios raw {};
  raw.c_cflag = B9600 | CS8 | CLOCAL | CREAD;
  cfsetispeed(&raw, B9600);
  cfsetospeed(&raw, B9600);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  EXPECT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

  SimulatedLine line;
  line.fd = slave;
  line.schedule = paced(seconds);
  FILE *in = open_line_stream(slave);
  EXPECT_NE(in, nullptr);
  if (in == nullptr) return outcome;
  simulated = &line;
  char text[kLineBufferSize];
  size_t end = 0;  // of the line being taken, in the receiver's bytes
  for (size_t second = 0; second < seconds.size(); ++second) {
    if (second == from) line.wakeups = 0;
    for (const std::string &sent : seconds[second]) {
      if (fgets(text, kLineReadSize, in) == nullptr || sent != text) outcome.whole = false;
      end += sent.size();
      if (second < from) continue;
      const long long waited = (line.now - line.schedule.arrives[end - 1]) / kNanosecondsPerByte;
      outcome.waits.push_back(waited);
      outcome.latest_bytes = std::max(outcome.latest_bytes, waited);
      ++outcome.lines;
    }
  }
  outcome.wakeups = line.wakeups;
  outcome.seconds = static_cast<long>(seconds.size() - from);
  simulated = nullptr;
  fclose(in);
  close(master);
  return outcome;
}

// A sentence of exactly `bytes` bytes, its CR LF included.
std::string sentence_of(const char *address, size_t bytes) {
  std::string body = std::string(address) + ",";
  while (sentence(body).size() < bytes) body += static_cast<char>('0' + body.size() % 10);
  return sentence(body);
}

// A receiver that sends lines of these lengths every second; `grow` makes
// line `which` that many bytes longer from second `from` on.
std::vector<std::vector<std::string>> repeating(const std::vector<size_t> &lengths, size_t count,
                                                int wobble = 0, size_t which = 0, size_t grow = 0,
                                                size_t from = 0) {
  std::vector<std::vector<std::string>> seconds;
  for (size_t second = 0; second < count; ++second) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < lengths.size(); ++i) {
      // A field that is a digit or two longer in some seconds than others.
      size_t bytes = lengths[i] + (wobble > 0 ? (second * 7 + i * 3) % (wobble + 1) : 0);
      if (i == which && second >= from) bytes += grow;
      lines.push_back(sentence_of(i % 2 ? "GPGSV" : "GPGGA", bytes));
    }
    seconds.push_back(lines);
  }
  return seconds;
}

// The bytes a line may wait after its last byte and still be on file within
// 10 ms on the board, with the program's own time besides: where the
// receiver repeats its lines.
constexpr long long kRepeatingWaitBytes = 8;
// The same within 20 ms, where its lines change from second to second.
constexpr long long kChangingWaitBytes = 18;

TEST(LineStream, ARepeatingReceiverCostsOneWakeUpALineAndOneASecond) {
  struct Case {
    const char *receiver;
    std::vector<std::vector<std::string>> seconds;
  };
  const Case cases[] = {
      {"seven lines of the same lengths every second",
       repeating({72, 46, 70, 68, 68, 40, 66}, 20)},
      {"five lines, a digit or two longer in some seconds than in others",
       repeating({80, 60, 70, 72, 40}, 20, 2)},
      {"thirteen lines, the longest the loop takes among them",
       repeating({68, 72, 64, 70, 70, 46, 40, 30, 52, 24, kLongestLineText - 1, 22, 44}, 20, 1)},
      {"one line a second", repeating({70}, 20)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.receiver);
    const Outcome outcome = run(c.seconds, 5);
    EXPECT_TRUE(outcome.whole);
    EXPECT_EQ(outcome.wakeups, outcome.lines + outcome.seconds);
    EXPECT_LE(outcome.latest_bytes, kRepeatingWaitBytes);
  }
}

TEST(LineStream, ALineThatChangesLengthOnceIsLearnt) {
  struct Case {
    const char *change;
    int grow;
  };
  // From second 6 on, the third line is longer or shorter: a fix found, a
  // satellite lost.
  const Case cases[] = {{"30 bytes longer", 30}, {"30 bytes shorter", -30}, {"8 bytes longer", 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.change);
    const std::vector<size_t> lengths = {72, 46, 70, 68, 68, 40, 66};
    std::vector<std::vector<std::string>> seconds = repeating(lengths, 20);
    for (size_t second = 6; second < seconds.size(); ++second)
      seconds[second][2] = sentence_of("GPRMC", static_cast<size_t>(70 + c.grow));
    // In the second of the change a longer line is no later than one whose
    // length cannot be foretold, a shorter one no later than the line it
    // replaces would have been.
    const Outcome changed = run(seconds, 6);
    EXPECT_TRUE(changed.whole);
    EXPECT_LE(changed.latest_bytes, c.grow > 0 ? kChangingWaitBytes : -c.grow + kRepeatingWaitBytes);
    // Two seconds on, the floor again.
    const Outcome after = run(seconds, 8);
    EXPECT_EQ(after.wakeups, after.lines + after.seconds);
    EXPECT_LE(after.latest_bytes, kRepeatingWaitBytes);
  }
}

const std::string kRmc = sentence_of("GPRMC", 70);

// Lines that change every second: an RMC of the same length every second,
// at a random place among 1 to 11 TXT lines of 22 to 125 bytes, at most 880
// bytes a second.
std::vector<std::vector<std::string>> changing(unsigned seed, size_t count) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> lines(1, 11), bytes(22, kLongestLineText);
  std::vector<std::vector<std::string>> seconds;
  while (seconds.size() < count) {
    std::vector<std::string> second;
    size_t total = kRmc.size();
    for (size_t n = lines(random); n > 0; --n) {
      const size_t length = bytes(random);
      if (total + length > 880) break;
      total += length;
      second.push_back(sentence_of("GPTXT", length));
    }
    second.insert(second.begin() + static_cast<long>(random() % (second.size() + 1)), kRmc);
    seconds.push_back(second);
  }
  return seconds;
}

TEST(LineStream, LinesThatChangeEverySecondWaitNoLongerThanAStep) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    const std::vector<std::vector<std::string>> seconds = changing(seed, 200);
    const Outcome outcome = run(seconds, 0);
    EXPECT_TRUE(outcome.whole);
    // At most one line in a hundred later than that: a second whose lines
    // happen to keep their lengths may pass for a repeating receiver's.
    const long late = std::count_if(outcome.waits.begin(), outcome.waits.end(),
                                    [](long long wait) { return wait > kChangingWaitBytes; });
    EXPECT_LE(late * 100, outcome.lines) << late << " of " << outcome.lines << " lines late";
    // Far from a read per byte or two, as a plain stream would cost.
    long bytes = 0;
    for (const auto &second : seconds)
      for (const std::string &line : second) bytes += static_cast<long>(line.size());
    EXPECT_LT(outcome.wakeups * 8, bytes);
    // The RMC, wherever it stands, once it has come a few times: as soon
    // as a repeating receiver's line, but where its place in the second
    // passes for a steady one before its first bytes are in.
    size_t line = 0;
    long rmcs = 0, late_rmcs = 0;
    for (size_t second = 0; second < seconds.size(); ++second)
      for (const std::string &sent : seconds[second]) {
        if (sent == kRmc && second >= 5) {
          ++rmcs;
          if (outcome.waits[line] > kRepeatingWaitBytes) ++late_rmcs;
        }
        ++line;
      }
    EXPECT_LE(late_rmcs * 100, rmcs) << late_rmcs << " of " << rmcs << " RMC lines late";
  }
}

TEST(LineStream, ABacklogIsReadOnWithoutAPause) {
  // Ten seconds of lines, all queued while the program was held up.
  std::vector<std::vector<std::string>> seconds;
  for (const auto &second : repeating({72, 46, 70, 68, 68, 40, 66}, 10))
    for (const std::string &line : second) {
      if (seconds.empty()) seconds.emplace_back();
      seconds[0].push_back(line);
    }
  Schedule all = paced(seconds);
  std::fill(all.arrives.begin(), all.arrives.end(), kNanosecondsPerSecond);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios raw {};
  cfmakeraw(&raw);
  cfsetispeed(&raw, B9600);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  SimulatedLine line;
  line.fd = slave;
  line.schedule = all;
  FILE *in = open_line_stream(slave);
  ASSERT_NE(in, nullptr);
  simulated = &line;
  // A stdio buffer smaller than the backlog: several reads, each a full one.
  char buffer[512];
  setvbuf(in, buffer, _IOFBF, sizeof buffer);
  std::string taken;
  char text[kLineBufferSize];
  while (fgets(text, kLineReadSize, in) != nullptr) taken += text;
  simulated = nullptr;
  fclose(in);
  close(master);
  EXPECT_EQ(taken, all.bytes);
  EXPECT_EQ(line.pauses, 0);
}

TEST(LineStream, NoPauseOnADescriptorThatIsNotALine) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FILE *in = open_line_stream(ends[0]);
  ASSERT_NE(in, nullptr);
  SimulatedLine line;  // counts the pauses; the pipe's reads are real ones
  simulated = &line;
  const std::string half = sentence_of("GPGGA", 72).substr(0, 30);
  ASSERT_EQ(write(ends[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
  close(ends[1]);
  char bytes[128];
  EXPECT_EQ(fread(bytes, 1, sizeof bytes, in), half.size());
  simulated = nullptr;
  EXPECT_EQ(line.pauses, 0);
  fclose(in);
}

}  // namespace
