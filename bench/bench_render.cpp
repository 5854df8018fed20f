// Benchmarks of render/: plot_data on a smooth 500 by 500 grid at the largest extents and at the
// default canvas, the clear of both buffers alone, and the far floor. BM_compare_plain runs the
// plain sweep of tests/support/render_reference.h once at full size and counts the pixels that
// differ.
#include "render/plot_state.h"
#include "tests/support/render_reference.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{

struct bench_case {
    int xs, ys;     // extents
    bool far_floor; // min_z, max_z at -1e6, 1e6 and E_angle 0.01
};

void
smooth_grid(bool far_floor)
{
    npts_x = npts_y = grid_side;
    min_x = 0;
    max_x = grid_side - 1;
    min_z = 1e30f;
    max_z = -1e30f;
    for (int j = 0; j < grid_side; j++)
        for (int i = 0; i < grid_side; i++) {
            double x = i / 499.0, y = j / 499.0;
            float v = static_cast<float>(std::sin(5 * x) * std::cos(3.5 * y) + 0.6 * x * y);
            Z_data[i][j] = v;
            min_z = v < min_z ? v : min_z;
            max_z = v > max_z ? v : max_z;
        }
    R_angle = 30;
    E_angle = 30;
    if (far_floor) {
        min_z = -1e6f;
        max_z = 1e6f;
        E_angle = 0.01f;
    }
}

// Samples of the plain sweep over the whole picture, counted once per case.
double
plain_sample_count()
{
    double samples = 0;
    for (const render_reference::painted_triangle &t : render_reference::laid_out_triangles())
        samples += static_cast<double>(render_reference::plain_samples(t.a, t.b, t.c));
    return samples;
}

// "PLOTTING" goes to /dev/null, so that the table stays readable.
void
plot_quietly()
{
    std::fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    plot_data();
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
}

void
BM_plot_data(benchmark::State &state, bench_case c)
{
    smooth_grid(c.far_floor);
    prepare_plot(c.xs, c.ys);
    double samples = c.far_floor ? 0 : plain_sample_count();
    for (auto _ : state) {
        prepare_plot(c.xs, c.ys);
        plot_quietly();
        benchmark::DoNotOptimize(image[0][0]);
    }
    if (samples > 0) {
        state.counters["samples"] = samples;
        state.counters["samples/s"] =
            benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
    }
}

void
BM_clear(benchmark::State &state, bench_case c)
{
    for (auto _ : state) {
        prepare_plot(c.xs, c.ys);
        benchmark::DoNotOptimize(image[0][0]);
    }
}

// One run each of plot_data and of the plain sweep of the same triangles; reports how many
// pixels of the image and of the depth buffer differ.
void
BM_compare_plain(benchmark::State &state, bench_case c)
{
    smooth_grid(c.far_floor);
    std::vector<float> fast(static_cast<size_t>(c.xs) * c.ys), fast_depth(fast.size());
    double shade_differ = 0, depth_differ = 0;
    for (auto _ : state) {
        prepare_plot(c.xs, c.ys);
        plot_quietly();
        for (int r = 0; r < c.ys; r++)
            for (int k = 0; k < c.xs; k++) {
                fast[static_cast<size_t>(r) * c.xs + k] = image[r][k];
                fast_depth[static_cast<size_t>(r) * c.xs + k] = eclipse[r][k];
            }
        prepare_plot(c.xs, c.ys);
        for (const render_reference::painted_triangle &t : render_reference::laid_out_triangles())
            render_reference::plain_triangle(t.a, t.b, t.c, t.shade);
        shade_differ = depth_differ = 0;
        for (int r = 0; r < c.ys; r++)
            for (int k = 0; k < c.xs; k++) {
                size_t at = static_cast<size_t>(r) * c.xs + k;
                shade_differ += std::memcmp(&fast[at], &image[r][k], sizeof(float)) != 0;
                depth_differ += std::memcmp(&fast_depth[at], &eclipse[r][k], sizeof(float)) != 0;
            }
    }
    state.counters["image_differ"] = shade_differ;
    state.counters["depth_differ"] = depth_differ;
}

const bench_case largest{1999, 1999, false};
const bench_case canvas{405, 670, false};
const bench_case far_floor{1999, 1999, true};

} // namespace

BENCHMARK_CAPTURE(BM_plot_data, largest_1999x1999, largest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plot_data, default_canvas_405x670, canvas)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plot_data, far_floor_1999x1999, far_floor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_clear, largest_1999x1999, largest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_clear, default_canvas_405x670, canvas)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compare_plain, largest_1999x1999, largest)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_compare_plain, default_canvas_405x670, canvas)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
