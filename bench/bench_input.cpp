// Benchmarks of input/: the gridding of scattered points, with its k-d tree, against the plain
// brute force that walks every point for every node.
#include "input/data_input.h"
#include "render/plot_state.h"
#include "tests/support/input_brute_force.h"
#include "tests/support/input_fixtures.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

// Scattered points of a survey of the given count, in a 1000 by 1000 square, each z drawn from a
// smooth surface within plus or minus 50.
static point_list
survey(int count)
{
    // Seeded with the count, so each size gets the same points on every run and the two benchmarks
    // grid identical input.
    std::mt19937 rng(count);
    std::uniform_real_distribution<float> at(0, 1000);
    point_list pts;
    for (int k = 0; k < count; k++) {
        float x = at(rng), y = at(rng);
        pts.push_back({x, y, std::sin(x / 90) * std::cos(y / 70) * 50});
    }
    return pts;
}

static void
BM_grid_points(benchmark::State &state)
{
    point_list pts = survey(static_cast<int>(state.range(0)));
    point_box box = bounding_box(pts);
    int n = grid_n(static_cast<int>(pts.size()));
    for (auto _ : state) {
        grid_points(pts, box, n);
        // Reading the last node after each gridding keeps its result in use.
        benchmark::DoNotOptimize(Z_data[n - 1][n - 1]);
    }
    state.counters["nodes"] = n * n;
}
BENCHMARK(BM_grid_points)->Arg(1000)->Arg(10000)->Arg(62750)->Unit(benchmark::kMillisecond);

static void
BM_brute_force(benchmark::State &state)
{
    point_list pts = survey(static_cast<int>(state.range(0)));
    point_box box = bounding_box(pts);
    int n = grid_n(static_cast<int>(pts.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(brute_force(pts, box, n).max_z);
}
BENCHMARK(BM_brute_force)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// The brute force walks every point for every node, so its largest size is timed over one
// iteration only.
BENCHMARK(BM_brute_force)->Arg(62750)->Iterations(1)->Unit(benchmark::kMillisecond);
