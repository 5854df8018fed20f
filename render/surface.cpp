// Surface layout, shading and the two background faces (to be written).
#include "render/plot_state.h"

#include <cstdio>

float Z_data[grid_side][grid_side];
int npts_x;
int npts_y;
float min_x, max_x;
float min_z, max_z;
float R_angle = 30.0f;
float E_angle = 30.0f;

void
cross_product(double, double, double, double, double, double, float &c1, float &c2, float &c3)
{
    c1 = c2 = c3 = 0;
}

void
plot_data()
{
    std::printf("PLOTTING\n");
}
