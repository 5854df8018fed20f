// Internal to the rasteriser: what its three parts share. render/rasterise.cpp sweeps samples,
// lines and triangles exactly (start there, at triangle()), render/sweep_lanes.cpp runs full
// batches of lines on vector lanes, render/bounded_sweep.cpp cuts huge lines and triangles to the
// image. Nothing else includes this; the renderer's contract is render/plot_state.h.
#pragma once

#include "render/plot_state.h"

#include <cmath>
#include <cstdint>

// Used extents of one paint, held to the buffers so that no index can leave them.
struct extents {
    int xs; // columns
    int ys; // rows
};

// One line to sweep: its first sample, the increments per sample and how many samples.
struct sweep_line {
    double c, r, d;
    double dc, dr, dd;
    int64_t n;
};

// A line before it is cut to what can reach the image: count may be huge, infinite or 1.
struct line_plan {
    double c, r, d;
    double dc, dr, dd;
    double count; // samples of the plain sweep: floor(length / 0.75) + 1, 1 when length is NaN
};

// The lines of one triangle, swept together: within one triangle only the nearest sample per
// pixel survives whatever the order of its samples, so lines may be interleaved freely.
constexpr int batch_lanes = 32;
struct line_batch {
    sweep_line line[batch_lanes];
    int count;
    float shade;
    extents ex;
    int64_t limit; // longest line swept sample by sample from its start
};

// A projected vertex: column position, row position, depth.
struct screen_point {
    double c, r, d;
};

// The sweep of one triangle: base P to Q, both sliding toward the apex by (dp, dq) per line.
struct triangle_sweep {
    screen_point p, q, apex;
    screen_point dp, dq;
    double k;     // fraction of the way to the apex per line
    double lines; // plain sweep's line count
};

// The depth test at a pixel inside the extents: strict, in double against the stored float.
inline void
keep_nearer(int ci, int ri, double d, float shade)
{
    float &e = eclipse[ri][ci];
    if (d < e) {
        e = static_cast<float>(d);
        image[ri][ci] = shade;
    }
}

// Callers guarantee xs, ys >= 1: then -1 < c < xs is exactly 0 <= trunc(c) < xs, and a NaN,
// infinite or out-of-range position fails the test before anything converts it.
inline void
put_sample(double c, double r, double d, float shade, const extents &ex)
{
    if (c > -1.0 && c < ex.xs && r > -1.0 && r < ex.ys)
        keep_nearer(static_cast<int>(c), static_cast<int>(r), d, shade);
}

// The length of a line on screen: the longer of its two axis spans.
inline double
screen_span(double dc, double dr)
{
    double ac = fabs1(dc), ar = fabs1(dr);
    return ar < ac ? ac : ar;
}

// How often t = 0, 0.75, 1.5, ... stays <= length. 0.75 n is exact, so the count is exact too
// (from 2^50 on it is only close, and only the cut sweep sees such lengths); a NaN length gives
// 1, an infinite one infinity.
inline double
sweep_count(double length)
{
    if (!(length >= sweep_step))
        return 1;
    if (!(length < 0x1p50))
        return std::floor(length / sweep_step) + 1;
    double n = std::floor(length / sweep_step);
    if (sweep_step * n > length)
        n -= 1;
    else if (sweep_step * (n + 1) <= length)
        n += 1;
    return n + 1;
}

// The line from (c0, r0, d0) to (c1, r1, d1) as the plain sweep takes it: samples 0.75 apart
// along the longer axis, by increments worked out once.
inline line_plan
plan_line(double c0, double r0, double d0, double c1, double r1, double d1)
{
    double dc = c1 - c0, dr = r1 - r0, dd = d1 - d0;
    double length = screen_span(dc, dr);
    double k = sweep_step / (length + sweep_epsilon);
    return {c0, r0, d0, dc * k, dr * k, dd * k, sweep_count(length)};
}

// ---- The exact sweep (render/rasterise.cpp): the bounded sweep hands its cut lines back here.
void push_line(line_batch &b, const line_plan &p);   // swept exactly, or cut when too long
void push_sweep(line_batch &b, const sweep_line &l); // joins the batch, which runs when full

// ---- The vector lanes (render/sweep_lanes.cpp): the first `common` samples of every line of a
// ---- full batch, with the widest unit that sweep_simd and the CPU allow; same bits as one by one.
void sweep_lanes(sweep_line *lines, int64_t common, float shade, const extents &ex);

// ---- The bounded sweep (render/bounded_sweep.cpp): only what can reach the image.
void push_bounded(line_batch &b, const line_plan &p);
void sweep_triangle_bounded(line_batch &b, const triangle_sweep &t);
