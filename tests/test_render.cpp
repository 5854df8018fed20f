// Tests of render/: samples, lines and triangles against the plain sweep of
// tests/support/render_reference.h, and the surface against the triangles laid out there from the
// grid.
#include "render/plot_state.h"
#include "tests/support/render_reference.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace render_reference;

namespace
{

const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct picture {
    std::vector<float> shade, depth;
};

picture
snapshot()
{
    picture p;
    for (int r = 0; r < ysize; r++)
        for (int c = 0; c < xsize; c++) {
            p.shade.push_back(image[r][c]);
            p.depth.push_back(eclipse[r][c]);
        }
    return p;
}

int
count_differences(const std::vector<float> &a, const std::vector<float> &b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); i++)
        n += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
    return n;
}

// A grid of nx by ny cells from a function of (i, j), with its ranges as the readers set them.
template <class F>
void
fill_grid(int nx, int ny, F height)
{
    npts_x = nx;
    npts_y = ny;
    min_x = 0;
    max_x = nx > 0 ? nx - 1.0f : 0;
    min_z = 1e30f;
    max_z = -1e30f;
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            Z_data[i][j] = f32(height(i, j));
            min_z = Z_data[i][j] < min_z ? Z_data[i][j] : min_z;
            max_z = Z_data[i][j] > max_z ? Z_data[i][j] : max_z;
        }
}

std::string
plot_quietly()
{
    testing::internal::CaptureStdout();
    plot_data();
    return testing::internal::GetCapturedStdout();
}

// Display pixel (x, y) is image[x][y]: rows across, columns down, as the window shows them.
void
write_pgm(const char *path)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return;
    std::fprintf(f, "P5\n%d %d\n255\n", ysize, xsize);
    for (int c = 0; c < xsize; c++)
        for (int r = 0; r < ysize; r++)
            std::fputc(static_cast<int>(image[r][c]) * 4, f);
    std::fclose(f);
}

uint64_t
checksum()
{
    uint64_t h = 14695981039346656037ull;
    for (int r = 0; r < ysize; r++)
        for (int c = 0; c < xsize; c++) {
            uint32_t bits;
            std::memcpy(&bits, &image[r][c], sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    return h;
}

void
set_angles(float r, float e)
{
    R_angle = r;
    E_angle = e;
}

} // namespace

// ---- Samples.
struct sample {
    double c, r, d, shade;
};
struct pix_case {
    const char *name;
    int xs, ys;
    std::vector<sample> samples;
    int col, row;       // the pixel looked at afterwards; -1: nothing at all may change
    float shade, depth; // what it must hold
};

TEST(SetPix, BoundsAndDepth)
{
    const float cleared = 1e20f;
    // clang-format off
    const std::vector<pix_case> cases = {
        {"column -0.5 lands on 0", 4, 3, {{-0.5, 1.5, 2, 7}}, 0, 1, 7, 2},
        {"column -1 is dropped", 4, 3, {{-1.0, 1.5, 2, 7}}, -1, -1, 0, 0},
        {"column -1.5 is dropped", 4, 3, {{-1.5, 1.5, 2, 7}}, -1, -1, 0, 0},
        {"column xsize-0.01 lands on xsize-1", 4, 3, {{3.99, 1.5, 2, 7}}, 3, 1, 7, 2},
        {"column xsize is dropped", 4, 3, {{4.0, 1.5, 2, 7}}, -1, -1, 0, 0},
        {"row -0.5 lands on 0", 4, 3, {{1.5, -0.5, 2, 7}}, 1, 0, 7, 2},
        {"row -1 is dropped", 4, 3, {{1.5, -1.0, 2, 7}}, -1, -1, 0, 0},
        {"row -1.5 is dropped", 4, 3, {{1.5, -1.5, 2, 7}}, -1, -1, 0, 0},
        {"row ysize-0.01 lands on ysize-1", 4, 3, {{1.5, 2.99, 2, 7}}, 1, 2, 7, 2},
        {"row ysize is dropped", 4, 3, {{1.5, 3.0, 2, 7}}, -1, -1, 0, 0},
        {"NaN column is dropped", 4, 3, {{not_a_number, 1, 2, 7}}, -1, -1, 0, 0},
        {"NaN row is dropped", 4, 3, {{1, not_a_number, 2, 7}}, -1, -1, 0, 0},
        {"infinite column is dropped", 4, 3, {{inf, 1, 2, 7}, {-inf, 1, 2, 7}}, -1, -1, 0, 0},
        {"beyond int32 is dropped", 4, 3, {{4294967296.5, 1, 2, 7}, {1, -4294967296.5, 2, 7}}, -1, -1, 0, 0},
        {"NaN depth never writes", 4, 3, {{1, 1, not_a_number, 7}}, -1, -1, 0, 0},
        {"zero extents drop all", 0, 3, {{-0.5, 1, 2, 7}}, -1, -1, 0, 0},
        {"greater depth changes nothing", 4, 3, {{2, 1, 0.5, 7}, {2, 1, 0.75, 9}}, 2, 1, 7, 0.5f},
        {"equal depth changes nothing", 4, 3, {{2, 1, 0.5, 7}, {2.5, 1.5, 0.5, 9}}, 2, 1, 7, 0.5f},
        {"smaller depth replaces both", 4, 3, {{2, 1, 0.5, 7}, {2, 1, 0.25, 9}}, 2, 1, 9, 0.25f},
        {"depth 0.1 is stored rounded up, so 0.1 passes again", 4, 3, {{2, 1, 0.1, 7}, {2, 1, 0.1, 9}}, 2, 1, 9, 0.1f},
        {"shade keeps its fraction", 4, 3, {{0, 0, 1, 46.7}}, 0, 0, 46.7f, 1},
    };
    // clang-format on
    for (const pix_case &t : cases) {
        prepare_plot(4, 3);
        for (int r = 0; r < 4; r++) // around the extents: far, so that a stray sample would land
            for (int c = r < 3 ? 4 : 0; c < image_side; c++) {
                image[r][c] = 0;
                eclipse[r][c] = 3e38f;
            }
        xsize = t.xs, ysize = t.ys;
        for (const sample &s : t.samples)
            set_pix(s.c, s.r, s.d, s.shade);
        xsize = 4, ysize = 3;
        int strays = 0;
        for (int r = 0; r < 4; r++)
            for (int c = r < 3 ? 4 : 0; c < image_side; c++)
                strays += image[r][c] != 0 || eclipse[r][c] != 3e38f;
        EXPECT_EQ(strays, 0) << t.name << ": written outside the extents";
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) {
                bool looked = c == t.col && r == t.row;
                EXPECT_EQ(image[r][c], looked ? t.shade : 0) << t.name << " at " << c << "," << r;
                EXPECT_EQ(eclipse[r][c], looked ? t.depth : cleared)
                    << t.name << " at " << c << "," << r;
            }
    }
}

// ---- Projection.
struct projection_case {
    const char *name;
    int xs, ys;
    plot_vertex v;
    double column, row;
};

TEST(Projection, Examples)
{
    // clang-format off
    const std::vector<projection_case> cases = {
        {"window corner -1,-1 maps to 0,0", 600, 600, {-1, -1, 0}, 0, 0},
        {"window corner 5,5 maps to the extents", 600, 600, {5, 5, 0}, 600, 600},
        {"origin at depth 0", 600, 600, {0, 0, 0}, 100, 100},
        {"origin at depth 10", 600, 600, {0, 0, 10}, 100, 100},
        {"origin at depth -0.1", 600, 600, {0, 0, -0.1}, 100, 100},
        {"depth 100 halves", 600, 600, {2, 2, 100}, 200, 200},
        {"depth 0 leaves 1,1", 600, 600, {1, 1, 0}, 200, 200},
        {"x goes to the column, y to the row", 600, 300, {1, 2, 0}, 200, 150},
        {"grouped as written: (x g + 1) scale, g = 100 / (100 + z)", 7, 7, {3.7, 0.7, 1.7}, 5.411176663389052, 1.969682071451983},
    };
    // clang-format on
    for (const projection_case &t : cases) {
        prepare_plot(t.xs, t.ys);
        double c, r;
        fperspective(t.v, c, r);
        EXPECT_EQ(c, t.column) << t.name;
        EXPECT_EQ(r, t.row) << t.name;
    }
    prepare_plot(600, 600);
    perspective({5, 5, 0}, 3);
    perspective({-1, 2, 0}, 3);
    EXPECT_EQ(image[300][0], 3) << "perspective paints where it projects";
    EXPECT_EQ(image[599][599], 0) << "5,5 lies outside";
}

// ---- Lines in 3-D: each end projected, its depth passed on unchanged, then drawn from the first
// end to the second in image positions. Depth 100 halves a position, so every end projects exactly
// (xscale = yscale = 1: position = x g + 1).
struct line3d_case {
    const char *name;
    bool use_paint; // paint() with the colour, else draw_line() with it as the shade
    plot_vertex a, b;
    int colour;
    double c0, r0, c1, r1; // the image positions the ends must project to
    int painted;           // pixels the line paints
};

TEST(DrawLine, ProjectsEachEndAndKeepsItsDepth)
{
    // clang-format off
    const std::vector<line3d_case> cases = {
        {"draw_line, nearer end first", false, {0.5, 1.5, 0}, {5, 3, 100}, 4, 1.5, 2.5, 3.5, 2.5, 2},
        {"draw_line, farther end first", false, {5, 3, 100}, {0.5, 1.5, 0}, 4, 3.5, 2.5, 1.5, 2.5, 2},
        {"paint, colour 37 as shade 37", true, {0.5, 1.5, 0}, {1, 5, 100}, 37, 1.5, 2.5, 1.5, 3.5, 2},
    };
    // clang-format on
    for (const line3d_case &t : cases) {
        prepare_plot(6, 6);
        if (t.use_paint)
            paint(t.a, t.b, t.colour);
        else
            draw_line(t.a, t.b, t.colour);
        picture got = snapshot();
        prepare_plot(6, 6);
        draw_pixline(t.c0, t.r0, t.a.z, t.c1, t.r1, t.b.z, t.colour);
        picture want = snapshot();
        EXPECT_EQ(count_differences(got.shade, want.shade), 0) << t.name;
        EXPECT_EQ(count_differences(got.depth, want.depth), 0) << t.name;
        int painted = 0;
        for (float s : got.shade)
            painted += s == t.colour;
        EXPECT_EQ(painted, t.painted) << t.name;
    }
}

// ---- Lines: depth falls along the line, so each pixel keeps the depth of the last sample in it
// and the depths tell which samples there were.
struct line_case {
    const char *name;
    double c0, r0, c1, r1;
    std::vector<std::vector<int>> expected; // {column, row, sample index}
};

TEST(DrawPixline, SampleCounts)
{
    // clang-format off
    const std::vector<line_case> cases = {
        {"length 3 gives 5 samples, column 3 unwritten", 0, 0.5, 3, 0.5, {{0, 0, 1}, {1, 0, 2}, {2, 0, 4}}},
        {"length 1.5 gives 3 samples", 0.2, 1.5, 1.7, 1.5, {{0, 1, 1}, {1, 1, 2}}},
        {"length 0 gives 1 sample", 2.5, 2.5, 2.5, 2.5, {{2, 2, 0}}},
        {"rows lead when longer", 1.5, 0, 1.5, 2.25, {{1, 0, 1}, {1, 1, 2}, {1, 2, 3}}},
        {"steep diagonal steps 0.75 in rows", 0, 0, 1.5, 3, {{0, 0, 1}, {0, 1, 2}, {1, 2, 4}}},
        {"backwards starts on column 3", 3, 0.5, 0, 0.5, {{3, 0, 0}, {2, 0, 1}, {1, 0, 2}, {0, 0, 4}}},
        {"NaN end row paints the start only", 1.5, 1.5, 3, not_a_number, {{1, 1, 0}}},
        {"NaN end column paints the start only", 1.5, 1.5, not_a_number, 3, {{1, 1, 0}}},
        {"NaN start column paints nothing", not_a_number, 1.5, 1.5, 3, {}},
        {"infinite end paints the start only", 1.5, 1.5, inf, 1.5, {{1, 1, 0}}},
    };
    // clang-format on
    for (const line_case &t : cases) {
        prepare_plot(5, 4);
        double d0 = 9, d1 = 1;
        draw_pixline(t.c0, t.r0, d0, t.c1, t.r1, d1, 5);
        double dc = t.c1 - t.c0, dr = t.r1 - t.r0;
        double len = fabs1(dr) < fabs1(dc) ? fabs1(dc) : fabs1(dr);
        double step = (d1 - d0) * (0.75 / (len + 1e-9));
        std::vector<float> want(20, 1e20f);
        for (const std::vector<int> &e : t.expected) {
            double d = d0;
            for (int n = 0; n < e[2]; n++)
                d += step;
            want[e[1] * 5 + e[0]] = f32(d);
        }
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 5; c++) {
                EXPECT_EQ(eclipse[r][c], want[r * 5 + c]) << t.name << " at " << c << "," << r;
                EXPECT_EQ(image[r][c], want[r * 5 + c] < 1e20f ? 5 : 0) << t.name;
            }
    }
}

// ---- Triangles: the base, its direction and the line count against the plain sweep, with a
// distinct depth per vertex so that a different base or direction moves the stored depths.
struct triangle_case {
    const char *name;
    double v[3][2]; // image positions
    int lines;      // plain sweep's line count
};

TEST(Triangle, BaseTiesAndLineCounts)
{
    // clang-format off
    const std::vector<triangle_case> cases = {
        {"L12 = L23 > L13: base 2-3, N 10", {{0, 0}, {10, 0}, {0, 3}}, 14},
        {"three equal lengths: base 3-1, N 4", {{0, 0}, {4, 0}, {2, 4}}, 6},
        {"longest first edge", {{0.5, 0.5}, {12.5, 3.5}, {3.5, 6.5}}, 13},
        {"L13 = L12 > L23: base 3-1", {{0.5, 0.5}, {8.5, 4.5}, {8.5, 0.5}}, 11},
        {"L23 = L13 > L12: base 3-1", {{0.5, 0.5}, {2.5, 0.5}, {1.5, 6.5}}, 9},
        {"base drawn from P to Q", {{11.5, 7.5}, {0.5, 0.5}, {1.5, 6.5}}, 14},
        {"one point", {{3.2, 2.7}, {3.2, 2.7}, {3.2, 2.7}}, 1},
    };
    // clang-format on
    // Depths 0, 100 and -50 scale by 1, 1/2 and 2, powers of two, so each vertex projects exactly
    // onto its position (xscale = yscale = 2: position = (x g + 1) 2) and the ties stay ties.
    const double depth[3] = {0, 100, -50}, g[3] = {1, 0.5, 2};
    for (const triangle_case &t : cases) {
        plot_vertex v[3];
        for (int i = 0; i < 3; i++)
            v[i] = {(t.v[i][0] / 2 - 1) / g[i], (t.v[i][1] / 2 - 1) / g[i], depth[i]};
        prepare_plot(14, 9);
        xscale = yscale = 2;
        triangle(v[0], v[1], v[2], 7);
        picture got = snapshot();
        prepare_plot(14, 9);
        xscale = yscale = 2;
        EXPECT_EQ(plain_triangle(v[0], v[1], v[2], 7), t.lines) << t.name;
        picture want = snapshot();
        EXPECT_EQ(count_differences(got.shade, want.shade), 0) << t.name;
        EXPECT_EQ(count_differences(got.depth, want.depth), 0) << t.name;
    }
}

TEST(Triangle, OnePointPaintsOneSample)
{
    prepare_plot(14, 9);
    xscale = yscale = 2;
    plot_vertex p{0.6, 0.35, 0};
    triangle(p, p, p, 7);
    int painted = 0;
    for (float s : snapshot().shade)
        painted += s != 0;
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(image[2][3], 7);
}

// ---- Shapes far beyond the image: they must end quickly and paint what the plain sweep would
// paint inside (a sweep from beyond 2^53 never moves, so it paints nothing).
struct far_case {
    const char *name;
    bool line;       // a line in image positions, or a triangle of three positions
    double v[3][2];  // the line uses the first two
    int least, most; // pixels painted
};

TEST(BoundedSweep, FarShapesEndAndPaintWhatIsInside)
{
    const double big = 1e300, huge = 1e308;
    // clang-format off
    const std::vector<far_case> cases = {
        {"line of length 2e12 paints its whole row", true, {{-1e12, 2.5}, {1e12, 2.5}}, 40, 40},
        {"line from beyond 2^53 never moves: nothing", true, {{-big, 5.5}, {big, 5.5}}, 0, 0},
        {"line down a column from far above", true, {{7.5, -1e15}, {7.5, 1e3}}, 30, 30},
        {"infinite length paints the start only", true, {{1.5, 1.5}, {inf, inf}}, 1, 1},
        {"overflowing difference: only the start, outside", true, {{-huge, 5.5}, {huge, 5.5}}, 0, 0},
        {"triangle around the image paints all", false, {{-1e9, -1e9}, {3e9, -1e9}, {-1e9, 3e9}}, 1200, 1200},
        {"triangle from beyond 2^53 never moves: nothing", false, {{-big, -big}, {3 * big, -big}, {-big, 3 * big}}, 0, 0},
        {"far apex: rows 3 to 19, maybe 20, columns 1 on, maybe 0", false, {{0.5, 3.5}, {0.5, 20.5}, {1e14, 12}}, 17 * 39, 18 * 40},
        {"infinite apex: base from infinity, nothing", false, {{0.5, 3.5}, {0.5, 20.5}, {inf, 12}}, 0, 0},
        {"NaN apex: the base only, rows 3 to 19", false, {{0.5, 3.5}, {0.5, 20.5}, {not_a_number, 12}}, 17, 17},
        {"overflowing triangle", false, {{-huge, 3.5}, {huge, 20.5}, {0, huge}}, 0, 1200},
        {"NaN apex of a long base: the base down column 0", false, {{0.5, -1e4}, {0.5, 1e4}, {not_a_number, 12}}, 30, 30},
        {"NaN column in Q: each line paints its start, P's path down column 5", false, {{5.5, -1e4}, {not_a_number, 3.5e4}, {5.5, 1e4}}, 30, 30},
    };
    // clang-format on
    for (const far_case &t : cases) {
        prepare_plot(40, 30);
        xscale = yscale = 1;
        if (t.line) {
            draw_pixline(t.v[0][0], t.v[0][1], 1, t.v[1][0], t.v[1][1], 1, 5);
        } else {
            plot_vertex v[3];
            for (int i = 0; i < 3; i++) // position = x + 1 at depth 0
                v[i] = {t.v[i][0] - 1, t.v[i][1] - 1, 0};
            triangle(v[0], v[1], v[2], 5);
        }
        int painted = 0;
        for (float s : snapshot().shade)
            painted += s != 0;
        EXPECT_GE(painted, t.least) << t.name;
        EXPECT_LE(painted, t.most) << t.name;
    }
}

// A triangle over all four edges of the image, with enough lines for the vector sweeps: the
// same bits as the plain sweep at every vector unit, and nothing written outside the extents.
TEST(Triangle, VectorSweepsStayInsideTheExtents)
{
    const int xs = 40, ys = 50;
    const float sentinel = -7, far = 3e38f; // a stray sample would pass the depth test on far
    auto prepare = [&]() {
        prepare_plot(xs, ys);
        xscale = yscale = 1;
        for (int r = 0; r <= ys; r++)
            for (int c = 0; c < image_side; c++)
                if (r == ys || c >= xs) {
                    image[r][c] = sentinel;
                    eclipse[r][c] = far;
                }
    };
    const plot_vertex a{-31, -21, 2}, b{69, -26, 5}, c{-11, 89, 9}; // position = x + 1
    prepare();
    plain_triangle(a, b, c, 3);
    picture plain = snapshot();
    const char *unit[3] = {"scalar", "AVX2", "AVX-512"};
    for (int level = 0; level <= 2; level++) {
        sweep_simd = level;
        prepare();
        triangle(a, b, c, 3);
        picture got = snapshot();
        EXPECT_EQ(count_differences(got.shade, plain.shade), 0) << unit[level];
        EXPECT_EQ(count_differences(got.depth, plain.depth), 0) << unit[level];
        int outside = 0;
        for (int r = 0; r <= ys; r++)
            for (int k = 0; k < image_side; k++)
                if (r == ys || k >= xs)
                    outside += image[r][k] != sentinel || eclipse[r][k] != far;
        EXPECT_EQ(outside, 0) << unit[level];
    }
    sweep_simd = 2;
}

// Triangles of up to a few image sizes are swept exactly, not by the bounded sweep: its lines
// placed by multiplication move these by a pixel or a last bit of depth.
struct exact_case {
    const char *name;
    int xs, ys;
    plot_vertex v[3];
};

TEST(Triangle, FewImageSizesAreSweptExactly)
{
    // clang-format off
    const std::vector<exact_case> cases = {
        {"three image sizes down the columns, flat", 44, 24, {{14.534686017777721, 5.1824311791086028, 2}, {2, 1.8956143891079171, 2}, {-5.0375436547442805, -0.091980580200786921, 2}}},
        {"twice the image across the rows, sloping depth", 37, 51, {{-3.0567259872429373, 0.19563353622067003, 11.00038210809528}, {0.79383769944477267, 7.2856175013840243, 10.723997126321141}, {-5.7523311121051171, -4.8699940389169782, 10.094026018881816}}},
    };
    // clang-format on
    for (const exact_case &t : cases) {
        prepare_plot(t.xs, t.ys);
        plain_triangle(t.v[0], t.v[1], t.v[2], 9);
        picture plain = snapshot();
        prepare_plot(t.xs, t.ys);
        triangle(t.v[0], t.v[1], t.v[2], 9);
        picture got = snapshot();
        EXPECT_EQ(count_differences(got.shade, plain.shade), 0) << t.name;
        EXPECT_EQ(count_differences(got.depth, plain.depth), 0) << t.name;
    }
}

// ---- Layout.
// The layout tests compare against triangles shaded with this same cross_product, so it is
// checked on its own: the order of components, and each input rounded to single first.
struct cross_case {
    const char *name;
    double a[3], b[3];
    float c[3];
};

TEST(CrossProduct, ComponentsAndRounding)
{
    const double nudge = 1 + std::ldexp(1.0, -30); // 1 in single precision
    // clang-format off
    const std::vector<cross_case> cases = {
        {"a x b", {2, -1, 0.5}, {0.25, 3, -2}, {0.5f, 4.125f, 6.25f}},
        {"inputs rounded first", {1, nudge, 1}, {1, 1, 1}, {0, 0, 0}},
    };
    // clang-format on
    for (const cross_case &t : cases) {
        float c[3];
        cross_product(t.a[0], t.a[1], t.a[2], t.b[0], t.b[1], t.b[2], c[0], c[1], c[2]);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(c[k], t.c[k]) << t.name << ", component " << k + 1;
    }
}

TEST(PlotData, TwoByTwoGivesSixTrianglesInOrder)
{
    set_angles(30, 30);
    fill_grid(2, 2, [](int i, int j) { return 1.0 + 2.0 * i + 0.5 * j; });
    Z_data[1][1] = 4.25f;
    std::vector<painted_triangle> list = laid_out_triangles();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_NE(list[0].shade, 0) << "cell triangles carry the cell's shade";
    EXPECT_EQ(list[0].shade, list[1].shade);
    for (int k = 2; k < 6; k++)
        EXPECT_EQ(list[k].shade, 0) << "faces are grey 0, triangle " << k;
    prepare_plot(80, 120);
    EXPECT_EQ(plot_quietly(), "PLOTTING\n");
    picture got = snapshot();
    prepare_plot(80, 120);
    for (const painted_triangle &t : list)
        triangle(t.a, t.b, t.c, t.shade);
    picture want = snapshot();
    EXPECT_EQ(count_differences(got.shade, want.shade), 0);
    EXPECT_EQ(count_differences(got.depth, want.depth), 0);
    int surface = 0;
    for (float s : got.shade)
        surface += s != 0;
    EXPECT_GT(surface, 100) << "the cell shows";
}

struct fit_case {
    const char *name;
    float r_angle, e_angle;
    bool short_of_right; // the drawn surface stops short of 4.964
};

// The fit puts the lowest sheared height at 4.95, the highest near -0.764, column position 0 at
// -1 and the greatest sheared column position near 4.964, which a positive R_angle falls short of.
TEST(PlotData, FitLandsInTheWindow)
{
    // clang-format off
    const std::vector<fit_case> cases = {
        {"no rotation reaches the right end", 0, 30, false},
        {"positive rotation falls short", 30, 30, true},
        {"negative elevation", 20, -25, true},
    };
    // clang-format on
    for (const fit_case &t : cases) {
        set_angles(t.r_angle, t.e_angle);
        fill_grid(5, 4, [](int i, int j) { return 0.4 * i - 0.3 * j + 0.2 * (i * j % 3); });
        std::vector<painted_triangle> list = laid_out_triangles();
        list.resize(2 * 4 * 3); // the surface only
        double low = -1e9, high = 1e9, left = 1e9, right = -1e9;
        for (const painted_triangle &p : list)
            for (const plot_vertex &v : {p.a, p.b, p.c}) {
                low = v.x > low ? v.x : low;
                high = v.x < high ? v.x : high;
                left = v.y < left ? v.y : left;
                right = v.y > right ? v.y : right;
            }
        EXPECT_NEAR(low, 4.95, 1e-5) << t.name;
        EXPECT_NEAR(high, 4.95 - 6 / 1.05, 1e-5) << t.name;
        EXPECT_EQ(left, -1) << t.name;
        if (t.short_of_right)
            EXPECT_LT(right, -1 + 6 / 1.006 - 0.1) << t.name;
        else
            EXPECT_NEAR(right, -1 + 6 / 1.006, 1e-5) << t.name;
    }
}

struct layout_case {
    const char *name;
    int nx, ny;
    float r_angle, e_angle;
    int xs, ys;
    double scale, lift; // heights are lift + scale * (the bumpy function below)
};

// The whole surface against the triangles laid out here, and the fast sweep against the plain
// one, bit for bit in shade and depth, with each vector unit and with none. Heights all just above
// 9e9 keep the fit's lower bound at its start, 9e9 rounded to single precision.
TEST(PlotData, MatchesLayoutAndPlainSweep)
{
    // clang-format off
    const std::vector<layout_case> cases = {
        {"asymmetric 9 by 6", 9, 6, 30, 30, 61, 97, 1, 0},
        {"negative angles", 7, 5, -20, -35, 73, 53, 1, 0},
        {"steep and large", 23, 17, 60, 75, 150, 110, 1, 0},
        {"heights just above 9e9", 9, 6, 30, 30, 61, 97, 2e6, 9.02e9},
    };
    // clang-format on
    for (const layout_case &t : cases) {
        set_angles(t.r_angle, t.e_angle);
        fill_grid(t.nx, t.ny, [&](int i, int j) {
            return t.lift +
                   t.scale * (std::sin(0.7 * i) * std::cos(0.45 * j) + 0.1 * i - 0.05 * j * j);
        });
        std::vector<painted_triangle> list = laid_out_triangles();
        EXPECT_EQ(list.size(), static_cast<size_t>(2 * (t.nx - 1) * (t.ny - 1) + 2 * (t.ny - 1) +
                                                   2 * (t.nx - 1)))
            << t.name;
        prepare_plot(t.xs, t.ys);
        for (const painted_triangle &p : list)
            plain_triangle(p.a, p.b, p.c, p.shade);
        picture plain = snapshot();
        const char *unit[3] = {"scalar", "AVX2", "AVX-512"};
        for (int level = 0; level <= 2; level++) { // a level the CPU lacks runs the one below
            sweep_simd = level;
            prepare_plot(t.xs, t.ys);
            plot_quietly();
            picture fast = snapshot();
            EXPECT_EQ(count_differences(fast.shade, plain.shade), 0) << t.name << unit[level];
            EXPECT_EQ(count_differences(fast.depth, plain.depth), 0) << t.name << unit[level];
        }
        sweep_simd = 2;
    }
}

struct flat_case {
    const char *name;
    float e_angle;
    int compare; // sign of (shade - (30 + 29 / sqrt 3))
};

// Rows 0 and 1 equal at the lowest height, so the front cells are flat and the front face has no
// height to hide them with; row 2 gives the fit a height span even with no row raised. At
// E_angle 0 the flat cells show only as the sliver that perspective gives them.
TEST(PlotData, FlatCellShade)
{
    const float level = f32(30 + 29 / std::sqrt(3.0));
    // clang-format off
    const std::vector<flat_case> cases = {
        {"E_angle 0 gives 30 + 29/sqrt(3)", 0, 0},
        {"positive E_angle is brighter", 20, 1},
        {"negative E_angle is darker", -20, -1},
    };
    // clang-format on
    for (const flat_case &t : cases) {
        set_angles(35, t.e_angle);
        fill_grid(4, 3, [](int, int j) { return j == 2 ? 1.0 : 0.0; });
        const int flat_cell = 0; // cell (0, 0)
        double shade = laid_out_triangles()[flat_cell].shade;
        if (t.compare == 0)
            EXPECT_EQ(shade, level) << t.name;
        else
            EXPECT_EQ(shade > level ? 1 : -1, t.compare) << t.name << ": " << shade;
        prepare_plot(200, 90);
        plot_quietly();
        int shown = 0;
        for (float s : snapshot().shade)
            shown += s == f32(shade);
        EXPECT_GT(shown, 20) << t.name << ": the flat cells are painted in that shade";
    }
}

struct degenerate_case {
    const char *name;
    int nx, ny;
    bool faces_paint_depth; // grey 0 faces still write depths
};

TEST(PlotData, DegenerateGridsPaintNothing)
{
    // clang-format off
    const std::vector<degenerate_case> cases = {
        {"all values equal", 5, 4, false},
        {"no rows", 5, 0, false},
        {"no columns", 0, 4, false},
        {"one row", 5, 1, true},
        {"one column, no row shifted right", 1, 4, false},
    };
    // clang-format on
    for (const degenerate_case &t : cases) {
        set_angles(30, 30);
        bool equal = std::string(t.name) == "all values equal";
        fill_grid(t.nx, t.ny, [&](int i, int j) { return equal ? 2.0 : 0.3 * i - 0.2 * j; });
        if (t.nx == 0 || t.ny == 0)
            min_z = 0, max_z = 1;
        prepare_plot(40, 50);
        EXPECT_EQ(plot_quietly(), "PLOTTING\n") << t.name;
        picture p = snapshot();
        int shaded = 0, deep = 0;
        for (size_t i = 0; i < p.shade.size(); i++) {
            shaded += p.shade[i] != 0;
            deep += p.depth[i] != 1e20f;
        }
        EXPECT_EQ(shaded, 0) << t.name;
        EXPECT_EQ(deep > 0, t.faces_paint_depth) << t.name;
    }
}

// Rows further back move left of column position 0 and are cut at the window's left edge.
TEST(PlotData, NegativeRotationIsClippedAtTheLeft)
{
    int at_left[2];
    const float angles[2] = {-30, 30};
    for (int k = 0; k < 2; k++) {
        set_angles(angles[k], 30);
        fill_grid(6, 8, [](int i, int j) { return 0.2 * i + 0.1 * j; });
        prepare_plot(60, 90);
        plot_quietly();
        at_left[k] = 0;
        for (int c = 0; c < xsize; c++)
            at_left[k] += image[0][c] != 0;
    }
    EXPECT_GT(at_left[0], 3 * at_left[1]) << "many rows reach the left edge";
}

// Faces reaching some 50 times beyond the image: the bounded sweep against the plain one.
TEST(PlotData, FarFloorMatchesPlainSweep)
{
    set_angles(30, 0.01f);
    fill_grid(3, 3, [](int i, int j) { return 0.3 * i + 0.2 * j + 0.1 * i * j; });
    min_z = -80; // with hardly any rise, the floor maps some 50 image heights below
    std::vector<painted_triangle> list = laid_out_triangles();
    prepare_plot(60, 170);
    plot_quietly();
    picture bounded = snapshot();
    prepare_plot(60, 170);
    for (const painted_triangle &p : list)
        plain_triangle(p.a, p.b, p.c, p.shade);
    picture plain = snapshot();
    int differ = count_differences(bounded.shade, plain.shade);
    EXPECT_LE(differ, 1) << "at most 1 in 10,000 of " << plain.shade.size();
    double c, r;
    fperspective(list.back().c, c, r);
    EXPECT_GT(c, 50.0 * xsize) << "the floor really is far";
}

// A small asymmetric grid at the default canvas (350 by 205: extents 405 by 670), pinned after
// looking at it. On a change, the picture is written out for review.
TEST(PlotData, GoldenDefaultCanvas)
{
    set_angles(30, 30);
    fill_grid(7, 5, [](int i, int j) {
        double di = i - 4.0, dj = j - 1.0;
        return 2.0 * std::exp(-(di * di + dj * dj) / 3.0) + 0.15 * i;
    });
    prepare_plot(405, 670);
    plot_quietly();
    uint64_t sum = checksum();
    const uint64_t pinned = 17532270377935043058ull; // tests/render_golden.png
    if (sum != pinned)
        write_pgm("render_golden.pgm");
    EXPECT_EQ(sum, pinned) << "picture written to render_golden.pgm";
}
