// Calls `parse` on one kind of sentence a given number of rounds, for
// valgrind (bench/callgrind_parse) or qemu with the bench's plugin
// (bench/qemu_count_parse) to count the instructions spent inside it.
//
//   parse_count KIND [ROUNDS] [LOG]
//
// KIND is gga, rmc, other or damaged. Without LOG the sentences of
// sentences.h are used; with LOG, the '$' lines of that receiver log that
// are of KIND (a sentence whose checksum does not match counts as damaged).
// Prints the number of calls made.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GPS.h"
#include "line_framing.h"
#include "sentences.h"

namespace {

// The XOR of the characters between '$' and '*' matches the two digits
// after '*', which end the sentence before its CR LF.
bool checksum_matches(const std::string &line) {
  const size_t star = line.find('*');
  if (line.empty() || line[0] != '$' || star == std::string::npos) return false;
  if (line.find('$', 1) != std::string::npos) return false;  // glued sentences
  unsigned sum = 0;
  for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum);
  return line.compare(star + 1, std::string::npos, std::string(digits) + "\r\n") == 0;
}

const char *kind_of(const std::string &line) {
  if (!checksum_matches(line)) return "damaged";
  if (line.compare(0, 6, "$GPGGA") == 0) return "gga";
  if (line.compare(0, 6, "$GPRMC") == 0) return "rmc";
  return "other";
}

// The lines of the log that the program's line loop hands to `parse`.
std::vector<std::string> lines_of_kind(const char *path, const char *kind) {
  std::vector<std::string> lines;
  FILE *log = std::fopen(path, "r");
  if (log == nullptr) {
    std::perror(path);
    std::exit(2);
  }
  char buffer[kLineBufferSize];
  while (next_sentence(log, buffer))
    if (std::strcmp(kind_of(buffer), kind) == 0) lines.emplace_back(buffer);
  std::fclose(log);
  return lines;
}

}  // namespace

// Each call of `parse` is framed by these, for insn_count_plugin.cpp, which
// finds them by name. noipa: the calls must stay although they do nothing.
extern "C" __attribute__((noipa)) void bench_count_begin() {}
extern "C" __attribute__((noipa)) void bench_count_end() {}

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s gga|rmc|other|damaged [ROUNDS] [LOG]\n", argv[0]);
    return 2;
  }
  const long rounds = argc > 2 ? std::atol(argv[2]) : 1000;
  std::vector<std::string> owned;
  std::vector<const char *> lines;
  if (argc > 3) {
    owned = lines_of_kind(argv[3], argv[1]);
    for (const std::string &line : owned) lines.push_back(line.c_str());
  } else if (const bench::SentenceSet *set = bench::find_set(argv[1])) {
    lines.assign(set->lines, set->lines + set->count);
  } else {
    std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], argv[1]);
    return 2;
  }
  long calls = 0;
  for (long r = 0; r < rounds; ++r)
    for (const char *line : lines) {
      bench_count_begin();
      parse(line);
      bench_count_end();
      ++calls;
    }
  std::printf("%ld\n", calls);
  return 0;
}
