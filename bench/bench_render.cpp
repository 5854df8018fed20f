// Benchmarks of render/ (to be written).
#include <benchmark/benchmark.h>

static void
BM_placeholder(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_placeholder);
