// The gridding of scattered points against a plain brute force that walks every point for every
// node: whole grids must agree bit for bit, with min_z and max_z, on many seeded point sets.
#include "input/data_input.h"
#include "render/plot_state.h"
#include "tests/support/input_brute_force.h"
#include "tests/support/input_fixtures.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace
{

uint32_t
bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Runs grid_points and the brute force on the same points; reports the first cell that differs.
void
expect_same_grid(const point_list &points, const std::string &name)
{
    point_box box = bounding_box(points);
    int n = std::min(grid_n(static_cast<int>(points.size())), grid_side);
    brute_grid want = brute_force(points, box, n);
    min_z = 9e9f;
    max_z = -9e9f;
    grid_points(points, box, n);
    int wrong = 0;
    for (int i = 0; i < n && wrong < 3; i++)
        for (int j = 0; j < n && wrong < 3; j++)
            if (bits(Z_data[i][j]) != bits(want.cells[i * n + j])) {
                ADD_FAILURE() << name << ": node (" << i << ", " << j << ") is " << Z_data[i][j]
                              << ", brute force " << want.cells[i * n + j];
                wrong++;
            }
    EXPECT_EQ(bits(min_z), bits(want.min_z)) << name;
    EXPECT_EQ(bits(max_z), bits(want.max_z)) << name;
}

using generator = std::function<point_list(std::mt19937 &, int)>;

float
uniform(std::mt19937 &rng, float lo, float hi)
{
    return std::uniform_real_distribution<float>(lo, hi)(rng);
}

point_list
uniform_points(std::mt19937 &rng, int count)
{
    point_list pts;
    for (int k = 0; k < count; k++)
        pts.push_back({uniform(rng, 0, 100), uniform(rng, -30, 20), uniform(rng, -5, 5)});
    return pts;
}

point_list
clustered_points(std::mt19937 &rng, int count)
{
    std::normal_distribution<float> spread(0, 0.05f);
    point_list pts;
    float cx[3] = {1, 1.3f, 80}, cy[3] = {2, 2.1f, -40};
    for (int k = 0; k < count; k++) {
        int c = k % 3;
        pts.push_back({cx[c] + spread(rng), cy[c] + spread(rng), uniform(rng, 0, 1)});
    }
    pts.push_back({500, 500, 9}); // an outlier stretches the box
    return pts;
}

// Many points share each of a few positions, in random file order.
point_list
stacked_points(std::mt19937 &rng, int count)
{
    point_list pts;
    for (int k = 0; k < count; k++) {
        int at = std::uniform_int_distribution<int>(0, 4)(rng);
        pts.push_back({float(at % 3), float(at / 3) * 0.5f, uniform(rng, 0, 10)});
    }
    return pts;
}

point_list
one_place(std::mt19937 &rng, int count)
{
    point_list pts;
    for (int k = 0; k < count; k++)
        pts.push_back({3.25f, -1.5f, uniform(rng, 0, 10)});
    return pts;
}

// Integer lattice, partly repeated: the nodes fall on lattice points and between them, so
// many distances tie exactly.
point_list
lattice_points(std::mt19937 &rng, int count)
{
    int side = static_cast<int>(std::sqrt(double(count)));
    point_list pts;
    for (int k = 0; k < count; k++) {
        int cell =
            k < side * side ? k : std::uniform_int_distribution<int>(0, side * side - 1)(rng);
        pts.push_back({float(cell % side), float(cell / side), float(k % 7)});
    }
    std::shuffle(pts.begin(), pts.end(), rng);
    return pts;
}

// Far from the origin the coordinates are coarse and squared distances round to few floats:
// points tie in their stored distance though their exact distances differ.
point_list
large_points(std::mt19937 &rng, int count)
{
    point_list pts;
    for (int k = 0; k < count; k++)
        pts.push_back({1e7f + 2 * std::uniform_int_distribution<int>(0, 5000)(rng),
                       -3e6f + std::uniform_int_distribution<int>(0, 12000)(rng) * 0.75f,
                       uniform(rng, 0, 100)});
    return pts;
}

// Spread far beyond 31,622.8 units: tables hold fewer than 8 points, and some nodes none.
point_list
far_points(std::mt19937 &rng, int count)
{
    point_list pts;
    for (int k = 0; k < count; k++)
        pts.push_back({uniform(rng, -5e5f, 5e5f), uniform(rng, 0, 2e5f), uniform(rng, -1, 1)});
    return pts;
}

point_list
vertical_line(std::mt19937 &rng, int count)
{
    point_list pts;
    for (int k = 0; k < count; k++)
        pts.push_back({7, uniform(rng, 0, 10), uniform(rng, 0, 1)});
    return pts;
}

point_list
horizontal_line(std::mt19937 &rng, int count)
{
    point_list pts;
    for (int k = 0; k < count; k++)
        pts.push_back({float(std::uniform_int_distribution<int>(0, 20)(rng)), -2, float(k)});
    return pts;
}

// NaN and infinite coordinates and heights: they must not break the agreement.
point_list
odd_values(std::mt19937 &rng, int count)
{
    point_list pts = uniform_points(rng, count);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    pts[count / 3].x = nan;
    pts[count / 2].y = nan;
    pts[count / 4].z = std::numeric_limits<float>::infinity();
    return pts;
}

// Lattice ties at the eighth place weigh nothing, unless the height there is infinite.
point_list
lattice_infinite_heights(std::mt19937 &rng, int count)
{
    point_list pts = lattice_points(rng, count);
    for (size_t k = 0; k < pts.size(); k += 5)
        pts[k].z = std::numeric_limits<float>::infinity();
    return pts;
}

point_list
infinite_coordinate(std::mt19937 &rng, int count)
{
    point_list pts = uniform_points(rng, count);
    pts[count / 2].y = -std::numeric_limits<float>::infinity();
    return pts;
}

point_list
all_nan(std::mt19937 &rng, int count)
{
    point_list pts = uniform_points(rng, count);
    for (xyz_point &p : pts)
        p.x = std::numeric_limits<float>::quiet_NaN();
    return pts;
}

point_list
extreme_coordinates(std::mt19937 &rng, int count)
{
    point_list pts;
    for (int k = 0; k < count; k++)
        pts.push_back({uniform(rng, -3e38f, 3e38f), uniform(rng, -1, 1), uniform(rng, -1, 1)});
    return pts;
}

} // namespace

TEST(Gridding, SameAsBruteForce)
{
    struct row {
        const char *name;
        generator make;
        std::vector<int> counts;
    };
    // clang-format off
    const row rows[] = {
        {"uniform", uniform_points, {1, 2, 3, 7, 9, 60, 300, 900}},
        {"clustered", clustered_points, {20, 400, 700}},
        {"stacked", stacked_points, {8, 30, 200}},
        {"one place", one_place, {8, 9, 40}},
        {"lattice", lattice_points, {9, 49, 400, 600}},
        {"large coordinates", large_points, {50, 500}},
        {"far apart", far_points, {10, 150, 600}},
        {"vertical line", vertical_line, {2, 5, 100}},
        {"horizontal line", horizontal_line, {3, 60, 200}},
        {"NaN and inf values", odd_values, {12, 300}},
        {"lattice, infinite heights", lattice_infinite_heights, {100, 400}},
        {"infinite coordinate", infinite_coordinate, {10, 50}},
        {"all x NaN", all_nan, {5}},
        {"extreme coordinates", extreme_coordinates, {30, 200}},
    };
    // clang-format on
    for (const row &r : rows)
        for (int count : r.counts)
            for (unsigned seed = 1; seed <= 3; seed++) {
                std::mt19937 rng(seed * 7919 + count);
                point_list pts = r.make(rng, count);
                expect_same_grid(pts, std::string(r.name) + " " + std::to_string(count) +
                                          " points, seed " + std::to_string(seed));
            }
}

TEST(Gridding, SameAsBruteForceWhenClamped)
{
    clamp_guard clamp(-1, 2);
    std::mt19937 rng(5);
    expect_same_grid(uniform_points(rng, 200), "uniform, clamped");
    expect_same_grid(lattice_points(rng, 100), "lattice, clamped");
}

// A node whose weights all vanish takes the plain mean of its heights; one that no point reaches
// takes the nearest point's height. Both stay finite.
TEST(Gridding, DegenerateNodes)
{
    struct row {
        const char *name;
        point_list points;
        int i, j;
        float value;
    };
    // clang-format off
    const row rows[] = {
        {"eight at one place: mean of the first eight in file order", {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {0, 0, 5}, {0, 0, 6}, {0, 0, 7}, {0, 0, 8}, {0, 0, 100}}, 1, 1, 4.5f},
        {"out of reach: nearest point", {{0, 0, 1}, {1e6f, 0, 2}, {0, 1e6f, 3}, {1e6f, 1e6f, 4}}, 0, 2, 3},
        {"out of reach, tied: the later data line", {{0, 0, 1}, {2e5f, 0, 2}, {3e5f, 3e5f, 3}, {0, 3e5f, 4}}, 1, 0, 2},
        {"two at exactly the reach: their mean", {{0, 0, 1}, {20000, 0, 2}, {30000, 90000, 50}}, 1, 1, 1.5f},
    };
    // clang-format on
    for (const row &r : rows) {
        point_box box = bounding_box(r.points);
        int n = grid_n(static_cast<int>(r.points.size()));
        grid_points(r.points, box, n);
        EXPECT_EQ(Z_data[r.i][r.j], r.value) << r.name;
    }
}
