// The EPS writer: the last rendering's image as one 8-bit grey PostScript image in hexadecimal,
// landscape at a fixed size. Start at write_hardcopy_file(), which the Print handler calls; the
// data section is built a block of scanlines at a time, since image is read across its columns.
#include "hardcopy/hardcopy.h"
#include "render/plot_state.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct header_line {
    const char *text; // written as is, except for the "%d"s that values counts
    int values;       // how many of ysize, xsize, xsize replace its "%d"s, in that order
};

} // namespace

// Every percent sign here is literal apart from the "%d"s that a row's values count; line 22's
// second one is a PostScript comment.
static constexpr header_line header_lines[] = {
    {"%!PS-Adobe-2.0 EPSF-2.0", 0},
    {"%%Title: ljet.ps", 0},
    {"%%Creator: Pelwin Version 2.21  Rev: 4/29/92  -  by Tolmar", 0},
    {"%%BoundingBox: 95 61 516 731", 0},
    {"%%Pages: 1", 0},
    {"%%DocumentFonts:", 0},
    {"%%EndComments", 0},
    {"%%EndProlog", 0},
    {"", 0},
    {"%%Page: 1 1", 0},
    {"", 0},
    {"% remember original state", 0},
    {"/origstate save def", 0},
    {"", 0},
    {"% build a temporary dictionary", 0},
    {"20 dict begin", 0},
    {"", 0},
    {"% define string to hold a scanline's worth of data", 0},
    {"/pix %d string def", 1},
    {"", 0},
    {"% define space for color conversions", 0},
    {"/grays %d string def  % space for gray scale line", 1},
    {"/npixls 0 def", 0},
    {"/rgbindx 0 def", 0},
    {"", 0},
    {"% print in landscape mode", 0},
    {"90 rotate 0 -612 translate", 0},
    {"", 0},
    {"% lower left corner", 0},
    {"150 125 translate", 0},
    {"", 0},
    {"% size of image (on paper, in 1/72inch coords)", 0},
    {"541 350 scale", 0},
    {"", 0},
    {"% dimensions of data", 0},
    {"%d %d 8", 2},
    {"", 0},
    {"% mapping matrix", 0},
    {"[%d 0 0 -%d 0 %d]", 3},
    {"", 0},
    {"{currentfile pix readhexstring pop}", 0},
    {"image", 0},
};

static constexpr const char *trailer_lines[] = {
    "showpage",
    "",
    "% stop using temporary dictionary",
    "end",
    "",
    "% restore original state",
    "origstate restore",
    "",
    "%%Trailer",
};

constexpr int samples_per_line = 36; // a line feed after every 36 samples of a scanline
constexpr int levels = 64;           // grey levels a sample can show, 0..63
// A scanline is a column of image, so samples are taken a block of columns at a time (a short
// run of each row) and written many blocks at a time: small writes cost more than the work.
constexpr int block_scanlines = 32;
constexpr int write_scanlines = 256;
constexpr int row_group = 4; // samples of one scanline stored at once

namespace
{

struct hex_pair {
    char digit[2]; // high four bits first, lower-case
};

} // namespace

static constexpr std::array<hex_pair, levels>
make_level_hex()
{
    constexpr char digits[] = "0123456789abcdef";
    std::array<hex_pair, levels> table{};
    for (int n = 0; n < levels; ++n) {
        const int v = 255 - 4 * n;
        table[n] = {{digits[v >> 4], digits[v & 15]}};
    }
    return table;
}

static constexpr std::array<hex_pair, levels> level_hex = make_level_hex();

// The grey level of a sample, truncated toward zero. The rendering only holds 0 to 59.x; anything
// else saturates (below 0, and NaN, as the background 0; 63 and above, and infinity, as 63), so
// no value reaches an out-of-range conversion. Free of branches, so a block row vectorises.
static int
sample_level(float v)
{
    const float low = v >= 0.0f ? v : 0.0f;
    const float top = static_cast<float>(levels - 1);
    return static_cast<int>(low < top ? low : top);
}

// The rendering keeps both extents within the buffer; a caller that did not is not allowed to
// make the writer read past it.
static int
clamp_extent(int n)
{
    return n < 0 ? 0 : n > image_side - 1 ? image_side - 1 : n;
}

static std::string
header_text(int columns, int rows)
{
    const int values[3] = {rows, columns, columns};
    std::string text;
    for (const header_line &line : header_lines) {
        int used = 0;
        for (const char *p = line.text; *p != '\0'; ++p) {
            if (used < line.values && p[0] == '%' && p[1] == 'd') {
                text += std::to_string(values[used++]);
                ++p;
            } else {
                text += *p;
            }
        }
        text += '\n';
    }
    return text;
}

static std::string
trailer_text()
{
    std::string text;
    for (const char *line : trailer_lines)
        text.append(line).append(1, '\n');
    return text;
}

static bool
write_bytes(std::FILE *out, const char *bytes, std::size_t count)
{
    return std::fwrite(bytes, 1, count, out) == count;
}

// Samples of rows r .. r + n - 1 for scanlines c0 .. c0 + count - 1 (columns of image), each
// scanline len bytes long in buf. The n samples of a scanline lie side by side, with no line
// feed between them when n divides 36 and r is a multiple of n, and go out as one store.
template <int n>
static void
put_rows(int c0, int count, int r, std::size_t len, char *buf)
{
    int level[n][block_scanlines];
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < count; ++k)
            level[i][k] = sample_level(image[r + i][c0 + k]);
    char *at = buf + 2 * r + r / samples_per_line;
    for (int k = 0; k < count; ++k, at += len) {
        char digits[2 * n];
        for (int i = 0; i < n; ++i)
            std::memcpy(digits + 2 * i, level_hex[level[i][k]].digit, 2);
        std::memcpy(at, digits, sizeof digits);
    }
}

// Scanlines c0 .. c0 + count - 1, count at most block_scanlines, one after the other in buf.
// Starting from all line feeds leaves exactly the breaks after every 36 samples and the one
// that ends each scanline once the samples are in place.
static void
fill_scanlines(int c0, int count, int rows, std::size_t len, char *buf)
{
    static_assert(samples_per_line % row_group == 0, "a group must not straddle a line feed");
    std::memset(buf, '\n', static_cast<std::size_t>(count) * len);
    int r = 0;
    for (; r + row_group <= rows; r += row_group)
        put_rows<row_group>(c0, count, r, len, buf);
    for (; r < rows; ++r)
        put_rows<1>(c0, count, r, len, buf);
}

static bool
write_data(std::FILE *out, int columns, int rows)
{
    const std::size_t len = 2 * rows + rows / samples_per_line + 1;
    std::vector<char> buf(static_cast<std::size_t>(std::min(write_scanlines, columns)) * len);
    for (int c0 = 0; c0 < columns; c0 += write_scanlines) {
        const int count = std::min(write_scanlines, columns - c0);
        for (int k = 0; k < count; k += block_scanlines)
            fill_scanlines(c0 + k, std::min(block_scanlines, count - k), rows, len,
                           buf.data() + k * len);
        if (!write_bytes(out, buf.data(), static_cast<std::size_t>(count) * len))
            return false;
    }
    return true;
}

bool
write_hardcopy(std::FILE *out)
{
    const int columns = clamp_extent(xsize);
    const int rows = clamp_extent(ysize);
    const std::string header = header_text(columns, rows);
    const std::string trailer = trailer_text();
    return write_bytes(out, header.data(), header.size()) && write_data(out, columns, rows) &&
           write_bytes(out, trailer.data(), trailer.size()) && !std::ferror(out);
}

void
write_hardcopy_file(const char *path)
{
    std::FILE *out = std::fopen(path, "w");
    if (out == nullptr) {
        std::printf("ERROR: Could not open %s for writing.\n", path);
        return;
    }
    const bool written = write_hardcopy(out);
    // On a full disk the last buffer often fails only here, at the close.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        std::printf("ERROR: Could not write %s.\n", path);
        return;
    }
    std::printf("Your plot was written to file %s\nThank you.\n", path);
}
