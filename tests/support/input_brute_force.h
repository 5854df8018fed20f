// The gridding of scattered points done the slow, plain way: every node walks every point.
// The tests compare input/gridding.cpp with it bit for bit; the benchmark times it.
#pragma once

#include "input/data_input.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The node's 8 nearest by walking the list from its head (the last data line) and inserting
// each point before the first entry whose stored distance is >= its own.
inline double
brute_node(const point_list &points, double x, double y)
{
    float dist[8];
    float z[8];
    bool holds[8];
    for (int k = 0; k < 8; k++) {
        dist[k] = 1e9f;
        holds[k] = false;
    }
    double near_d = HUGE_VAL;
    float near_z = points.back().z;
    for (size_t p = points.size(); p-- > 0;) {
        double dx = x - points[p].x, dy = y - points[p].y;
        double d = dx * dx + dy * dy;
        if (d < near_d) {
            near_d = d;
            near_z = points[p].z;
        }
        int place = 0;
        while (place < 8 && !(dist[place] >= d))
            place++;
        if (place == 8)
            continue;
        for (int k = 7; k > place; k--) {
            dist[k] = dist[k - 1];
            z[k] = z[k - 1];
            holds[k] = holds[k - 1];
        }
        dist[place] = static_cast<float>(d);
        z[place] = points[p].z;
        holds[place] = true;
    }
    double big = 0;
    for (float d : dist)
        big = std::max(big, static_cast<double>(d));
    double sum_w = 0, sum_wz = 0, sum_z = 0;
    int filled = 0;
    for (int k = 0; k < 8; k++) {
        if (!holds[k])
            continue;
        double w = (big - dist[k]) * (big - dist[k]);
        sum_w += w;
        sum_wz += w * z[k];
        sum_z += z[k];
        filled++;
    }
    if (filled == 0)
        return near_z;
    return sum_w != 0 ? sum_wz / sum_w : sum_z / filled;
}

struct brute_grid {
    std::vector<float> cells; // node (i, j) at i * n + j
    float min_z = 9e9f, max_z = -9e9f;
};

inline brute_grid
brute_force(const point_list &points, const point_box &box, int n)
{
    brute_grid g;
    for (int i = 0; i < n; i++) {
        float x = static_cast<float>(box.low_x + (double(box.high_x) - box.low_x) * i / (n - 1));
        for (int j = 0; j < n; j++) {
            float y =
                static_cast<float>(box.low_y + (double(box.high_y) - box.low_y) * j / (n - 1));
            double v = brute_node(points, x, y);
            if (hard_min_z < hard_max_z)
                v = std::min(std::max(v, double(hard_min_z)), double(hard_max_z));
            float stored = static_cast<float>(v);
            g.cells.push_back(stored);
            if (stored > g.max_z)
                g.max_z = stored;
            if (stored < g.min_z)
                g.min_z = stored;
        }
    }
    return g;
}
