// The vector lanes: the first samples of a full batch of sweep lines, eight at a time with AVX-512,
// four with AVX2, or one by one in the scalar twin; all three give the same bits. Start at
// sweep_lanes(), which picks the widest unit that sweep_simd and the CPU allow.
#include "render/rasterise_internal.h"

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VISTREL_X86_VECTORS 1 // the AVX-512 and AVX2 sweeps are built, one chosen at run time
#endif

int sweep_simd = 2;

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

#ifdef VISTREL_X86_VECTORS
#define VISTREL_TARGET_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq")))

// Lanes that passed against the depths gathered before: test and store them one at a time, so
// that two lanes on one pixel keep the nearer depth.
VISTREL_TARGET_AVX512 static void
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
VISTREL_TARGET_AVX512 static inline __attribute__((always_inline)) void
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

VISTREL_TARGET_AVX512 static __m512d
lane_field(const sweep_line *lines, double sweep_line::*field)
{
    alignas(64) double v[8];
    for (int l = 0; l < 8; l++)
        v[l] = lines[l].*field;
    return _mm512_load_pd(v);
}

VISTREL_TARGET_AVX512 static void
store_field(sweep_line *lines, double sweep_line::*field, __m512d x)
{
    alignas(64) double v[8];
    _mm512_store_pd(v, x);
    for (int l = 0; l < 8; l++)
        lines[l].*field = v[l];
}

// The lanes in groups of eight, independent of each other, so that the additions' latency and
// the gathers overlap.
VISTREL_TARGET_AVX512 static void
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

// The widest vector unit this CPU has: 2 AVX-512 (with VL and DQ), 1 AVX2, 0 none.
static int
cpu_vector_level()
{
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq"))
        return 2;
    if (__builtin_cpu_supports("avx2"))
        return 1;
    return 0;
}

// The widest vector unit this CPU has and the caller allows.
static int
vector_level()
{
    static const int has = cpu_vector_level();
    if (sweep_simd < has)
        return sweep_simd;
    return has;
}
#endif

void
sweep_lanes(sweep_line *lines, int64_t common, float shade, const extents &ex)
{
#ifdef VISTREL_X86_VECTORS
    int level = vector_level();
    if (level == 2)
        sweep_lanes_avx512(lines, common, shade, ex);
    else if (level == 1)
        sweep_lanes_avx2(lines, common, shade, ex);
    else
        sweep_lanes_scalar(lines, common, shade, ex);
#else
    sweep_lanes_scalar(lines, common, shade, ex);
#endif
}
