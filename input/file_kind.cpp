// Where every rendering enters the data input: loadxyz tells the two file kinds apart by the
// first data line that decides, has the reader for that kind fill the grid, and plots it.
#include "input/data_input.h"
#include "render/plot_state.h"

namespace
{

enum file_kind { file_kind_undetermined, file_kind_z_only, file_kind_xyz };

} // namespace

// A line decides by its second word: none means Z-only, a number means X,Y,Z; a second word
// that is no number leaves the decision to the next data line.
static file_kind
detect_kind(const char *fname)
{
    data_pass pass;
    open_pass(pass, fname, column_detect);
    file_kind kind = file_kind_undetermined;
    float value = 0;
    while (kind == file_kind_undetermined && next_line(pass) != line_end_of_file) {
        parse_value(pass, pass.word, role_z, value);
        next_word(pass.line, pass.word, " \t,");
        if (pass.word.empty())
            kind = file_kind_z_only;
        else if (parse_value(pass, pass.word, role_y, value))
            kind = file_kind_xyz;
    }
    close_pass(pass);
    return kind;
}

void
loadxyz(const char *fname)
{
    file_kind kind = detect_kind(fname);
    if (kind == file_kind_undetermined)
        std::printf("WARNING: Undetermined file type  (x,y,z, or z-only).\n");
    if (kind == file_kind_xyz) {
        std::printf("Identified file type as X,Y,Z.  Reading:\n");
        read_xyzfile(fname);
    } else {
        std::printf("Identified file type as Z-only.  Reading:\n");
        read_zdatafile(fname);
    }
    plot_data();
}
