// Projection and depth-buffered painting of samples, lines and triangles (to be written).
#include "render/plot_state.h"

float image[image_side][image_side];
float eclipse[image_side][image_side];
int xsize;
int ysize;
double xscale;
double yscale;

void
fperspective(plot_vertex, double &column, double &row)
{
    column = row = 0;
}

void
set_pix(double, double, double, double)
{
}

void
draw_pixline(double, double, double, double, double, double, double)
{
}

void
triangle(plot_vertex, plot_vertex, plot_vertex, double)
{
}

double
fabs1(double v)
{
    return v < 0 ? -v : v;
}

void
perspective(plot_vertex, double)
{
}

void
draw_line(plot_vertex, plot_vertex, double)
{
}

void
paint(plot_vertex, plot_vertex, int)
{
}
