// Gridding of scattered points: every node blends the heights of its 8 nearest points, weighted
// by (D - d)^2. A k-d tree finds them, and gives every node exactly the table that walking the
// whole list would build, so the same value to the bit. Start at grid_points().
//
// Walking the list (last data line first) and inserting each point in front of the first entry
// whose stored (float) distance is >= its exact one keeps the table ordered by a key that
// depends on each point alone: stored distance F; then, among equal F, points with exact
// distance <= F in file order, then those above F in reverse file order. The search below
// selects the 8 least keys among the points within reach, and so rebuilds that table.
#include "input/data_input.h"
#include "render/plot_state.h"

#include <algorithm>
#include <cmath>
#include <new>

constexpr int table_size = 8;
constexpr double reach = 1e9;  // squared distance; points beyond it never enter a table
constexpr int leaf_places = 6; // places per leaf of the tree

namespace
{

struct neighbour_table {
    float dist[table_size]; // stored squared distances, ascending; 1e9 where no point is
    float z[table_size];    // heights of the filled entries
    int filled;             // entries holding a point, from entry 0
};

struct place {
    float x, y;      // a position that one or more points share
    int first, last; // their indices in file order, ascending, are order[first .. last)
};

struct kd_node {
    float low_x, high_x, low_y, high_y; // box of the places below the node
    int begin, end;                     // places[begin .. end)
    int child;                          // the first of two adjacent children; -1 in a leaf
};

struct point_index {
    const point_list *points;
    std::vector<int> order;    // indices of the points with finite x and y, grouped by place
    std::vector<place> places; // in tree order
    std::vector<kd_node> nodes;
};

struct ranked {
    float f;  // stored distance
    int late; // 1 when the exact distance is above f: such ties go in reverse file order
    int idx;  // index in file order
    float z;
};

struct node_search {
    double x, y;             // the node
    ranked best[table_size]; // ascending by key
    int n;                   // entries in best
    double near_d;           // the nearest point so far, for a node out of reach of all
    int near_idx;
};

} // namespace

static bool
before(const ranked &a, const ranked &b)
{
    if (a.f != b.f)
        return a.f < b.f;
    if (a.late != b.late)
        return a.late < b.late;
    return a.late ? a.idx > b.idx : a.idx < b.idx;
}

static bool
same_place(const xyz_point &p, const xyz_point &q)
{
    return p.x == q.x && p.y == q.y;
}

static double
node_to_place_distance2(double x, double y, float px, float py)
{
    double dx = x - px, dy = y - py;
    return dx * dx + dy * dy;
}

// Never above the distance that node_to_place_distance2 gives for any place in the box: the
// subtractions round monotonically, so a nearer edge never yields a larger difference.
static double
gap_outside(double v, float low, float high)
{
    if (v < low)
        return low - v;
    if (v > high)
        return v - high;
    return 0.0;
}

static double
box_bound(const kd_node &b, double x, double y)
{
    double dx = gap_outside(x, b.low_x, b.high_x);
    double dy = gap_outside(y, b.low_y, b.high_y);
    return dx * dx + dy * dy;
}

static void
fill_node(point_index &ix, int slot, int begin, int end)
{
    kd_node b = {ix.places[begin].x,
                 ix.places[begin].x,
                 ix.places[begin].y,
                 ix.places[begin].y,
                 begin,
                 end,
                 -1};
    for (int k = begin + 1; k < end; k++) {
        b.low_x = std::min(b.low_x, ix.places[k].x);
        b.high_x = std::max(b.high_x, ix.places[k].x);
        b.low_y = std::min(b.low_y, ix.places[k].y);
        b.high_y = std::max(b.high_y, ix.places[k].y);
    }
    if (end - begin > leaf_places) {
        bool by_x = double(b.high_x) - b.low_x >= double(b.high_y) - b.low_y;
        int mid = begin + (end - begin) / 2;
        std::nth_element(
            ix.places.begin() + begin, ix.places.begin() + mid, ix.places.begin() + end,
            [by_x](const place &p, const place &q) { return by_x ? p.x < q.x : p.y < q.y; });
        b.child = static_cast<int>(ix.nodes.size());
        ix.nodes.resize(ix.nodes.size() + 2);
        fill_node(ix, b.child, begin, mid);
        fill_node(ix, b.child + 1, mid, end);
    }
    ix.nodes[slot] = b;
}

// Points with a NaN or infinite coordinate are left out: their distance to any node is NaN or
// infinite, so they never enter a table nor are nearer than a finite point. Every vector is
// sized once, before it is filled, so none holds an old and a new buffer at a time; throws
// std::bad_alloc when memory for one runs out.
static void
build_index(point_index &ix, const point_list &points)
{
    ix.points = &points;
    size_t finite = 0;
    for (const xyz_point &p : points)
        if (std::isfinite(p.x) && std::isfinite(p.y))
            finite++;
    ix.order.reserve(finite);
    for (size_t k = 0; k < points.size(); k++)
        if (std::isfinite(points[k].x) && std::isfinite(points[k].y))
            ix.order.push_back(static_cast<int>(k));
    std::sort(ix.order.begin(), ix.order.end(), [&points](int a, int b) {
        const xyz_point &p = points[a], &q = points[b];
        if (p.x != q.x)
            return p.x < q.x;
        if (p.y != q.y)
            return p.y < q.y;
        return a < b;
    });
    int count = static_cast<int>(ix.order.size());
    size_t place_count = 0;
    for (int k = 0; k < count; k++)
        if (k == 0 || !same_place(points[ix.order[k]], points[ix.order[k - 1]]))
            place_count++;
    ix.places.reserve(place_count);
    for (int k = 0; k < count; k++) {
        const xyz_point &p = points[ix.order[k]];
        if (k == 0 || !same_place(p, points[ix.order[k - 1]]))
            ix.places.push_back({p.x, p.y, k, k + 1});
        else
            ix.places.back().last = k + 1;
    }
    if (ix.places.empty())
        return;
    // A node splits above leaf_places places into halves of at least 3, so there are at most
    // size / 3 leaves and twice that many nodes.
    ix.nodes.reserve(2 * (ix.places.size() / 3) + 1);
    ix.nodes.resize(1);
    fill_node(ix, 0, 0, static_cast<int>(ix.places.size()));
}

// Returns false once the candidate ranks after a full table, so the caller can stop.
static bool
offer(node_search &s, const ranked &c)
{
    if (s.n == table_size && !before(c, s.best[table_size - 1]))
        return false;
    int k = s.n < table_size ? s.n++ : table_size - 1;
    for (; k > 0 && before(c, s.best[k - 1]); k--)
        s.best[k] = s.best[k - 1];
    s.best[k] = c;
    return true;
}

// Points on one place share their distance, so their order among themselves is fixed by file
// order alone; the first one that misses the table ends the place.
static void
offer_place(node_search &s, const point_index &ix, const place &pl)
{
    double d = node_to_place_distance2(s.x, s.y, pl.x, pl.y);
    int last_idx = ix.order[pl.last - 1];
    if (d < s.near_d || (d == s.near_d && last_idx > s.near_idx)) {
        s.near_d = d;
        s.near_idx = last_idx;
    }
    if (!(d <= reach))
        return;
    ranked c;
    c.f = static_cast<float>(d);
    c.late = d > c.f ? 1 : 0;
    for (int k = 0; k < pl.last - pl.first; k++) {
        c.idx = ix.order[c.late ? pl.last - 1 - k : pl.first + k];
        c.z = (*ix.points)[c.idx].z;
        if (!offer(s, c))
            return;
    }
}

static bool
prunes(const node_search &s, double bound)
{
    if (s.n < table_size)
        return bound > reach && bound > s.near_d;
    return static_cast<float>(bound) > s.best[table_size - 1].f;
}

static void
search(node_search &s, const point_index &ix, int node)
{
    const kd_node &b = ix.nodes[node];
    if (b.child < 0) {
        for (int k = b.begin; k < b.end; k++)
            offer_place(s, ix, ix.places[k]);
        return;
    }
    int first = b.child, second = b.child + 1;
    double bound_first = box_bound(ix.nodes[first], s.x, s.y);
    double bound_second = box_bound(ix.nodes[second], s.x, s.y);
    if (bound_second < bound_first) {
        std::swap(first, second);
        std::swap(bound_first, bound_second);
    }
    if (!prunes(s, bound_first))
        search(s, ix, first);
    if (!prunes(s, bound_second))
        search(s, ix, second);
}

// The table of one node, with the height of the nearest point for a node that no point
// reaches: the last data line's height when no distance is finite at all.
static void
fill_table(const point_index &ix, double x, double y, neighbour_table &t, float &nearest_z)
{
    node_search s;
    s.x = x;
    s.y = y;
    s.n = 0;
    s.near_d = HUGE_VAL;
    s.near_idx = -1;
    if (!ix.nodes.empty() && std::isfinite(x) && std::isfinite(y))
        search(s, ix, 0);
    for (int k = 0; k < table_size; k++) {
        t.dist[k] = k < s.n ? s.best[k].f : static_cast<float>(reach);
        t.z[k] = k < s.n ? s.best[k].z : 0.0f;
    }
    t.filled = s.n;
    const point_list &points = *ix.points;
    nearest_z = s.near_idx >= 0 ? points[s.near_idx].z : points.back().z;
}

// Weights (D - d)^2 fall to 0 at the farthest kept distance D. When they all do (every kept
// point at one distance) the node takes the plain mean of its heights; a node with no point
// in reach takes the height of the nearest point, so every node of finite heights is finite.
static double
node_value(const neighbour_table &t, float nearest_z)
{
    if (t.filled == 0)
        return nearest_z;
    double big = t.dist[0];
    for (int k = 1; k < table_size; k++)
        big = std::max(big, static_cast<double>(t.dist[k]));
    double sum_w = 0, sum_wz = 0, sum_z = 0;
    for (int k = 0; k < t.filled; k++) {
        double w = (big - t.dist[k]) * (big - t.dist[k]);
        sum_w += w;
        sum_wz += w * t.z[k];
        sum_z += t.z[k];
    }
    return sum_w != 0 ? sum_wz / sum_w : sum_z / t.filled;
}

static void
store_node(int i, int j, double value)
{
    if (clamp_active())
        value = clamp_value(value);
    float stored = static_cast<float>(value);
    Z_data[i][j] = stored;
    if (stored > max_z)
        max_z = stored;
    if (stored < min_z)
        min_z = stored;
}

bool
grid_points(const point_list &points, const point_box &box, int n)
{
    if (n <= 0 || points.empty())
        return true;
    point_index ix;
    try {
        build_index(ix, points);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (int i = 0; i < n; i++) {
        float x = static_cast<float>(box.low_x + (double(box.high_x) - box.low_x) * i / (n - 1));
        for (int j = 0; j < n; j++) {
            float y =
                static_cast<float>(box.low_y + (double(box.high_y) - box.low_y) * j / (n - 1));
            neighbour_table t;
            float nearest_z;
            fill_table(ix, x, y, t, nearest_z);
            store_node(i, j, node_value(t, nearest_z));
        }
    }
    return true;
}
