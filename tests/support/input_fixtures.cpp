// Fixtures of the input tests and benchmarks.
#include "tests/support/input_fixtures.h"

clamp_guard::clamp_guard(float lo, float hi)
{
    hard_min_z = lo;
    hard_max_z = hi;
}

clamp_guard::~clamp_guard()
{
    // Setting the low end above the high end turns clamping off, since brute_force clamps only
    // when hard_min_z < hard_max_z.
    hard_min_z = 1e10f;
    hard_max_z = -1e10f;
}

point_box
bounding_box(const point_list &points)
{
    // The box starts inverted, so the first point sets both ends of each axis.
    point_box b = {1e9f, -1e9f, 1e9f, -1e9f};
    for (const xyz_point &p : points)
        widen_box(b, p);
    return b;
}
