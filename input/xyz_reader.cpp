// The X,Y,Z reader: scattered points, one per data line, interpolated onto a square grid of
// N by N nodes spanning their bounding box (the gridding itself is input/gridding.cpp).
#include "input/data_input.h"
#include "render/plot_state.h"

#include <climits>
#include <cmath>
#include <new>

void
widen_box(point_box &box, const xyz_point &p)
{
    if (p.x < box.low_x)
        box.low_x = p.x;
    if (p.x > box.high_x)
        box.high_x = p.x;
    if (p.y < box.low_y)
        box.low_y = p.y;
    if (p.y > box.high_y)
        box.high_y = p.y;
}

// Every data line adds one point, parsed or not: a bad number keeps the value it had on the
// previous data line. The second and third words go through pass.word, which has room for
// them. Returns false when memory for the point ran out.
static bool
read_point(data_pass &pass, xyz_point &p, point_box &box, point_list &points)
{
    parse_value(pass, pass.word, role_x, p.x);
    next_word(pass.line, pass.word, " \t,");
    parse_value(pass, pass.word, role_y, p.y);
    next_word(pass.line, pass.word, " \t,");
    parse_value(pass, pass.word, role_z, p.z);
    widen_box(box, p);
    if (points.size() >= static_cast<size_t>(INT_MAX))
        return false;
    try {
        points.push_back(p);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

int
grid_n(int count)
{
    return 2 * static_cast<int>(std::sqrt(static_cast<double>(count)) + 0.5);
}

void
read_xyzfile(const char *fname)
{
    data_pass pass;
    open_pass(pass, fname, column_xyz);
    min_z = 9e9f;
    max_z = -9e9f;
    point_list points;
    point_box box = {1e9f, -1e9f, 1e9f, -1e9f};
    xyz_point p = {0, 0, 0}; // what a bad number stands for until one has been read
    while (next_line(pass) != line_end_of_file) {
        if (!read_point(pass, p, box, points)) {
            std::printf("ERROR:  Out of memory at %zu points; going on with those.\n",
                        points.size());
            break;
        }
    }
    close_pass(pass);
    int count = static_cast<int>(points.size());
    std::printf(" Read:  %d points.\n", count);
    std::printf(" x = %f .. %f\n", box.low_x, box.high_x);
    std::printf(" y = %f .. %f\n", box.low_y, box.high_y);
    int n = grid_n(count);
    if (n > grid_side) {
        n = grid_side;
        std::printf("WARNING:  %d points; grid limited to %d x %d.\n", count, n, n);
    }
    if (!grid_points(points, box, n)) {
        std::printf("ERROR:  Out of memory gridding %d points; going on with an empty grid.\n",
                    count);
        n = 0;
    }
    if (clamp_active()) {
        min_z = hard_min_z;
        max_z = hard_max_z;
    }
    npts_x = npts_y = n;
    min_x = 0;
    max_x = static_cast<float>(n - 1);
    std::printf("\t(Interpolated to %d x %d grid.)\n", n, n);
}
