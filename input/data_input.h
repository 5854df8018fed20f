// The data file input's contract: loadxyz reads the named file into the value grid of
// render/plot_state.h and plots it. Start reading at loadxyz() in input/file_kind.cpp; the
// passes share the front end of input/tokenizer.cpp, and input/gridding.cpp fills X,Y,Z grids.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// ---- Where a rendering enters (input/file_kind.cpp), called by the render-and-show cycle (ui/).
// Reads the file (detecting its kind), fills the value grid and calls plot_data. A file that
// cannot be opened, or is no regular file nor directory, prints its message and ends the process
// with status 1.
void loadxyz(const char *fname);

// ---- The two readers (input/zdata_reader.cpp, input/xyz_reader.cpp), called by loadxyz only;
// ---- each fills the value grid and its ranges.
void read_zdatafile(const char *fname);
void read_xyzfile(const char *fname);
int grid_n(int count); // side of read_xyzfile's square grid for count points, before the 500 limit

// ---- Clamp range and its rule (input/tokenizer.cpp): the bounds are set by the command line
// ---- (ui/), the rule is applied by both readers.
extern float hard_min_z; // 1e10 at start; the range is active while hard_min_z < hard_max_z
extern float hard_max_z; // -1e10 at start
bool clamp_active();
double clamp_value(double value); // the clamp rule while the range is active

// ---- Text operations (input/tokenizer.cpp). Texts end at their first NUL byte.
extern FILE *iz; // the data file of the pass that is running; null between passes

int index_ch(const char *text, char c);              // first position of c, or -1
void substr(std::string &text, int first, int span); // keeps text[first .. first + span]
void next_word(std::string &line, std::string &word, const char *delims);
// The next line of iz without its newline, and without anything from its first NUL on. False
// when memory for it ran out: the line is then read past and left empty.
bool read_line(std::string &line);
// a-z to A-Z, other bytes as they are: at most room - 1 bytes of src, then a NUL.
void caps_copy(const char *src, char *dst, size_t room);
int str_match(const char *text, const char *key); // 1 when key is a prefix of text

// ---- Data-line front end shared by the three passes (input/tokenizer.cpp).
enum keyword_column { column_detect, column_z_only, column_xyz }; // one pass each
enum line_kind { line_end_of_file, line_data, line_ends_row };    // what next_line found
enum value_role { role_x, role_y, role_z };                       // picks the Bad-value message

// The longest keyword (14 bytes), one byte more and the NUL: a first word longer than every
// keyword can only match a prefix keyword by its start, so the copy need hold no more.
constexpr size_t caps_room = 16;

struct data_pass {
    const char *fname;     // the name the pass was given, for messages
    keyword_column column; // which column of the keyword table applies
    std::string line;      // the rest of the current line after its first word
    std::string word;      // the word just split off, as read; has room for the whole line
    char caps[caps_room];  // upper-case copy of the line's first word, cut short, for the keywords
    int line_number;       // physical number of the line just read, from 1
};

// Opens fname into iz. A file that cannot be opened, or is no regular file nor directory, prints
// its message and exits with status 1.
void open_pass(data_pass &pass, const char *fname, keyword_column column);
line_kind next_line(data_pass &pass);
void close_pass(data_pass &pass);
// Parses word with "%f" into value; a bad word prints its message and leaves value alone.
bool parse_value(const data_pass &pass, const std::string &word, value_role role, float &value);

// ---- Scattered points and their gridding (input/gridding.cpp).
struct xyz_point {
    float x, y, z; // as read from one data line
};
// In file order; every walk goes from the back, so the last data line comes first.
using point_list = std::vector<xyz_point>;

struct point_box {
    float low_x, high_x, low_y, high_y; // bounding box of the points read; 1e9, -1e9 at start
};
// Takes a point into the box with four separate tests (input/xyz_reader.cpp): a NaN widens nothing.
void widen_box(point_box &box, const xyz_point &p);

// Fills cells (i, j) of Z_data for i, j < n from the points, clamped, and widens min_z and
// max_z by every stored value. n may be 0; points may be empty only then. False, with nothing
// stored, when memory for the search index ran out.
bool grid_points(const point_list &points, const point_box &box, int n);
