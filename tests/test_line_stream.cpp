// The read stream over the receiver's line, in-process over a
// pseudo-terminal set as the board's line: what it reads, and the pause it
// asks for before each read. Its nanosleep calls land in the shim below,
// which notes the pause and returns at once.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>

#include "line_stream.h"
#include "sentence_text.h"

namespace {

int pauses_asked;
long long last_pause_nanoseconds;

}  // namespace

extern "C" int nanosleep(const struct timespec *pause, struct timespec *) {
  ++pauses_asked;
  last_pause_nanoseconds = pause->tv_sec * 1000000000LL + pause->tv_nsec;
  return 0;
}

namespace {

// 8N1: a start bit, eight data bits and a stop bit per byte, at 9600 baud.
constexpr long long kNanosecondsPerByte = 10 * 1000000000LL / 9600;
// The rule's figures: a line of unknown length is taken for 72 bytes, a
// pause runs 2 bytes past the expected end, and past that the line is
// read again every 10 bytes.
constexpr long kFirstGuess = 72;
constexpr long kMargin = 2;
constexpr long kStep = 10;
constexpr long kNoPause = -1;

// A receiver's line as the program sets it: raw 9600 8N1, VMIN 1, VTIME 0.
struct Line {
  Line() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    struct termios raw {};
    raw.c_cflag = B9600 | CS8 | CLOCAL | CREAD;
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &raw);
    in = open_line_stream(slave);
  }
  ~Line() {
    if (in != nullptr) fclose(in);  // closes the slave
    if (master >= 0) close(master);
  }

  // Writes into the receiver's end; returns once the program's end can
  // read all of it, so that one read takes it whole.
  void send(const std::string &bytes) const {
    int queued = 0;
    ioctl(slave, FIONREAD, &queued);
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    for (int waiting = queued; waiting < queued + static_cast<int>(bytes.size());) {
      poll(nullptr, 0, 1);
      ioctl(slave, FIONREAD, &waiting);
    }
  }

  std::string take(size_t n) const {
    std::string bytes(n, '\0');
    bytes.resize(fread(&bytes[0], 1, n, in));
    return bytes;
  }

  int master = -1;
  int slave = -1;
  FILE *in = nullptr;
};

// The receiver's lines of one second, of three lengths.
const std::string kGga =
    sentence("GPGGA,094108.000,4807.038000,N,01131.000000,E,1,08,0.94,545.42,M,46.91,M,1.0,0000");
const std::string kRmc = sentence("GPRMC,094107.00,A,4807.038,N,01131.000,E,0.50,54.70,140326,,,A");
const std::string kVtg = sentence("GPVTG,54.70,T,,M,0.50,N,0.93,K,A");

struct Step {
  const char *legend;
  std::string bytes;  // sent, then taken by the stream in one read
  bool quiet_before;  // the line stays quiet first, as between two seconds
  long pause_bytes;   // the pause asked before that read, kNoPause for none
};

TEST(LineStream, PauseFitsTheRestOfTheLineAtItsPlaceInTheSecond) {
  ASSERT_GT(kGga.size(), 80u);
  ASSERT_LT(kVtg.size(), kFirstGuess - 20);
  const std::string four = kRmc + kVtg + kGga + kRmc;
  const Step steps[] = {
      {"the first bytes: no pause before the first read", kGga.substr(0, 19), false, kNoPause},
      {"19 bytes into a line of no known length: the rest of a first guess",
       kGga.substr(19, kFirstGuess + kMargin - 19), false, kFirstGuess + kMargin - 19},
      {"exactly at the guess and its margin: one step", kGga.substr(kFirstGuess + kMargin, 6), false, kStep},
      {"80 bytes in, past the guess: one step", kGga.substr(80), false, kStep},
      {"after a whole line: no pause", kRmc + kVtg.substr(0, 20), false, kNoPause},
      {"20 bytes into a line read behind another: the rest of the guess, from this line's start",
       kVtg.substr(20), false, kFirstGuess + kMargin - 20},
      {"the next second's first byte, after a quiet line", kGga.substr(0, 1), true, kNoPause},
      {"1 byte into the first line of a second: the rest of the line first last second",
       kGga.substr(1, 18), false, static_cast<long>(kGga.size()) + kMargin - 1},
      {"19 bytes into it: the rest of that line",
       kGga.substr(19, 61), false, static_cast<long>(kGga.size()) + kMargin - 19},
      {"80 bytes in: the rest of that line",
       kGga.substr(80) + kRmc.substr(0, 20), false, static_cast<long>(kGga.size()) + kMargin - 80},
      {"20 bytes into the second line: the rest of the second line last second",
       kRmc.substr(20) + kVtg.substr(0, 20), false, static_cast<long>(kRmc.size()) + kMargin - 20},
      {"a quiet gap inside a line: the same line goes on, no new second",
       kVtg.substr(20, 1), true, static_cast<long>(kVtg.size()) + kMargin - 20},
      {"21 bytes into the short line: the rest of it as last second, at its place",
       kVtg.substr(21) + four + kVtg.substr(0, 20), false, static_cast<long>(kVtg.size()) + kMargin - 21},
      {"after a read of four sentences and 20 bytes: the backlog is read on at once",
       kVtg.substr(20), false, kNoPause},
  };
  Line line;
  ASSERT_NE(line.in, nullptr);
  for (const Step &step : steps) {
    SCOPED_TRACE(step.legend);
    pauses_asked = 0;
    std::string taken;
    if (step.quiet_before) {
      // One byte, sent while the stream waits in its read, after a gap of
      // 60 ms, well past the 21 ms of quiet that ends a second between
      // two lines.
      ASSERT_EQ(step.bytes.size(), 1u);
      std::thread receiver([&] {
        poll(nullptr, 0, 60);
        EXPECT_EQ(write(line.master, step.bytes.data(), 1), 1);
      });
      taken = line.take(step.bytes.size());
      receiver.join();
    } else {
      line.send(step.bytes);
      taken = line.take(step.bytes.size());
    }
    EXPECT_EQ(taken, step.bytes);
    if (step.pause_bytes == kNoPause) {
      EXPECT_EQ(pauses_asked, 0) << "the last of " << last_pause_nanoseconds << " ns";
    } else {
      EXPECT_EQ(pauses_asked, 1);
      EXPECT_EQ(last_pause_nanoseconds, step.pause_bytes * kNanosecondsPerByte);
    }
  }
}

TEST(LineStream, NoPauseOnADescriptorThatIsNotALine) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FILE *in = open_line_stream(ends[0]);
  ASSERT_NE(in, nullptr);
  pauses_asked = 0;
  const std::string half = kGga.substr(0, 30);
  ASSERT_EQ(write(ends[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
  close(ends[1]);
  char bytes[128];
  EXPECT_EQ(fread(bytes, 1, sizeof bytes, in), half.size());
  EXPECT_EQ(pauses_asked, 0);
  fclose(in);
}

}  // namespace
