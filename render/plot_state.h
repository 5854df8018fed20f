// The surface renderer's whole contract: the plot state every rendering paints into, the value
// grid it draws, and the operations that project and paint. Start reading at plot_data() in
// render/surface.cpp; the rasteriser under it starts at triangle() in render/rasterise.cpp, which
// hands full batches of lines to render/sweep_lanes.cpp and huge triangles to
// render/bounded_sweep.cpp.
#pragma once

constexpr int image_side = 2000; // both buffers are image_side by image_side
constexpr int max_extent = 1999; // bound of xsize and ysize: the buffers' last row and column
                                 // stay unused
constexpr int grid_side = 500;   // Z_data is grid_side by grid_side

// ---- render/plot_state.cpp: the plot state, sized, scaled and cleared by the render-and-show
// ---- cycle (ui/) before every rendering, painted by triangle(), read by the display (ui/) and
// ---- the hardcopy (hardcopy/).
extern float image[image_side]
                  [image_side]; // grey level at [row][column]: 0 background, 1..59 surface
extern float eclipse[image_side][image_side]; // depth at [row][column]; smaller is nearer
extern int xsize;                             // columns in use, 0..1999 (from the canvas height)
extern int ysize;                             // rows in use, 0..1999 (from the canvas width)
extern double xscale;                         // columns per unit of the first projected coordinate
extern double yscale;                         // rows per unit of the second projected coordinate

constexpr double focal_length = 100.0; // perspective distance
constexpr double xapperture0 = -1.0;   // projection window, first coordinate
constexpr double xapperture1 = 5.0;
constexpr double yapperture0 = -1.0; // projection window, second coordinate
constexpr double yapperture1 = 5.0;

// Preparing one rendering: the render-and-show cycle calls it before every rendering; the tests,
// the fuzzer and the benchmarks call it the same way.
// n held to 0..max_extent: every reader of xsize and ysize relies on it. Defined here, inline,
// because set_pix holds both extents again for every sample it paints.
inline int
hold_extent(int n)
{
    if (n < 0)
        return 0;
    if (n > max_extent)
        return max_extent;
    return n;
}
// Sets xsize and ysize to the held extents, the scales from them, and clears both buffers over
// them: image to 0, eclipse to 1e20 (behind any surface).
void prepare_plot(int columns, int rows);

// ---- render/surface.cpp: the value grid, written by the data readers (input/), read by
// ---- plot_data.
extern float Z_data[grid_side][grid_side]; // cell (i, j) is Z_data[i][j]: value i of row j
extern int npts_x;                         // cells in use along a row, 0..500
extern int npts_y;                         // rows in use, 0..500
extern float min_x, max_x;                 // extent along a row, grid units
extern float min_z, max_z;                 // height range, or the clamp range when active

// Viewing angles: written by the angle dialog (ui/), read by plot_data.
extern float R_angle; // degrees, 30 at start: sideways step of rows further back
extern float E_angle; // degrees, 30 at start: upward step of rows further back

// Surface layout: prints "PLOTTING" and paints the grid.
// The fit of one plot_data call, worked out afresh every call.
struct surface_layout {
    int nx, ny;         // counts in use, clamped to the grid
    float row_shift_z;  // upward step per row, height units
    float row_shift_x;  // sideways step per row in the drawing passes, column units
    float height_scale; // X(h) = single(h * height_scale + height_offset); negative
    float height_offset;
    float width_scale; // Y(u) = single(u * width_scale + width_offset)
    float width_offset;
};

void plot_data();
void cross_product(double a1, double a2, double a3, double b1, double b2, double b3, float &c1,
                   float &c2, float &c3);
void right_skirt(const surface_layout &lay); // wall under the last column, grey 0
void front_skirt(const surface_layout &lay); // wall under the front row, grey 0

// ---- render/rasterise.cpp: projection and depth-buffered painting, called by plot_data.
struct plot_vertex {
    double x; // projected onto the image column, which runs down the window
    double y; // projected onto the image row, which runs across the window
    double z; // depth, smaller is nearer; never projected
};

constexpr double sweep_step = 0.75;    // spacing of samples and of sweep lines, in pixels
constexpr double sweep_epsilon = 1e-9; // keeps the step finite on a line of length 0

void fperspective(plot_vertex p, double &column, double &row);
void set_pix(double column, double row, double depth, double shade);
void draw_pixline(double column0, double row0, double depth0, double column1, double row1,
                  double depth1, double shade);
void triangle(plot_vertex a, plot_vertex b, plot_vertex c, double shade);
double fabs1(double v);
// Kept as the renderer's 3-D point beside triangle(); the program never paints one, tests do.
void perspective(plot_vertex p, double shade);
// Kept as the renderer's 3-D line beside triangle(); only paint() and the tests call it.
void draw_line(plot_vertex a, plot_vertex b, double shade);
// Kept as draw_line() with a whole-number colour; only the tests call it.
void paint(plot_vertex a, plot_vertex b, int colour);

// ---- render/sweep_lanes.cpp: the vector lanes that sweep full batches of lines.
extern int sweep_simd; // widest vector unit the sweep may use, if the CPU has it: 2 AVX-512
                       // (default), 1 AVX2, 0 none; all give the same bits (tests vary it)
