// Time per publication of a position file: the program's atomic replace,
// as it is made where its own file stands at the path (new file, write,
// close, renamed over it) and where something else may (the same, names
// exchanged instead, and what came out looked at and removed), side by
// side, in the same run and on the same file system, with a plain
// truncate-and-rewrite through stdio (fopen "w+", fprintf, fclose) that a
// reader can catch half-written.
//
// The files go to a fresh folder in $BENCH_DIR, else /dev/shm (a tmpfs,
// like the board's /tmp), else the current folder; never to /tmp itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "position_file.h"

namespace {

std::string folder;

const char *scratch_folder() {
  if (folder.empty()) {
    const char *base = std::getenv("BENCH_DIR");
    if (base == nullptr) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : ".";
    std::string pattern = std::string(base) + "/publish_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror(pattern.c_str());
      std::exit(1);
    }
    folder = pattern;
  }
  return folder.c_str();
}

// Positions as the program formats them: latitude_fixed and longitude_fixed
// times 1e-7, alternating so that every write changes the file.
void position(int n, double &lat, double &lon) {
  lat = (n & 1 ? 3351234 : 4807038) * 1e-7;
  lon = (n & 1 ? 15112678 : 1131000) * 1e-7;
}

void BM_atomic_replace(benchmark::State &state, bool own_file_there) {
  const std::string path = std::string(scratch_folder()) + "/pos_actu";
  int n = 0;
  for (auto _ : state) {
    double lat, lon;
    position(n++, lat, lon);
    char text[64];
    const int size = std::snprintf(text, sizeof text, "%lf %lf", lat, lon);
    if (publish_file(path.c_str(), text, static_cast<size_t>(size), own_file_there && n > 1) !=
        PublishResult::kPublished) {
      state.SkipWithError("publish_file failed");
      break;
    }
  }
}

void BM_truncate_and_rewrite(benchmark::State &state) {
  const std::string path = std::string(scratch_folder()) + "/pos_plain";
  int n = 0;
  for (auto _ : state) {
    double lat, lon;
    position(n++, lat, lon);
    FILE *file = std::fopen(path.c_str(), "w+");
    if (file == nullptr) {
      state.SkipWithError("fopen failed");
      break;
    }
    std::fprintf(file, "%lf %lf", lat, lon);
    std::fclose(file);
  }
}

BENCHMARK_CAPTURE(BM_atomic_replace, renamed_over_own_file, true);
BENCHMARK_CAPTURE(BM_atomic_replace, names_exchanged, false);
BENCHMARK(BM_truncate_and_rewrite);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("files in %s\n", scratch_folder());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char *name : {"/pos_actu", "/pos_plain"}) unlink((folder + name).c_str());
  rmdir(folder.c_str());
  return 0;
}
