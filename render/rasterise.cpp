// Projection and depth-buffered painting of samples, lines and triangles, all swept by repeated
// addition in double precision. Start at triangle(): triangles within a few image sizes are
// swept exactly, their lines interleaved in batches; larger ones only where they reach the image.
#include "render/plot_state.h"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VISTREL_AVX512 1 // and AVX2: both chosen at run time
#endif

int sweep_simd = 2;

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

// The depth test at a pixel inside the extents: strict, in double against the stored float.
static inline void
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
static inline void
put_sample(double c, double r, double d, float shade, const extents &ex)
{
    if (c > -1.0 && c < ex.xs && r > -1.0 && r < ex.ys)
        keep_nearer(static_cast<int>(c), static_cast<int>(r), d, shade);
}

static double
screen_span(double dc, double dr)
{
    double ac = fabs1(dc), ar = fabs1(dr);
    return ar < ac ? ac : ar;
}

// How often t = 0, 0.75, 1.5, ... stays <= length. 0.75 n is exact, so the count is exact too
// (from 2^50 on it is only close, and only the cut sweep sees such lengths); a NaN length gives
// 1, an infinite one infinity.
static double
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

static line_plan
plan_line(double c0, double r0, double d0, double c1, double r1, double d1)
{
    double dc = c1 - c0, dr = r1 - r0, dd = d1 - d0;
    double length = screen_span(dc, dr);
    double k = sweep_step / (length + sweep_epsilon);
    return {c0, r0, d0, dc * k, dr * k, dd * k, sweep_count(length)};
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

// The first `common` samples of every lane, one sample of each lane in turn.
static void
sweep_lanes_scalar(sweep_line *lines, int64_t common, float shade, const extents &ex)
{
    for (int64_t s = 0; s < common; s++) {
        for (int l = 0; l < batch_lanes; l++) {
            sweep_line &w = lines[l];
            put_sample(w.c, w.r, w.d, shade, ex);
            w.c += w.dc;
            w.r += w.dr;
            w.d += w.dd;
        }
    }
}

#ifdef VISTREL_AVX512
#define VISTREL_TARGET __attribute__((target("avx512f,avx512vl,avx512dq")))

// Lanes that passed against the depths gathered before: test and store them one at a time, so
// that two lanes on one pixel keep the nearer depth.
VISTREL_TARGET static void
commit_lanes(unsigned pass, __m256i ci, __m256i ri, __m512d d, float shade)
{
    alignas(32) int32_t cs[8], rs[8];
    alignas(64) double ds[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(cs), ci);
    _mm256_store_si256(reinterpret_cast<__m256i *>(rs), ri);
    _mm512_store_pd(ds, d);
    while (pass) {
        int l = __builtin_ctz(pass);
        pass &= pass - 1;
        keep_nearer(cs[l], rs[l], ds[l], shade);
    }
}

// Eight samples at once. vcvttpd2dq truncates toward zero and gives INT_MIN for NaN and
// out-of-range values, which the unsigned bounds test then drops. A lane that fails against the
// gathered depth fails against any later one, since stored depths only decrease.
VISTREL_TARGET static inline __attribute__((always_inline)) void
probe_lanes(__m512d c, __m512d r, __m512d d, __m256i vxs, __m256i vys, float shade)
{
    __m256i ci = _mm512_maskz_cvttpd_epi32(0xff, c);
    __m256i ri = _mm512_maskz_cvttpd_epi32(0xff, r);
    __mmask8 in = _mm256_cmplt_epu32_mask(ci, vxs) & _mm256_cmplt_epu32_mask(ri, vys);
    __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(ri, _mm256_set1_epi32(image_side)), ci);
    __m256 e = _mm256_mmask_i32gather_ps(_mm256_setzero_ps(), in, idx, &eclipse[0][0], 4);
    __mmask8 pass = _mm512_mask_cmp_pd_mask(in, d, _mm512_maskz_cvtps_pd(0xff, e), _CMP_LT_OQ);
    if (pass)
        commit_lanes(pass, ci, ri, d, shade);
}

VISTREL_TARGET static __m512d
lane_field(const sweep_line *lines, double sweep_line::*field)
{
    alignas(64) double v[8];
    for (int l = 0; l < 8; l++)
        v[l] = lines[l].*field;
    return _mm512_load_pd(v);
}

VISTREL_TARGET static void
store_field(sweep_line *lines, double sweep_line::*field, __m512d x)
{
    alignas(64) double v[8];
    _mm512_store_pd(v, x);
    for (int l = 0; l < 8; l++)
        lines[l].*field = v[l];
}

// The lanes in groups of eight, independent of each other, so that the additions' latency and
// the gathers overlap.
VISTREL_TARGET static void
sweep_lanes_avx512(sweep_line *lines, int64_t common, float shade, const extents &ex)
{
    constexpr int groups = batch_lanes / 8;
    __m512d c[groups], r[groups], d[groups], dc[groups], dr[groups], dd[groups];
#pragma GCC unroll 8
    for (int g = 0; g < groups; g++) {
        c[g] = lane_field(lines + 8 * g, &sweep_line::c);
        r[g] = lane_field(lines + 8 * g, &sweep_line::r);
        d[g] = lane_field(lines + 8 * g, &sweep_line::d);
        dc[g] = lane_field(lines + 8 * g, &sweep_line::dc);
        dr[g] = lane_field(lines + 8 * g, &sweep_line::dr);
        dd[g] = lane_field(lines + 8 * g, &sweep_line::dd);
    }
    const __m256i vxs = _mm256_set1_epi32(ex.xs), vys = _mm256_set1_epi32(ex.ys);
    for (int64_t s = 0; s < common; s++) {
#pragma GCC unroll 8
        for (int g = 0; g < groups; g++) {
            probe_lanes(c[g], r[g], d[g], vxs, vys, shade);
            c[g] = _mm512_add_pd(c[g], dc[g]);
            r[g] = _mm512_add_pd(r[g], dr[g]);
            d[g] = _mm512_add_pd(d[g], dd[g]);
        }
    }
    for (int g = 0; g < groups; g++) {
        store_field(lines + 8 * g, &sweep_line::c, c[g]);
        store_field(lines + 8 * g, &sweep_line::r, r[g]);
        store_field(lines + 8 * g, &sweep_line::d, d[g]);
    }
}

#define VISTREL_TARGET_AVX2 __attribute__((target("avx2")))

VISTREL_TARGET_AVX2 static void
commit_lanes4(unsigned pass, __m128i ci, __m128i ri, __m256d d, float shade)
{
    alignas(16) int32_t cs[4], rs[4];
    alignas(32) double ds[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(cs), ci);
    _mm_store_si128(reinterpret_cast<__m128i *>(rs), ri);
    _mm256_store_pd(ds, d);
    while (pass) {
        int l = __builtin_ctz(pass);
        pass &= pass - 1;
        keep_nearer(cs[l], rs[l], ds[l], shade);
    }
}

// Four samples at once, as probe_lanes does eight. AVX2 has no unsigned compare, but the
// INT_MIN of a NaN or out-of-range position is negative, so two signed ones do.
VISTREL_TARGET_AVX2 static inline __attribute__((always_inline)) void
probe_lanes4(__m256d c, __m256d r, __m256d d, __m128i vxs, __m128i vys, float shade)
{
    const __m128i minus_one = _mm_set1_epi32(-1);
    __m128i ci = _mm256_cvttpd_epi32(c), ri = _mm256_cvttpd_epi32(r);
    __m128i in =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(ci, minus_one), _mm_cmpgt_epi32(vxs, ci)),
                      _mm_and_si128(_mm_cmpgt_epi32(ri, minus_one), _mm_cmpgt_epi32(vys, ri)));
    __m128i idx = _mm_add_epi32(_mm_mullo_epi32(ri, _mm_set1_epi32(image_side)), ci);
    idx = _mm_and_si128(idx, in);
    __m128 e =
        _mm_mask_i32gather_ps(_mm_setzero_ps(), &eclipse[0][0], idx, _mm_castsi128_ps(in), 4);
    __m256d lt = _mm256_cmp_pd(d, _mm256_cvtps_pd(e), _CMP_LT_OQ);
    unsigned pass =
        static_cast<unsigned>(_mm256_movemask_pd(lt) & _mm_movemask_ps(_mm_castsi128_ps(in)));
    if (pass)
        commit_lanes4(pass, ci, ri, d, shade);
}

// Sixteen lanes in four groups of four; a batch runs as two such halves, one after the other.
VISTREL_TARGET_AVX2 static void
sweep_half_avx2(sweep_line *lines, int64_t common, float shade, const extents &ex)
{
    constexpr int groups = 4;
    __m256d c[groups], r[groups], d[groups], dc[groups], dr[groups], dd[groups];
    for (int g = 0; g < groups; g++) {
        const sweep_line *w = lines + 4 * g;
        c[g] = _mm256_setr_pd(w[0].c, w[1].c, w[2].c, w[3].c);
        r[g] = _mm256_setr_pd(w[0].r, w[1].r, w[2].r, w[3].r);
        d[g] = _mm256_setr_pd(w[0].d, w[1].d, w[2].d, w[3].d);
        dc[g] = _mm256_setr_pd(w[0].dc, w[1].dc, w[2].dc, w[3].dc);
        dr[g] = _mm256_setr_pd(w[0].dr, w[1].dr, w[2].dr, w[3].dr);
        dd[g] = _mm256_setr_pd(w[0].dd, w[1].dd, w[2].dd, w[3].dd);
    }
    const __m128i vxs = _mm_set1_epi32(ex.xs), vys = _mm_set1_epi32(ex.ys);
    for (int64_t s = 0; s < common; s++) {
#pragma GCC unroll 4
        for (int g = 0; g < groups; g++) {
            probe_lanes4(c[g], r[g], d[g], vxs, vys, shade);
            c[g] = _mm256_add_pd(c[g], dc[g]);
            r[g] = _mm256_add_pd(r[g], dr[g]);
            d[g] = _mm256_add_pd(d[g], dd[g]);
        }
    }
    for (int g = 0; g < groups; g++) {
        alignas(32) double vc[4], vr[4], vd[4];
        _mm256_store_pd(vc, c[g]);
        _mm256_store_pd(vr, r[g]);
        _mm256_store_pd(vd, d[g]);
        for (int l = 0; l < 4; l++)
            lines[4 * g + l].c = vc[l], lines[4 * g + l].r = vr[l], lines[4 * g + l].d = vd[l];
    }
}

static void
sweep_lanes_avx2(sweep_line *lines, int64_t common, float shade, const extents &ex)
{
    for (int half = 0; half < batch_lanes; half += 16)
        sweep_half_avx2(lines + half, common, shade, ex);
}

// The widest vector unit this CPU has and the caller allows: 2 AVX-512, 1 AVX2, 0 none.
static int
vector_level()
{
    static const int has = __builtin_cpu_supports("avx512f") &&
                                   __builtin_cpu_supports("avx512vl") &&
                                   __builtin_cpu_supports("avx512dq")
                               ? 2
                               : (__builtin_cpu_supports("avx2") ? 1 : 0);
    return sweep_simd < has ? sweep_simd : has;
}
#endif

// A full batch runs its lanes together for as long as all of them last, then each lane's rest
// alone; a partial batch runs line by line.
static void
flush_batch(line_batch &b)
{
    if (b.count == batch_lanes) {
        int64_t common = b.line[0].n;
        for (int l = 1; l < batch_lanes; l++)
            common = b.line[l].n < common ? b.line[l].n : common;
#ifdef VISTREL_AVX512
        int level = vector_level();
        if (level == 2)
            sweep_lanes_avx512(b.line, common, b.shade, b.ex);
        else if (level == 1)
            sweep_lanes_avx2(b.line, common, b.shade, b.ex);
        else
            sweep_lanes_scalar(b.line, common, b.shade, b.ex);
#else
        sweep_lanes_scalar(b.line, common, b.shade, b.ex);
#endif
        for (int l = 0; l < batch_lanes; l++)
            b.line[l].n -= common;
    }
    for (int l = 0; l < b.count; l++)
        sweep_single(b.line[l], b.shade, b.ex);
    b.count = 0;
}

static void
push_sweep(line_batch &b, const sweep_line &l)
{
    if (l.n <= 0)
        return;
    b.line[b.count++] = l;
    if (b.count == batch_lanes)
        flush_batch(b);
}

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
static void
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

static void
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

// The base is the longest edge; the table's order settles ties and the sweep direction.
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
static void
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
    double spacing = line_spacing(t);
    double stride = spacing > 0 ? std::floor(thinned_spacing / spacing) : last - first;
    double span = last - first > 1 ? last - first : 1;
    stride = stride < 1 ? 1 : (stride > span ? span : stride);
    if ((last - first) / stride > most_thinned_lines)
        stride = (last - first) / most_thinned_lines;
    double count = std::floor((last - first) / stride);
    for (double s = 0; s <= count; s++)
        push_triangle_line(b, t, first + s * stride);
    if (first + count * stride < last)
        push_triangle_line(b, t, last);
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
