// libFuzzer target: the line loop's framing (`next_line`) over arbitrary
// bytes from the receiver: pieces of over-long lines, NUL bytes inside a
// line, no LF at the end.
//
// The input is read through the loop's own read stream (`open_line_stream`)
// over a memory file, and what `next_line` delivers is compared with a
// plain model of the rule: the stream is cut where fgets with the loop's
// size cuts it (after a LF, or after 125 characters); a piece that is 125
// characters without a LF starts an over-long line, which is dropped
// together with every later piece up to and including its LF. A piece that
// holds a NUL byte is dropped. Every other piece is delivered as it stands,
// in order, and a NUL after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "line_framing.h"
#include "line_stream.h"

namespace {

struct Piece {
  size_t start, length;
};

// What the loop must hand on, by the rule above.
std::vector<Piece> expected_lines(const uint8_t *data, size_t size) {
  const size_t most = LINE_READ_SIZE - 1;
  std::vector<Piece> lines;
  bool dropping = false;
  size_t start = 0;
  while (start < size) {
    size_t end = start;
    while (end < size && end - start < most && data[end] != '\n') ++end;
    const bool has_lf = end < size && data[end] == '\n' && end - start < most;
    if (has_lf) ++end;
    const bool over_long = !has_lf && end - start == most;
    if (over_long || dropping) {
      dropping = !has_lf;
    } else if (std::memchr(data + start, 0, end - start) == nullptr) {
      lines.push_back({start, end - start});
    }
    start = end;
  }
  return lines;
}

void fail(const char *what, size_t index) {
  std::fprintf(stderr, "next_line: %s at line %zu\n", what, index);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Not a serial line: the stream reads on without pausing.
  const int fd = memfd_create("line", 0);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0)
    std::abort();
  FILE *in = open_line_stream(fd);
  if (in == nullptr) std::abort();

  const std::vector<Piece> expected = expected_lines(data, size);
  char *line = static_cast<char *>(std::malloc(LINE_BUFFER_SIZE));
  size_t index = 0;
  while (next_line(in, line)) {
    if (index == expected.size()) fail("a line delivered past the last one expected", index);
    const Piece &piece = expected[index];
    if (std::memcmp(line, data + piece.start, piece.length) != 0) fail("the text differs", index);
    if (line[piece.length] != '\0') fail("no NUL after the text", index);
    ++index;
  }
  if (index != expected.size()) fail("lines missing", index);
  if (ferror(in)) fail("a read error on a memory stream", index);
  std::free(line);
  std::fclose(in);
  return 0;
}
