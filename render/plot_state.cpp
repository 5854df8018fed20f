// The plot state every rendering paints into, and the one routine that readies it: the extents
// held to the buffers, the scales derived from them, both buffers cleared over them.
#include "render/plot_state.h"

#include <algorithm>

float image[image_side][image_side];
float eclipse[image_side][image_side];
int xsize;
int ysize;
double xscale;
double yscale;

constexpr float cleared_depth = 1e20f; // behind any surface

void
prepare_plot(int columns, int rows)
{
    xsize = hold_extent(columns);
    ysize = hold_extent(rows);
    xscale = xsize / (xapperture1 - xapperture0);
    yscale = ysize / (yapperture1 - yapperture0);
    for (int r = 0; r < ysize; r++)
        std::fill(image[r], image[r] + xsize, 0.0f);
    for (int r = 0; r < ysize; r++)
        std::fill(eclipse[r], eclipse[r] + xsize, cleared_depth);
}
