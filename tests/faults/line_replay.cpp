// The line loop in-process: a receiver log read through the program's own
// framing and decoder, and the publications the program makes of it.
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

#include "GPS.h"
#include "line_framing.h"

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
  long publications = 0;
  char line[kLineBufferSize];
  while (next_sentence(log, line)) {
    // What serial_web's mad does with each line handed on.
    parse(line);
    if (!position_to_publish()) continue;
    std::printf("%ld %s %lf %lf\n", std::ftell(log), publications == 0 ? "pos_init" : "pos_actu",
                latitude_fixed * 1e-7, longitude_fixed * 1e-7);
    ++publications;
  }
  std::fclose(log);
  return 0;
}
