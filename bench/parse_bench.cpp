// Time per sentence of `parse`, for each kind of line the receiver sends
// (see sentences.h). One iteration decodes one line; the sentences of a
// kind take turns so that one line's branches are not all that is learnt.
#include <benchmark/benchmark.h>

#include "GPS.h"
#include "sentences.h"

namespace {

void BM_parse(benchmark::State &state, const bench::SentenceSet *set) {
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse(set->lines[next]));
    if (++next == set->count) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

const bool registered = [] {
  for (const bench::SentenceSet &set : bench::kSets)
    benchmark::RegisterBenchmark((std::string("parse/") + set.kind).c_str(), BM_parse, &set);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
