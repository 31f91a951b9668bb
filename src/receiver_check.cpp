#include "receiver_check.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "GPS.h"
#include "line_framing.h"
#include "line_stream.h"

namespace {

constexpr int kDefaultSeconds = 10;
constexpr long kMostSeconds = 3600;
// Once the time is up, the alarm comes again this often, so that a read
// that began just after one still ends.
constexpr long kAlarmRepeatMicroseconds = 50000;

// Exit statuses of the check (the program's table of statuses).
constexpr int kWouldPublish = 0;
constexpr int kWouldNotPublish = 1;
constexpr int kLineHeld = 3;

volatile sig_atomic_t stop_reading = 0;

void end_reading(int) { stop_reading = 1; }

// The signals that end the reading: the alarm at the end of the time, and
// the ways a person stops a program. The report still follows.
const int kEndSignals[] = {SIGALRM, SIGINT, SIGTERM, SIGHUP};

// Whether a running serial_web holds the line, found without changing it:
// its lock is taken. A line that another program keeps exclusive refuses
// the open, and is left alone too. Our own lock goes with the close.
bool line_held(const char *device) {
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == EBUSY;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// A sentence's address: "$GPGGA,..." has GPGGA, the talker GP and the type
// GGA; proprietary ones ("$PMTK001,...", "$PUBX,...") are longer or shorter.
constexpr size_t kLongestAddress = 8;
constexpr int kAddressKinds = 32;  // more kinds than a receiver sends

struct AddressCount {
  char address[kLongestAddress + 1];
  unsigned long count;
};

struct Report {
  AddressCount sentences[kAddressKinds];
  int kinds;
  unsigned long other_kinds;  // sentences beyond kAddressKinds kinds
  unsigned long checksum_failures;
  unsigned long not_sentences;  // '$' lines the framing let through without an address
  unsigned long gga_decoded, rmc_decoded;
  bool gn_position_seen;  // a GNGGA or GNRMC in good order
};

enum class LineKind { kSentence, kChecksumFailure, kNotASentence };

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Whether the line carries no checksum, or one that fits: the two hex digits
// after the '*' are the XOR of what stands between the '$' and the '*'.
bool checksum_sound(const char *dollar) {
  const char *star = std::strchr(dollar, '*');
  if (star == nullptr) return true;
  unsigned sum = 0;
  for (const char *p = dollar + 1; p != star; ++p) sum ^= static_cast<unsigned char>(*p);
  char expected[3];
  snprintf(expected, sizeof expected, "%02X", sum);
  return is_hex(star[1]) && is_hex(star[2]) && strncasecmp(star + 1, expected, 2) == 0;
}

// Classifies a line the framing let through, for the report only: which
// sentences the receiver sends. Whether one is decoded is parse's to say.
LineKind classify(const char *line, char *address) {
  const char *dollar = line;
  while (dollar[1] == '$') ++dollar;  // "$$GNRMC": some firmware doubles the '$'
  size_t n = 0;
  while (n <= kLongestAddress && ((dollar[1 + n] >= 'A' && dollar[1 + n] <= 'Z') ||
                                  (dollar[1 + n] >= '0' && dollar[1 + n] <= '9')))
    ++n;
  if (n < 2 || n > kLongestAddress || (dollar[1 + n] != ',' && dollar[1 + n] != '*'))
    return LineKind::kNotASentence;
  if (!checksum_sound(dollar)) return LineKind::kChecksumFailure;
  std::memcpy(address, dollar + 1, n);
  address[n] = '\0';
  return LineKind::kSentence;
}

bool is_type(const char *address, const char *type) {
  return std::strlen(address) == 5 && std::strcmp(address + 2, type) == 0;
}

void count_sentence(Report &r, const char *address) {
  for (int i = 0; i < r.kinds; ++i) {
    if (std::strcmp(r.sentences[i].address, address) == 0) {
      ++r.sentences[i].count;
      return;
    }
  }
  if (r.kinds == kAddressKinds) {
    ++r.other_kinds;
    return;
  }
  AddressCount &added = r.sentences[r.kinds++];
  std::strcpy(added.address, address);
  added.count = 1;
}

void take_line(Report &r, const char *line) {
  char address[kLongestAddress + 1] = "";
  const LineKind kind = classify(line, address);
  // The decoder sees every line, as on the service's line loop.
  const bool decoded = parse(line).stored();
  if (kind == LineKind::kChecksumFailure) ++r.checksum_failures;
  if (kind == LineKind::kNotASentence) ++r.not_sentences;
  if (kind != LineKind::kSentence) return;
  count_sentence(r, address);
  const bool position_sentence = is_type(address, "GGA") || is_type(address, "RMC");
  if (position_sentence && address[0] == 'G' && address[1] == 'N') r.gn_position_seen = true;
  if (decoded && is_type(address, "GGA")) ++r.gga_decoded;
  if (decoded && is_type(address, "RMC")) ++r.rmc_decoded;
}

unsigned long sentence_count(const Report &r) {
  unsigned long total = r.other_kinds;
  for (int i = 0; i < r.kinds; ++i) total += r.sentences[i].count;
  return total;
}

// The UART driver's error counters, where it keeps them (an 8250, not a
// pseudo-terminal or a USB adapter without them).
bool uart_counters(int fd, struct serial_icounter_struct &counters) {
  return ioctl(fd, TIOCGICOUNT, &counters) == 0;
}

double now_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void print_sentences(Report &r) {
  std::sort(r.sentences, r.sentences + r.kinds, [](const AddressCount &a, const AddressCount &b) {
    return std::strcmp(a.address, b.address) < 0;
  });
  fputs("sentences:", stdout);
  if (r.kinds == 0) fputs(" none", stdout);
  for (int i = 0; i < r.kinds; ++i)
    printf("%s %s %lu", i == 0 ? "" : ",", r.sentences[i].address, r.sentences[i].count);
  if (r.other_kinds > 0) printf(", %lu of other kinds", r.other_kinds);
  printf("; checksum failures %lu; other lines %lu\n", r.checksum_failures, r.not_sentences);
}

// The verdict: the likely cause and the next step, first match wins.
const char *verdict(const Report &r, unsigned long long bytes) {
  if (bytes == 0)
    return "nothing received: check the wiring (receiver TX to the board's RX, ground), "
           "the pins gpio0 and gpio1, and the receiver's power";
  if (position_to_publish()) return "publishing: start the service (systemctl start serial_web)";
  if (sentence_count(r) == 0)
    return "bytes but no sentences: the receiver does not send at 9600 baud 8N1; "
           "set it to 9600 baud";
  if (r.gga_decoded + r.rmc_decoded == 0 && r.gn_position_seen && !GPS_ACCEPT_GN)
    return "sentences, but none this build decodes: the receiver sends GNGGA and GNRMC; "
           "install the package serial-web-gnss";
  if (r.gga_decoded + r.rmc_decoded == 0)
    return "sentences, but no GGA or RMC this build decodes: turn GGA and RMC on in the receiver";
  if (r.rmc_decoded == 0 && r.gga_decoded > 0 && fixquality > 0)
    return "a fix in GGA but no RMC, which is what sets the fix here: turn RMC on in the receiver";
  if (r.rmc_decoded == 0) return "no RMC, which is what sets the fix here: turn RMC on in the receiver";
  return "no fix yet: give the antenna a clear view of the sky and wait (a cold start takes minutes)";
}

}  // namespace

int receiver_check_seconds(int argc, char **argv) {
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "--check") != 0) return 0;
  if (argc == 2) return kDefaultSeconds;
  const char *text = argv[2];
  if (*text < '1' || *text > '9') return 0;
  char *end;
  const long seconds = std::strtol(text, &end, 10);
  return *end == '\0' && seconds <= kMostSeconds ? static_cast<int>(seconds) : 0;
}

int check_receiver(const char *device, int seconds, void (*give_back_line)()) {
  if (line_held(device)) {
    fprintf(stderr,
            "serial_web --check: a running serial_web holds %s; nothing was touched. "
            "Stop it first: systemctl stop serial_web\n",
            device);
    return kLineHeld;
  }
  struct sigaction action = {};
  action.sa_handler = end_reading;  // no SA_RESTART: the read in progress ends
  for (int sig : kEndSignals) sigaction(sig, &action, nullptr);

  init_gpio();
  const int fd = init_serial(device, B9600);
  FILE *in = open_line_stream(fd);
  if (in == nullptr) {
    perror(device);
    give_back_line();
    return 255;
  }
  struct serial_icounter_struct before = {}, after = {};
  const bool have_counters = uart_counters(fd, before);

  const double start = now_seconds();
  const struct itimerval alarm_at_end = {{0, kAlarmRepeatMicroseconds}, {seconds, 0}};
  setitimer(ITIMER_REAL, &alarm_at_end, nullptr);
  Report report = {};
  char line[kLineBufferSize];
  while (!stop_reading && next_sentence(in, line)) take_line(report, line);
  const struct itimerval no_alarm = {};
  setitimer(ITIMER_REAL, &no_alarm, nullptr);
  const double read_for = now_seconds() - start;
  const bool counted = have_counters && uart_counters(fd, after);
  const LineStreamTotals totals = line_stream_totals();
  give_back_line();
  fclose(in);

  printf("read %s for %.1f s at 9600 baud 8N1; line given back, /tmp untouched\n", device, read_for);
  printf("received: %llu bytes, %llu lines\n", totals.bytes, totals.line_ends);
  if (counted)
    printf("UART errors: framing %d, parity %d, overrun %d, buffer overrun %d\n", after.frame - before.frame,
           after.parity - before.parity, after.overrun - before.overrun, after.buf_overrun - before.buf_overrun);
  else
    puts("UART errors: not available from this driver (none on a pseudo-terminal)");
  print_sentences(report);
  printf("decoded by this build (%s): GGA %lu, RMC %lu\n", GPS_ACCEPT_GN ? "GP and GN talkers" : "GP talker only",
         report.gga_decoded, report.rmc_decoded);
  printf("receiver: fix status %s, GGA quality ",
         report.rmc_decoded == 0 ? "unknown (no RMC decoded)" : fix ? "A (valid)" : "V (no fix)");
  if (report.gga_decoded == 0)
    puts("unknown (no GGA decoded)");
  else
    printf("%d\n", fixquality);
  if (position_to_publish())
    printf("the service would publish: %lf %lf\n", latitude_fixed * 1e-7, longitude_fixed * 1e-7);
  else
    puts("the service would publish: nothing");
  printf("verdict: %s\n", verdict(report, totals.bytes));
  // A report nobody got is no check: say so, as for --help.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    perror("stdout");
    return 255;
  }
  return position_to_publish() ? kWouldPublish : kWouldNotPublish;
}
