// The line loop in-process: a receiver log read through the program's own
// framing, decoder and publisher, and the publications it makes of it.
//
//   line_replay LOG
//
// Prints one row per publication: the offset in LOG just past the line
// that made it, the file it replaces (pos_init or pos_actu) and the bytes
// it writes there, as serial_web publishes them while every write in /tmp
// succeeds. The fault tests check the rows against the real program's on
// the simulated board, then replay damaged logs here, far faster than the
// board can take them line by line.
#include <cstdio>
#include <cstring>

#include "line_framing.h"
#include "position_file.h"
#include "position_publisher.h"

namespace {

// The publication the last line made, if any.
const char *published_path;
char published_text[64];

}  // namespace

// The publisher's file operations, noted instead of done: here every write
// in /tmp succeeds, and nothing stands in the way.
PublishResult publish_file(const char *path, const char *text, size_t size, bool) {
  published_path = path;
  std::snprintf(published_text, sizeof published_text, "%.*s", static_cast<int>(size), text);
  return PublishResult::kPublished;
}
const char *set_aside_name() { return ""; }
void drop_unfinished_file() {}
void remove_leftovers(const char *) {}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  FILE *log = std::fopen(argv[1], "rb");
  if (log == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  char line[kLineBufferSize];
  while (next_sentence(log, line)) {
    published_path = nullptr;
    mad(line);
    if (published_path == nullptr) continue;
    const char *slash = std::strrchr(published_path, '/');
    std::printf("%ld %s %s\n", std::ftell(log), slash == nullptr ? published_path : slash + 1, published_text);
  }
  std::fclose(log);
  return 0;
}
