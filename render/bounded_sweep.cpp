// The bounded sweep: lines and triangles that reach far beyond the image, swept only where they
// can land in it, a triangle's lines thinned where they lie far closer together than a pixel.
// Start at sweep_triangle_bounded(); push_bounded() cuts one long line.
#include "render/rasterise_internal.h"

#include <cmath>
#include <cstdint>

// Narrows [lo, hi] to the sample indices n at which p0 + n dp can lie in [a, b], with one
// sample to spare at each end. dp is finite.
static void
clip_samples(double p0, double dp, double a, double b, double &lo, double &hi)
{
    if (dp == 0) {
        if (!(p0 >= a && p0 <= b))
            hi = -1;
        return;
    }
    double t0 = (a - p0) / dp, t1 = (b - p0) / dp;
    if (dp < 0) {
        double t = t0;
        t0 = t1;
        t1 = t;
    }
    if (t0 - 1 > lo)
        lo = t0 - 1;
    if (t1 + 1 < hi)
        hi = t1 + 1;
}

// From 2^53 on, adding at most 0.75 no longer moves a position: a sweep starting there stays
// where it starts, far outside the image.
constexpr double stuck_position = 0x1p53;

// A long line: only the samples that can land in the image, the first of them placed by one
// multiplication instead of the additions that would lead up to it.
void
push_bounded(line_batch &b, const line_plan &p)
{
    if (p.count <= 1 || !std::isfinite(p.dc) || !std::isfinite(p.dr) || !std::isfinite(p.dd)) {
        push_sweep(b, {p.c, p.r, p.d, p.dc, p.dr, p.dd, 1}); // any later sample is not a number
        return;
    }
    if (!(fabs1(p.c) < stuck_position && fabs1(p.r) < stuck_position))
        return;
    double lo = 0, hi = p.count - 1;
    clip_samples(p.c, p.dc, -2.0, b.ex.xs + 1.0, lo, hi);
    clip_samples(p.r, p.dr, -2.0, b.ex.ys + 1.0, lo, hi);
    lo = std::ceil(lo);
    hi = std::floor(hi);
    if (!(lo <= hi))
        return;
    sweep_line l{p.c + lo * p.dc, p.r + lo * p.dr, p.d + lo * p.dd, p.dc, p.dr, p.dd, 0};
    l.n = static_cast<int64_t>(hi - lo) + 1;
    push_sweep(b, l);
}

// A point of the triangle with f, its fraction of the way from the base to the apex.
struct fraction_point {
    double c, r, f;
};

// Room for a triangle clipped by four lines (7 points), with some to spare: a NaN or an
// overflow in the arithmetic may break convexity, and then points are dropped, never written
// past the end.
constexpr int polygon_room = 12;

// Clips a polygon to one side of an axis-aligned line; axis 0 is the column, 1 the row; keep
// says which side (+1: >= bound, -1: <= bound).
static int
clip_polygon(const fraction_point *in, int n, fraction_point *out, int axis, double bound,
             double keep)
{
    int m = 0;
    for (int i = 0; i < n && m + 2 <= polygon_room; i++) {
        const fraction_point &a = in[i], &z = in[(i + 1) % n];
        double da = keep * ((axis ? a.r : a.c) - bound), dz = keep * ((axis ? z.r : z.c) - bound);
        if (da >= 0)
            out[m++] = a;
        if ((da >= 0) != (dz >= 0)) {
            double s = da / (da - dz);
            out[m++] = {a.c + (z.c - a.c) * s, a.r + (z.r - a.r) * s, a.f + (z.f - a.f) * s};
        }
    }
    return m;
}

// The range of fractions toward the apex over the part of the triangle inside [lo, hi]^2
// (column bounds first); false when that part is empty.
static bool
fraction_range(const triangle_sweep &t, const extents &ex, double &fmin, double &fmax)
{
    fraction_point a[polygon_room] = {
        {t.p.c, t.p.r, 0}, {t.q.c, t.q.r, 0}, {t.apex.c, t.apex.r, 1}};
    fraction_point z[polygon_room];
    int n = 3;
    n = clip_polygon(a, n, z, 0, -2.0, 1);
    n = clip_polygon(z, n, a, 0, ex.xs + 1.0, -1);
    n = clip_polygon(a, n, z, 1, -2.0, 1);
    n = clip_polygon(z, n, a, 1, ex.ys + 1.0, -1);
    if (n == 0)
        return false;
    fmin = fmax = a[0].f;
    for (int i = 1; i < n; i++) {
        fmin = a[i].f < fmin ? a[i].f : fmin;
        fmax = a[i].f > fmax ? a[i].f : fmax;
    }
    return std::isfinite(fmin) && std::isfinite(fmax);
}

// Lines further apart than this, across the sweep, are all drawn; closer ones are thinned to
// this spacing, which still meets every pixel that the dense plain sweep meets in practice
// (0.05 already missed a few along the faces' edges).
constexpr double thinned_spacing = 0.01;
constexpr double most_thinned_lines = 1e6; // a bound whatever the arithmetic gives

static double
line_spacing(const triangle_sweep &t)
{
    double bc = t.q.c - t.p.c, br = t.q.r - t.p.r;
    double base = std::sqrt(bc * bc + br * br);
    return base > 0 ? fabs1(t.dp.c * br - t.dp.r * bc) / base : 0;
}

// The step between drawn lines, in lines, over a span of `lines` lines lying `spacing` apart: 1
// while they lie at least thinned_spacing apart, else enough to space them so; at most the whole
// span, and at least enough that no more than most_thinned_lines are drawn.
static double
line_stride(double spacing, double lines)
{
    double stride = lines;
    if (spacing > 0)
        stride = std::floor(thinned_spacing / spacing);
    double span = 1;
    if (lines > 1)
        span = lines;
    if (stride < 1)
        stride = 1;
    else if (stride > span)
        stride = span;
    if (lines / stride > most_thinned_lines)
        stride = lines / most_thinned_lines;
    return stride;
}

static void
push_triangle_line(line_batch &b, const triangle_sweep &t, double m)
{
    if (m == 0) { // the base itself: 0 times a step that is not a number is not 0
        push_line(b, plan_line(t.p.c, t.p.r, t.p.d, t.q.c, t.q.r, t.q.d));
        return;
    }
    screen_point p{t.p.c + m * t.dp.c, t.p.r + m * t.dp.r, t.p.d + m * t.dp.d};
    screen_point q{t.q.c + m * t.dq.c, t.q.r + m * t.dq.r, t.q.d + m * t.dq.d};
    push_line(b, plan_line(p.c, p.r, p.d, q.c, q.r, q.d));
}

// When Q's steps are not numbers, every line's end is not one, so each line paints only its
// start: P sliding toward the apex, one sample per line, thinned where P hardly moves.
static void
push_start_path(line_batch &b, const triangle_sweep &t)
{
    double step = screen_span(t.dp.c, t.dp.r);
    double stride = step > 0 ? std::floor(thinned_spacing / step) : t.lines;
    stride = stride < 1 ? 1 : stride;
    double count = std::floor((t.lines - 1) / stride) + 1;
    push_line(b, {t.p.c, t.p.r, t.p.d, t.dp.c * stride, t.dp.r * stride, t.dp.d * stride, count});
}

// A huge triangle: only the lines that can reach the image, and where they lie much closer
// together than a pixel, only every so many of them.
void
sweep_triangle_bounded(line_batch &b, const triangle_sweep &t)
{
    bool p_steps_finite = std::isfinite(t.dp.c) && std::isfinite(t.dp.r);
    bool steps_finite = p_steps_finite && std::isfinite(t.dq.c) && std::isfinite(t.dq.r);
    if (t.lines <= 1 || t.k == 0 || !steps_finite) {
        push_triangle_line(b, t, 0); // the base; later lines are the base again or start at P
        if (t.lines > 1 && t.k != 0 && p_steps_finite)
            push_start_path(b, t);
        return;
    }
    if (!(fabs1(t.p.c) < stuck_position && fabs1(t.p.r) < stuck_position))
        return; // every line starts at P and stays there
    double fmin, fmax;
    if (!fraction_range(t, b.ex, fmin, fmax))
        return;
    double first = std::floor(fmin / t.k) - 1, last = std::ceil(fmax / t.k) + 1;
    first = first < 0 ? 0 : first;
    last = last > t.lines - 1 ? t.lines - 1 : last;
    if (!(first <= last))
        return;
    double stride = line_stride(line_spacing(t), last - first);
    double count = std::floor((last - first) / stride);
    for (double s = 0; s <= count; s++)
        push_triangle_line(b, t, first + s * stride);
    if (first + count * stride < last)
        push_triangle_line(b, t, last);
}
