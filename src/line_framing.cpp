#include "line_framing.h"

#include <cstring>

namespace {

// fgets writes its NUL right after the text it read and leaves the rest of
// the buffer as it was. Filling the buffer first with a byte that is not NUL
// makes that NUL the last one in it, which tells where the text really ends
// even when it holds NUL bytes, and whether fgets filled the buffer.
constexpr int kLast = kLineReadSize - 1;
constexpr char kFill = 'x';

bool read_piece(FILE *in, char *line) {
  std::memset(line, kFill, kLineReadSize);
  return fgets(line, kLineReadSize, in) != nullptr;
}

bool filled_without_line_end(const char *line) {
  return line[kLast] == '\0' && line[kLast - 1] != '\n';
}

// A NUL would hide the rest of the sentence, its checksum included, from
// the parser, which would then take a cut sentence for a whole one.
bool holds_nul(const char *line) {
  const void *text_end = memrchr(line, '\0', kLineReadSize);
  return text_end != line + std::strlen(line);
}

// The next line that is neither over-long nor holds a NUL.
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

// The receiver ends every sentence with CR LF; one that ends otherwise and
// carries no checksum that could expose it was cut on the line. Decoded,
// the piece would publish a partial field.
bool cut_sentence(const char *line) {
  if (std::strchr(line, '*') != nullptr) return false;
  const size_t length = std::strlen(line);
  return length < 2 || line[length - 2] != '\r' || line[length - 1] != '\n';
}

}  // namespace

bool next_sentence(FILE *in, char *line) {
  while (next_line(in, line)) {
    if (line[0] == '$' && !cut_sentence(line)) return true;
  }
  return false;
}
