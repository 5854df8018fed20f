// Fixtures of the input tests and benchmarks: the clamp range set for one scope, and the
// bounding box of a set of points as the X,Y,Z reader takes it.
#pragma once

#include "input/data_input.h"

// Sets the clamp range for its life and gives back the defaults (off) when it goes.
struct clamp_guard {
    clamp_guard(float lo, float hi);
    ~clamp_guard();
    clamp_guard(const clamp_guard &) = delete;
    clamp_guard &operator=(const clamp_guard &) = delete;
};

// The box the X,Y,Z reader takes of the points.
point_box bounding_box(const point_list &points);
