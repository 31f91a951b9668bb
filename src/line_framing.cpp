#include "line_framing.h"

namespace {

// fgets never writes the last slot of its size unless it filled the buffer,
// so a non-NUL mark there tells a full piece from a short one even when the
// text holds NUL bytes.
constexpr int LAST = LINE_READ_SIZE - 1;

bool read_piece(FILE *in, char *line) {
  line[LAST] = 'x';
  return fgets(line, LINE_READ_SIZE, in) != nullptr;
}

bool filled_without_line_end(const char *line) {
  return line[LAST] == '\0' && line[LAST - 1] != '\n';
}

}  // namespace

bool next_line(FILE *in, char *line) {
  for (;;) {
    if (!read_piece(in, line)) return false;
    if (!filled_without_line_end(line)) return true;
    do {
      if (!read_piece(in, line)) return false;
    } while (filled_without_line_end(line));
  }
}
