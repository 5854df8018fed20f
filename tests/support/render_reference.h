// Test support for render/: an independent plain sweep (every sample, every line, in order, with
// no batches, vector lanes or cuts) and an independent layout of the surface as a list of
// triangles in painting order. Shared by tests/test_render.cpp and bench/bench_render.cpp, which
// compare render/ against them.
#pragma once

#include "render/plot_state.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace render_reference
{

// ---- The independent plain sweep: every sample, every line, one after the other.
inline void
plain_line(double c0, double r0, double d0, double c1, double r1, double d1, double shade)
{
    double dc = c1 - c0, dr = r1 - r0, dd = d1 - d0;
    double len = fabs1(dr) < fabs1(dc) ? fabs1(dc) : fabs1(dr);
    double k = 0.75 / (len + 1e-9);
    double ic = dc * k, ir = dr * k, id = dd * k;
    double c = c0, r = r0, d = d0, t = 0;
    do {
        set_pix(c, r, d, shade);
        c += ic;
        r += ir;
        d += id;
        t += 0.75;
    } while (t <= len);
}

inline double
span(const double *a, const double *b)
{
    double dc = fabs1(b[0] - a[0]), dr = fabs1(b[1] - a[1]);
    return dr < dc ? dc : dr;
}

// The plain triangle sweep; line(P, Q) is called for each sweep line in order. Returns the
// number of lines.
template <class Line>
int
sweep_plain_triangle(plot_vertex a, plot_vertex b, plot_vertex c, Line line)
{
    double v[3][3];
    fperspective(a, v[0][0], v[0][1]);
    fperspective(b, v[1][0], v[1][1]);
    fperspective(c, v[2][0], v[2][1]);
    v[0][2] = a.z, v[1][2] = b.z, v[2][2] = c.z;
    double l12 = span(v[0], v[1]), l23 = span(v[1], v[2]), l13 = span(v[0], v[2]), n;
    int p, q, x;
    if (l12 > l23 && l12 > l13)
        p = 0, q = 1, x = 2, n = l13 < l23 ? l23 : l13;
    else if (l13 < l23)
        p = 1, q = 2, x = 0, n = l13 < l12 ? l12 : l13;
    else
        p = 2, q = 0, x = 1, n = l23 > l12 ? l23 : l12;
    double k = 0.75 / (n + 1e-9), P[3], Q[3], dP[3], dQ[3];
    for (int i = 0; i < 3; i++) {
        P[i] = v[p][i], Q[i] = v[q][i];
        dP[i] = (v[x][i] - P[i]) * k, dQ[i] = (v[x][i] - Q[i]) * k;
    }
    int lines = 0;
    double t = 0;
    do {
        line(P, Q);
        lines++;
        for (int i = 0; i < 3; i++)
            P[i] += dP[i], Q[i] += dQ[i];
        t += 0.75;
    } while (t <= n);
    return lines;
}

// Returns the number of sweep lines painted.
inline int
plain_triangle(plot_vertex a, plot_vertex b, plot_vertex c, double shade)
{
    return sweep_plain_triangle(a, b, c, [&](const double *P, const double *Q) {
        plain_line(P[0], P[1], P[2], Q[0], Q[1], Q[2], shade);
    });
}

// How many samples the plain sweep of a triangle takes, without painting them.
inline int64_t
plain_samples(plot_vertex a, plot_vertex b, plot_vertex c)
{
    int64_t samples = 0;
    sweep_plain_triangle(a, b, c, [&](const double *P, const double *Q) {
        double len = span(P, Q);
        double n = len >= 0.75 ? std::floor(len / 0.75) : 0;
        if (0.75 * n > len)
            n -= 1;
        else if (0.75 * (n + 1) <= len)
            n += 1;
        samples += static_cast<int64_t>(n) + 1;
    });
    return samples;
}

// ---- The independent layout: the list of triangles in painting order, worked out apart from
// ---- render/surface.cpp.
struct painted_triangle {
    plot_vertex a, b, c;
    double shade;
};

// The rounding is kept opaque: GCC 12's SLP vectorizer drops paired double -> float -> double
// round trips.
inline float
f32(double v)
{
    volatile float kept = static_cast<float>(v);
    return kept;
}

inline std::vector<painted_triangle>
laid_out_triangles()
{
    float tz = f32(std::sin(3.14159 * E_angle / 180) * (static_cast<double>(max_z) - min_z));
    float tx = f32(std::sin(3.14159 * R_angle / 180) * (static_cast<double>(max_x) - min_x));
    float rz = f32(static_cast<double>(tz) / npts_y), bx = f32(static_cast<double>(tx) / npts_y);
    double umax = 0, hmin = 8999999488.0, hmax = -8999999488.0;
    float ox = 0, oz = 0;
    for (int j = 0; j < npts_y; j++) {
        for (int i = 0; i < npts_x; i++) {
            double u = ox + static_cast<double>(i), h = oz + static_cast<double>(Z_data[i][j]);
            umax = u > umax ? u : umax;
            hmax = h > hmax ? h : hmax;
            hmin = h < hmin ? h : hmin;
        }
        ox = f32(ox + static_cast<double>(bx));
        oz = f32(oz + static_cast<double>(rz));
    }
    float rx = f32(tx / (npts_y + 1.1));
    float top = f32(hmax + (hmax - hmin) * 0.05);
    float hs = f32(f32(-6.0) / f32(top - hmin));
    float ho = f32(5.0 - hmin * hs - 0.05);
    float ws = f32(f32(6.0) / f32(f32(umax + umax * 0.006) - 0));
    float wo = f32(-1.0 - 0 * ws);
    auto X = [&](double h) { return static_cast<double>(f32(h * hs + ho)); };
    auto Y = [&](double u) { return static_cast<double>(f32(u * ws + wo)); };
    auto rd = [&](int j) { return static_cast<double>(f32(10.0 * j / npts_y)); };
    auto wd = [&](int j) { return static_cast<double>(f32(10.0 * j / npts_y - 0.1)); };
    auto Z = [&](int i, int j) { return static_cast<double>(Z_data[i][j]); };

    std::vector<painted_triangle> out;
    ox = oz = 0;
    for (int j = 0; j + 1 < npts_y; j++) {
        for (int i = 0; i + 1 < npts_x; i++) {
            plot_vertex p00{X(double(oz) + Z(i, j)), Y(double(ox) + i), rd(j)};
            plot_vertex p10{X(double(oz) + Z(i + 1, j)), Y(double(ox) + i + 1), rd(j)};
            plot_vertex p01{X(double(oz) + Z(i, j + 1) + rz), Y(double(ox) + i + rx), rd(j + 1)};
            plot_vertex p11{X(double(oz) + Z(i + 1, j + 1) + rz), Y(double(ox) + i + 1 + rx),
                            rd(j + 1)};
            float c1, c2, c3;
            cross_product(p01.y - p11.y, p01.x - p11.x, p01.z - p11.z, p10.y - p11.y, p10.x - p11.x,
                          p10.z - p11.z, c1, c2, c3);
            double s = f32(
                30 + (-29.0) * (static_cast<double>(c1) + c2 + c3) /
                         (std::sqrt(static_cast<double>(c1) * c1 + static_cast<double>(c2) * c2 +
                                    static_cast<double>(c3) * c3) *
                          std::sqrt(3.0)));
            out.push_back({p00, p10, p01, s});
            out.push_back({p10, p01, p11, s});
        }
        ox = f32(ox + static_cast<double>(rx));
        oz = f32(oz + static_cast<double>(rz));
    }
    ox = oz = 0;
    int I = npts_x - 1;
    for (int j = 0; npts_x > 0 && j + 1 < npts_y; j++) {
        plot_vertex t0{X(double(oz) + Z(I, j)), Y(double(ox) + I), wd(j)};
        plot_vertex f0{X(double(oz) + static_cast<double>(min_z)), Y(double(ox) + I), wd(j)};
        plot_vertex t1{X(double(oz) + Z(I, j + 1) + rz), Y(double(ox) + I + rx), wd(j + 1)};
        plot_vertex f1{X(double(oz) + static_cast<double>(min_z) + rz), Y(double(ox) + I + rx),
                       wd(j + 1)};
        out.push_back({t0, f0, t1, 0});
        out.push_back({f0, t1, f1, 0});
        ox = f32(ox + static_cast<double>(rx));
        oz = f32(oz + static_cast<double>(rz));
    }
    for (int i = 0; npts_y > 0 && i + 1 < npts_x; i++) {
        plot_vertex t0{X(Z(i, 0)), Y(i), wd(0)}, t1{X(Z(i + 1, 0)), Y(i + 1), wd(0)};
        plot_vertex f0{X(min_z), Y(i), wd(1)}, f1{X(min_z), Y(i + 1), wd(1)};
        out.push_back({t0, t1, f0, 0});
        out.push_back({t1, f0, f1, 0});
    }
    return out;
}

} // namespace render_reference
