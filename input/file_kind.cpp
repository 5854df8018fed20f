// Kind detection and the entry of every rendering into the data input (to be written).
#include "input/data_input.h"
#include "render/plot_state.h"

float hard_min_z = 1e10f;
float hard_max_z = -1e10f;

void
loadxyz(const char *)
{
    plot_data();
}
