// The Z-only reader: one height per data line, rows ended by "NEXT" lines. Value i of row j
// goes to cell (i, j), so a row runs along the first index of Z_data.
#include "input/data_input.h"
#include "render/plot_state.h"

#include <algorithm>
#include <climits>

constexpr int MAX_xpts = grid_side; // values per row
constexpr int MAX_ypts = grid_side; // rows

// The renderer reads npts_x by npts_y cells, so a row end never lets a count pass the grid,
// and max_x follows npts_x to keep the sideways step matched to the rows as stored.
static void
end_row(int i, int j)
{
    if (i > max_x) {
        npts_x = std::min(i, MAX_xpts);
        max_x = static_cast<float>(npts_x);
    }
    min_x = 0;
    npts_y = std::min(j, MAX_ypts - 1) + 1;
}

static void
take_value(float value, int i, int j)
{
    if (i >= MAX_xpts)
        std::printf("ERROR:  Too many x-values %d >= MAX_xpts=%d\n", i, MAX_xpts);
    else if (j >= MAX_ypts)
        std::printf("ERROR:  Too many y-values %d >= MAX_ypts=%d\n", j, MAX_ypts);
    else
        Z_data[i][j] = clamp_active() ? static_cast<float>(clamp_value(value)) : value;
    if (value > max_z)
        max_z = value;
    if (value < min_z)
        min_z = value;
}

void
read_zdatafile(const char *fname)
{
    data_pass pass;
    open_pass(pass, fname, column_z_only);
    max_x = max_z = -9e9f;
    min_x = min_z = 9e9f;
    npts_x = npts_y = 0;
    int i = 0, j = 0;
    float value = 0; // what a bad word stands for until a number has been read
    line_kind kind;
    while ((kind = next_line(pass)) != line_end_of_file) {
        if (kind == line_ends_row) {
            end_row(i, j);
            if (j < INT_MAX)
                j++;
            i = 0;
            continue;
        }
        parse_value(pass, pass.word, role_z, value);
        take_value(value, i, j);
        if (i < INT_MAX)
            i++;
    }
    if (clamp_active()) {
        min_z = hard_min_z;
        max_z = hard_max_z;
    }
    close_pass(pass);
    if (i != 0)
        npts_y = std::min(npts_y + 1, MAX_ypts);
    std::printf(" Read:  %d x %d points.\n", npts_x, npts_y);
}
