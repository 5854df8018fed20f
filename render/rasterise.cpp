// Projection and depth-buffered painting of samples, lines and triangles, all swept by repeated
// addition in double precision. Start at triangle(): triangles within a few image sizes are swept
// exactly here, their lines interleaved in batches that run on the vector lanes of
// render/sweep_lanes.cpp; larger ones go to render/bounded_sweep.cpp, which sweeps only where
// they reach the image.
#include "render/rasterise_internal.h"

#include <cmath>
#include <cstdint>

constexpr int exact_margin = 64; // keeps the exact limit generous for tiny images

static extents
current_extents()
{
    return {hold_extent(xsize), hold_extent(ysize)};
}

// Lines of up to this many samples (some four image sizes), and triangles of up to this many
// lines of as many samples, are swept exactly as given; longer ones are cut to the image.
static int64_t
exact_limit(const extents &ex)
{
    int side = ex.xs > ex.ys ? ex.xs : ex.ys;
    return 4 * (static_cast<int64_t>(side) + exact_margin) * 4 / 3;
}

static void
sweep_single(const sweep_line &l, float shade, const extents &ex)
{
    double c = l.c, r = l.r, d = l.d;
    for (int64_t s = 0; s < l.n; s++) {
        put_sample(c, r, d, shade, ex);
        c += l.dc;
        r += l.dr;
        d += l.dd;
    }
}

// A full batch runs its lanes together for as long as all of them last, then each lane's rest
// alone; a partial batch runs line by line.
static void
flush_batch(line_batch &b)
{
    if (b.count == batch_lanes) {
        int64_t common = b.line[0].n;
        for (int l = 1; l < batch_lanes; l++)
            common = b.line[l].n < common ? b.line[l].n : common;
        sweep_lanes(b.line, common, b.shade, b.ex);
        for (int l = 0; l < batch_lanes; l++)
            b.line[l].n -= common;
    }
    for (int l = 0; l < b.count; l++)
        sweep_single(b.line[l], b.shade, b.ex);
    b.count = 0;
}

void
push_sweep(line_batch &b, const sweep_line &l)
{
    if (l.n <= 0)
        return;
    b.line[b.count++] = l;
    if (b.count == batch_lanes)
        flush_batch(b);
}

void
push_line(line_batch &b, const line_plan &p)
{
    if (p.count <= static_cast<double>(b.limit))
        push_sweep(b, {p.c, p.r, p.d, p.dc, p.dr, p.dd, static_cast<int64_t>(p.count)});
    else
        push_bounded(b, p);
}

void
fperspective(plot_vertex p, double &column, double &row)
{
    double g = focal_length / (focal_length + p.z);
    column = (p.x * g - xapperture0) * xscale;
    row = (p.y * g - yapperture0) * yscale;
}

void
set_pix(double column, double row, double depth, double shade)
{
    extents ex = current_extents();
    if (ex.xs > 0 && ex.ys > 0)
        put_sample(column, row, depth, static_cast<float>(shade), ex);
}

void
draw_pixline(double column0, double row0, double depth0, double column1, double row1, double depth1,
             double shade)
{
    line_batch b;
    b.ex = current_extents();
    if (b.ex.xs <= 0 || b.ex.ys <= 0)
        return;
    b.count = 0;
    b.shade = static_cast<float>(shade);
    b.limit = exact_limit(b.ex);
    push_line(b, plan_line(column0, row0, depth0, column1, row1, depth1));
    flush_batch(b);
}

static screen_point
project(const plot_vertex &v)
{
    screen_point s;
    fperspective(v, s.c, s.r);
    s.d = v.z;
    return s;
}

static screen_point
step_toward(const screen_point &from, const screen_point &to, double k)
{
    return {(to.c - from.c) * k, (to.r - from.r) * k, (to.d - from.d) * k};
}

// The base is the longest edge and N the longer of the other two; every line runs from P to Q.
// Ties: L12 = L23 > L13 gives the base from the second vertex to the third; L12 = L13 >= L23,
// L23 = L13 > L12 and three equal lengths give it from the third vertex to the first.
static triangle_sweep
plan_triangle(const screen_point &v1, const screen_point &v2, const screen_point &v3)
{
    double l12 = screen_span(v2.c - v1.c, v2.r - v1.r);
    double l23 = screen_span(v3.c - v2.c, v3.r - v2.r);
    double l13 = screen_span(v3.c - v1.c, v3.r - v1.r);
    triangle_sweep t;
    double n;
    if (l12 > l23 && l12 > l13) {
        t.p = v1, t.q = v2, t.apex = v3;
        n = l13 < l23 ? l23 : l13;
    } else if (l13 < l23) {
        t.p = v2, t.q = v3, t.apex = v1;
        n = l13 < l12 ? l12 : l13;
    } else {
        t.p = v3, t.q = v1, t.apex = v2;
        n = l23 > l12 ? l23 : l12;
    }
    t.k = sweep_step / (n + sweep_epsilon);
    t.dp = step_toward(t.p, t.apex, t.k);
    t.dq = step_toward(t.q, t.apex, t.k);
    t.lines = sweep_count(n);
    return t;
}

static void
sweep_triangle_exact(line_batch &b, const triangle_sweep &t)
{
    screen_point p = t.p, q = t.q;
    int64_t lines = static_cast<int64_t>(t.lines);
    for (int64_t m = 0; m < lines; m++) {
        push_line(b, plan_line(p.c, p.r, p.d, q.c, q.r, q.d));
        p = {p.c + t.dp.c, p.r + t.dp.r, p.d + t.dp.d};
        q = {q.c + t.dq.c, q.r + t.dq.r, q.d + t.dq.d};
    }
}

void
triangle(plot_vertex a, plot_vertex b, plot_vertex c, double shade)
{
    line_batch batch;
    batch.ex = current_extents();
    if (batch.ex.xs <= 0 || batch.ex.ys <= 0)
        return;
    batch.count = 0;
    batch.shade = static_cast<float>(shade);
    batch.limit = exact_limit(batch.ex);
    triangle_sweep t = plan_triangle(project(a), project(b), project(c));
    double base = screen_span(t.q.c - t.p.c, t.q.r - t.p.r);
    double limit = static_cast<double>(batch.limit);
    if (t.lines <= limit && sweep_count(base) <= limit)
        sweep_triangle_exact(batch, t);
    else
        sweep_triangle_bounded(batch, t);
    flush_batch(batch);
}

double
fabs1(double v)
{
    return v < 0 ? -v : v;
}

void
perspective(plot_vertex p, double shade)
{
    double column, row;
    fperspective(p, column, row);
    set_pix(column, row, p.z, shade);
}

void
draw_line(plot_vertex a, plot_vertex b, double shade)
{
    double c0, r0, c1, r1;
    fperspective(a, c0, r0);
    fperspective(b, c1, r1);
    draw_pixline(c0, r0, a.z, c1, r1, b.z, shade);
}

void
paint(plot_vertex a, plot_vertex b, int colour)
{
    draw_line(a, b, static_cast<double>(colour));
}
