// Surface layout: fits the sheared grid into the projection window, shades each cell and hands
// two triangles per cell to triangle(), then paints the right and front faces in grey 0.
// Start reading at plot_data(); every value called single precision is rounded where formed.
#include "render/plot_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

float Z_data[grid_side][grid_side];
int npts_x;
int npts_y;
float min_x, max_x;
float min_z, max_z;
float R_angle = 30.0f;
float E_angle = 30.0f;

// GCC 12's SLP vectorizer at -O2 and above drops a double -> float -> double round trip when
// it pairs two of them, and the layout loses its single-precision roundings (the layout tests
// fail). The empty asm makes the float a value the optimizer cannot see through. No other
// module has round trips that the fold reaches, so no build flag turns the vectorizer off.
static float
single(double v)
{
    float f = static_cast<float>(v);
#if defined(__GNUC__) && defined(__x86_64__)
    asm("" : "+x"(f));
#else
    volatile float kept = f;
    f = kept;
#endif
    return f;
}

static int
clamp_count(int n)
{
    return std::clamp(n, 0, grid_side);
}

static double
shear_step(float angle, float low, float high)
{
    return std::sin(3.14159 * angle / 180) * (static_cast<double>(high) - low);
}

static float
map_height(const surface_layout &lay, double h)
{
    return single(h * lay.height_scale + lay.height_offset);
}

static float
map_width(const surface_layout &lay, double u)
{
    return single(u * lay.width_scale + lay.width_offset);
}

static float
row_depth(const surface_layout &lay, int j)
{
    return single(10.0 * j / lay.ny);
}

// The faces lie 0.1 in front of their rows; the row depth is not rounded on the way.
static float
wall_depth(const surface_layout &lay, int j)
{
    return single(10.0 * j / lay.ny - 0.1);
}

// The sheared height bounds start at -+9e9 rounded to single precision, not at -+infinity: a grid
// whose sheared heights all lie above 9e9 keeps this start as its lower bound (all below -9e9, as
// its upper), so the fit of such a grid, and its picture, depend on this exact value.
constexpr double unreached_height = 8999999488.0;

// Bounds pass and fit. The bounds pass steps sideways by total / npts_y while the drawing passes
// step by total / (npts_y + 1.1), so a surface sheared right falls short of the fitted width.
static surface_layout
fit_layout()
{
    surface_layout lay{};
    lay.nx = clamp_count(npts_x);
    lay.ny = clamp_count(npts_y);
    float total_shift_z = single(shear_step(E_angle, min_z, max_z));
    float total_shift_x = single(shear_step(R_angle, min_x, max_x));
    lay.row_shift_z = single(static_cast<double>(total_shift_z) / lay.ny);
    float bounds_shift_x = single(static_cast<double>(total_shift_x) / lay.ny);

    double shear_max_u = 0, shear_min_z = unreached_height, shear_max_z = -unreached_height;
    float ox = 0, oz = 0;
    for (int j = 0; j < lay.ny; j++) {
        for (int i = 0; i < lay.nx; i++) {
            double u = static_cast<double>(ox) + i;
            if (u > shear_max_u)
                shear_max_u = u;
            double h = static_cast<double>(oz) + Z_data[i][j];
            if (h > shear_max_z)
                shear_max_z = h;
            if (h < shear_min_z)
                shear_min_z = h;
        }
        ox = single(static_cast<double>(ox) + bounds_shift_x);
        oz = single(static_cast<double>(oz) + lay.row_shift_z);
    }

    lay.row_shift_x = single(total_shift_x / (lay.ny + 1.1));
    float top = single(shear_max_z + (shear_max_z - shear_min_z) * 0.05);
    float x0 = single(xapperture0), x1 = single(xapperture1);
    float y0 = single(yapperture0), y1 = single(yapperture1);
    lay.height_scale = single(single(static_cast<double>(x0) - x1) / single(top - shear_min_z));
    lay.height_offset = single(x1 - shear_min_z * lay.height_scale - 0.05);
    float width_span = single(shear_max_u + shear_max_u * 0.006); // the column range starts at 0
    lay.width_scale = single(single(static_cast<double>(y1) - y0) / width_span);
    // 0 times an infinite width_scale (no column position above 0) is NaN, which makes every
    // second coordinate NaN rather than infinite.
    lay.width_offset = single(y0 - 0.0 * lay.width_scale);
    return lay;
}

void
cross_product(double a1, double a2, double a3, double b1, double b2, double b3, float &c1,
              float &c2, float &c3)
{
    double x1 = single(a1), x2 = single(a2), x3 = single(a3);
    double y1 = single(b1), y2 = single(b2), y3 = single(b3);
    c1 = single(x2 * y3 - x3 * y2);
    c2 = single(x3 * y1 - x1 * y3);
    c3 = single(x1 * y2 - x2 * y1);
}

// 30 - 29 cos of the angle between the cell's normal, taken in (second, first, depth) order,
// and (1, 1, 1): 1 facing the light, 59 facing away.
static double
facet_shade(const plot_vertex &p10, const plot_vertex &p01, const plot_vertex &p11)
{
    float c1, c2, c3;
    cross_product(p01.y - p11.y, p01.x - p11.x, p01.z - p11.z, p10.y - p11.y, p10.x - p11.x,
                  p10.z - p11.z, c1, c2, c3);
    double sum = static_cast<double>(c1) + c2 + c3;
    double norm = std::sqrt(static_cast<double>(c1) * c1 + static_cast<double>(c2) * c2 +
                            static_cast<double>(c3) * c3);
    return single(30 + -29.0 * sum / (norm * std::sqrt(3.0)));
}

// Row j's corners: P01 and P11 add one step to row j's offsets rather than using row j + 1's.
static void
paint_surface_row(const surface_layout &lay, int j, float ox, float oz)
{
    double rz = lay.row_shift_z, rx = lay.row_shift_x;
    float d0 = row_depth(lay, j), d1 = row_depth(lay, j + 1);
    for (int i = 0; i + 1 < lay.nx; i++) {
        double u = static_cast<double>(ox) + i;
        plot_vertex p00{map_height(lay, oz + static_cast<double>(Z_data[i][j])), map_width(lay, u),
                        d0};
        plot_vertex p10{map_height(lay, oz + static_cast<double>(Z_data[i + 1][j])),
                        map_width(lay, u + 1), d0};
        plot_vertex p01{map_height(lay, oz + static_cast<double>(Z_data[i][j + 1]) + rz),
                        map_width(lay, u + rx), d1};
        plot_vertex p11{map_height(lay, oz + static_cast<double>(Z_data[i + 1][j + 1]) + rz),
                        map_width(lay, u + 1 + rx), d1};
        double shade = facet_shade(p10, p01, p11);
        triangle(p00, p10, p01, shade);
        triangle(p10, p01, p11, shade);
    }
}

static void
paint_surface(const surface_layout &lay)
{
    float ox = 0, oz = 0;
    for (int j = 0; j + 1 < lay.ny; j++) {
        paint_surface_row(lay, j, ox, oz);
        ox = single(static_cast<double>(ox) + lay.row_shift_x);
        oz = single(static_cast<double>(oz) + lay.row_shift_z);
    }
}

// The wall under the last column, from the front row pair to the back one; its floor follows
// the rows' upward steps.
void
right_skirt(const surface_layout &lay)
{
    if (lay.nx == 0)
        return;
    int last = lay.nx - 1;
    double rz = lay.row_shift_z, rx = lay.row_shift_x;
    float ox = 0, oz = 0;
    for (int j = 0; j + 1 < lay.ny; j++) {
        double u = static_cast<double>(ox) + last;
        float d0 = wall_depth(lay, j), d1 = wall_depth(lay, j + 1);
        plot_vertex t0{map_height(lay, oz + static_cast<double>(Z_data[last][j])),
                       map_width(lay, u), d0};
        plot_vertex f0{map_height(lay, oz + static_cast<double>(min_z)), map_width(lay, u), d0};
        plot_vertex t1{map_height(lay, oz + static_cast<double>(Z_data[last][j + 1]) + rz),
                       map_width(lay, u + rx), d1};
        plot_vertex f1{map_height(lay, oz + static_cast<double>(min_z) + rz),
                       map_width(lay, u + rx), d1};
        triangle(t0, f0, t1, 0);
        triangle(f0, t1, f1, 0);
        ox = single(static_cast<double>(ox) + lay.row_shift_x);
        oz = single(static_cast<double>(oz) + lay.row_shift_z);
    }
}

// The wall under the front row. Its floor takes row 1's depth while staying in row 0, so it
// slopes back as it goes down.
void
front_skirt(const surface_layout &lay)
{
    if (lay.ny == 0)
        return;
    float top_depth = wall_depth(lay, 0), floor_depth = wall_depth(lay, 1);
    float floor = map_height(lay, min_z);
    for (int i = 0; i + 1 < lay.nx; i++) {
        float y0 = map_width(lay, i), y1 = map_width(lay, i + 1.0);
        plot_vertex t0{map_height(lay, Z_data[i][0]), y0, top_depth};
        plot_vertex t1{map_height(lay, Z_data[i + 1][0]), y1, top_depth};
        plot_vertex f0{floor, y0, floor_depth};
        plot_vertex f1{floor, y1, floor_depth};
        triangle(t0, t1, f0, 0);
        triangle(t1, f0, f1, 0);
    }
}

void
plot_data()
{
    surface_layout lay = fit_layout();
    std::printf("PLOTTING\n");
    paint_surface(lay);
    right_skirt(lay);
    front_skirt(lay);
}
