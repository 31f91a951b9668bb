#include "line_framing.h"

#include <cstring>

namespace {

// fgets writes its NUL right after the text it read and leaves the rest of
// the buffer as it was. Filling the buffer first with a byte that is not NUL
// makes that NUL the last one in it, which tells where the text really ends
// even when it holds NUL bytes, and whether fgets filled the buffer.
constexpr int LAST = LINE_READ_SIZE - 1;
constexpr char FILL = 'x';

bool read_piece(FILE *in, char *line) {
  std::memset(line, FILL, LINE_READ_SIZE);
  return fgets(line, LINE_READ_SIZE, in) != nullptr;
}

bool filled_without_line_end(const char *line) {
  return line[LAST] == '\0' && line[LAST - 1] != '\n';
}

// A receiver sends no NUL byte: one in a line is damage on the line, and it
// would hide the rest of the sentence, its checksum included, from the
// parser, which would then take a cut sentence for a whole one.
bool holds_nul(const char *line) {
  const void *text_end = memrchr(line, '\0', LINE_READ_SIZE);
  return text_end != line + std::strlen(line);
}

}  // namespace

bool next_line(FILE *in, char *line) {
  for (;;) {
    if (!read_piece(in, line)) return false;
    if (!filled_without_line_end(line)) {
      if (holds_nul(line)) continue;
      return true;
    }
    do {
      if (!read_piece(in, line)) return false;
    } while (filled_without_line_end(line));
  }
}

bool cut_sentence(const char *line) {
  if (std::strchr(line, '*') != nullptr) return false;  // the checksum decides
  const size_t length = std::strlen(line);
  return length < 2 || line[length - 2] != '\r' || line[length - 1] != '\n';
}
