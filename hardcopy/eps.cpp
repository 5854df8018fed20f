// The EPS writer: the last rendering's image as one 8-bit grey PostScript image in hexadecimal,
// landscape at a fixed size. Start at write_hardcopy(); the data section is built a block of
// scanlines at a time, since image is read across its columns. hardcopy/file_replacement.cpp
// puts what it writes into ljet.ps.
#include "hardcopy/hardcopy.h"
#include "render/plot_state.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

struct header_line {
    const char *text; // written as is, except for the "%d"s that values counts
    int values;       // how many of ysize, xsize, xsize replace its "%d"s, in that order
};

} // namespace

// Every percent sign here is literal apart from the "%d"s that a row's values count; the one
// after "def" on the /grays line begins a PostScript comment.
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
// A scanline is a column of image, so the samples of 16 scanlines are taken together, from one
// 64-byte run of each row, and many scanlines go out in one write: small writes cost more than
// the work.
constexpr int tile_scanlines = 16;
constexpr int write_scanlines = 256;
static_assert(write_scanlines % tile_scanlines == 0, "a write holds whole tiles");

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
// no value reaches an out-of-range conversion.
static int
sample_level(float v)
{
    const float low = v >= 0.0f ? v : 0.0f;
    const float top = static_cast<float>(levels - 1);
    return static_cast<int>(low < top ? low : top);
}

// The header, each "%d" replaced by its value's digits. It goes through the stream's buffer a
// character at a time, so no text is built on the heap.
static bool
write_header(std::FILE *out, int columns, int rows)
{
    const int values[3] = {rows, columns, columns};
    for (const header_line &line : header_lines) {
        int used = 0;
        for (const char *p = line.text; *p != '\0'; ++p) {
            if (used < line.values && p[0] == '%' && p[1] == 'd') {
                char digits[16];
                const std::to_chars_result end =
                    std::to_chars(digits, digits + sizeof digits, values[used++]);
                std::fwrite(digits, 1, static_cast<std::size_t>(end.ptr - digits), out);
                ++p;
            } else {
                std::putc(*p, out);
            }
        }
        std::putc('\n', out);
    }
    return !std::ferror(out);
}

static bool
write_trailer(std::FILE *out)
{
    for (const char *line : trailer_lines) {
        std::fputs(line, out);
        std::putc('\n', out);
    }
    return !std::ferror(out);
}

// Where the sample of row r starts in its scanline: two digits a sample, and a line feed after
// every 36 samples.
static constexpr std::size_t
sample_offset(int r)
{
    return 2 * static_cast<std::size_t>(r) + r / samples_per_line;
}

// Rows r0 .. r1 - 1 of scanlines c0 .. c0 + count - 1 (columns of image), each scanline len bytes
// long in buf, one sample at a time: the edges the tiles leave, and all of it without SSE2.
static void
put_samples(int c0, int count, int r0, int r1, std::size_t len, char *buf)
{
    for (int r = r0; r < r1; ++r)
        for (int k = 0; k < count; ++k)
            std::memcpy(buf + k * len + sample_offset(r),
                        level_hex[sample_level(image[r][c0 + k])].digit, 2);
}

// The breaks after every 36 samples and the one that ends each scanline.
static void
put_line_feeds(int count, int rows, std::size_t len, char *buf)
{
    for (int k = 0; k < count; ++k) {
        char *line = buf + k * len;
        for (int r = samples_per_line; r <= rows; r += samples_per_line)
            line[sample_offset(r) - 1] = '\n';
        line[len - 1] = '\n';
    }
}

#if defined(__SSE2__)

// Levels of image[r][c0 .. c0 + 15] as bytes. maxps yields its second operand when either is
// NaN, so NaN becomes 0 as in sample_level, and the conversion only ever sees 0 to 63.
static __m128i
row_levels(int r, int c0)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 top = _mm_set1_ps(static_cast<float>(levels - 1));
    __m128i n[4];
    for (int i = 0; i < 4; ++i) {
        const __m128 v = _mm_loadu_ps(&image[r][c0 + 4 * i]);
        n[i] = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), top));
    }
    return _mm_packus_epi16(_mm_packs_epi32(n[0], n[1]), _mm_packs_epi32(n[2], n[3]));
}

// The lower-case hex digit of each byte 0..15, without a table lookup.
static __m128i
hex_digits(__m128i d)
{
    const __m128i letter = _mm_cmpgt_epi8(d, _mm_set1_epi8(9));
    const __m128i skip = _mm_and_si128(letter, _mm_set1_epi8('a' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(d, _mm_set1_epi8('0')), skip);
}

// Samples of two scanlines from the levels of their 8 rows (bytes 0..7, then 8..15): v = 255 - 4n
// has the high digit 15 - n / 4 and the low digit 15 - 4 (n % 4). Levels are below 64, so the
// 16-bit shifts move no bit between bytes that the masks keep. From t[j] of tile_levels, with
// H and L the two digits:
//
//   first  = H(0.2j) L(0.2j) H(1.2j) L(1.2j) ... H(7.2j) L(7.2j)    scanline 2j, rows 0..7
//   second = the same of column 2j + 1                              scanline 2j + 1
static void
hex_samples(__m128i n, __m128i *first, __m128i *second)
{
    const __m128i fifteen = _mm_set1_epi8(15);
    const __m128i high = _mm_xor_si128(_mm_and_si128(_mm_srli_epi16(n, 2), fifteen), fifteen);
    const __m128i quarter = _mm_and_si128(n, _mm_set1_epi8(3));
    const __m128i low = _mm_xor_si128(_mm_slli_epi16(quarter, 2), fifteen);
    *first = _mm_unpacklo_epi8(hex_digits(high), hex_digits(low));
    *second = _mm_unpackhi_epi8(hex_digits(high), hex_digits(low));
}

// Levels of rows r .. r + n - 1 (n is 4 or 8, the rest read as 0), columns c0 .. c0 + 15,
// transposed: t[j] holds the 8 rows of column 2j, then those of column 2j + 1. Byte by byte,
// "4.9" being row r + 4, column c0 + 9, each register from byte 0, "|" between the units that
// the next stage moves whole:
//
//   loaded  b[i] = i.0 i.1 i.2 ... i.15                     row i, columns 0..15
//   epi8    a[0] = 0.0 1.0 | 0.1 1.1 | ... | 0.7 1.7        rows 0, 1 of columns 0..7
//           a[1] = 0.8 1.8 | ... | 0.15 1.15                rows 0, 1 of columns 8..15
//           a[2p + h]: rows 2p, 2p + 1 of columns 8h .. 8h + 7
//   epi16   b[0] = 0.0 1.0 2.0 3.0 | 0.1 .. 3.1 | .. 3.3    rows 0..3 of columns 0..3
//           b[4h + 2q + k]: rows 4q .. 4q + 3 of columns 8h + 4k .. 8h + 4k + 3
//   epi32   t[0] = 0.0 1.0 2.0 ... 7.0 | 0.1 1.1 ... 7.1    rows 0..7 of columns 0, then 1
//           t[j]: rows 0..7 of column 2j, then of column 2j + 1
template <int n>
static void
tile_levels(int r, int c0, __m128i t[8])
{
    __m128i a[8], b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = i < n ? row_levels(r + i, c0) : _mm_setzero_si128();
    for (int i = 0; i < 8; i += 2) { // row pairs, columns 0..7 then 8..15
        a[i] = _mm_unpacklo_epi8(b[i], b[i + 1]);
        a[i + 1] = _mm_unpackhi_epi8(b[i], b[i + 1]);
    }
    for (int h = 0; h < 2; ++h) // rows 0..3 then 4..7 of columns 8h + 0..3 and 8h + 4..7
        for (int q = 0; q < 2; ++q) {
            b[4 * h + 2 * q] = _mm_unpacklo_epi16(a[4 * q + h], a[4 * q + 2 + h]);
            b[4 * h + 2 * q + 1] = _mm_unpackhi_epi16(a[4 * q + h], a[4 * q + 2 + h]);
        }
    for (int q = 0; q < 4; ++q) { // columns 4q .. 4q + 3
        const __m128i top = b[4 * (q / 2) + q % 2], bottom = b[4 * (q / 2) + 2 + q % 2];
        t[2 * q] = _mm_unpacklo_epi32(top, bottom);
        t[2 * q + 1] = _mm_unpackhi_epi32(top, bottom);
    }
}

// Samples of rows r .. r + n - 1 (n is 4 or 8) of scanlines c0 .. c0 + 15, stored where row r
// goes in the first of them, at; the scanlines are len bytes apart. A group of 8 may straddle a
// line feed after its fourth sample (36 is a multiple of 4, not of 8): then its last four
// samples go one byte further on, past the feed. Scanline 2j + k is hex_samples' first (k = 0)
// or second (k = 1) of t[j]: its 16 digits are stored whole, or as 8 digits, the line feed's
// byte skipped, and 8 more.
template <int n>
static void
put_tile(int r, int c0, std::size_t len, bool straddles, char *at)
{
    __m128i t[8];
    tile_levels<n>(r, c0, t);
    for (int j = 0; j < 8; ++j) {
        __m128i pairs[2];
        hex_samples(t[j], &pairs[0], &pairs[1]);
        for (int k = 0; k < 2; ++k) {
            char *to = at + (2 * j + k) * len;
            if (n == 8 && !straddles) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to), pairs[k]);
                continue;
            }
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to), pairs[k]);
            if (n == 8)
                _mm_storel_epi64(reinterpret_cast<__m128i *>(to + 8 + 1),
                                 _mm_unpackhi_epi64(pairs[k], pairs[k]));
        }
    }
}

// Scanlines c0 .. c0 + count - 1 but for their line feeds, count a multiple of 16. Each group of
// rows is taken across all of them, so image is read in long runs of each row: a short run from
// every row in turn would touch a new page at every row.
static void
put_tile_scanlines(int c0, int count, int rows, std::size_t len, char *buf)
{
    static_assert(samples_per_line % 4 == 0, "only a group's middle may meet a line feed");
    int r = 0;
    for (; r + 8 <= rows; r += 8) {
        const bool straddles = (r + 4) % samples_per_line == 0;
        for (int k = 0; k < count; k += tile_scanlines)
            put_tile<8>(r, c0 + k, len, straddles, buf + k * len + sample_offset(r));
    }
    if (r + 4 <= rows) {
        for (int k = 0; k < count; k += tile_scanlines)
            put_tile<4>(r, c0 + k, len, false, buf + k * len + sample_offset(r));
        r += 4;
    }
    put_samples(c0, count, r, rows, len, buf);
}

#endif

// Scanlines c0 .. c0 + count - 1 one after the other in buf.
static void
fill_scanlines(int c0, int count, int rows, std::size_t len, char *buf)
{
    int k = 0;
#if defined(__SSE2__)
    k = count - count % tile_scanlines;
    put_tile_scanlines(c0, k, rows, len, buf);
#endif
    put_samples(c0 + k, count - k, 0, rows, len, buf + k * len);
    put_line_feeds(count, rows, len, buf);
}

// Room for one write of the longest scanlines, static as image is, so that a Print needs no
// memory that it might not get.
static char scanline_buffer[write_scanlines * (sample_offset(max_extent) + 1)];

static bool
write_data(std::FILE *out, int columns, int rows)
{
    const std::size_t len = sample_offset(rows) + 1;
    for (int c0 = 0; c0 < columns; c0 += write_scanlines) {
        const int count = std::min(write_scanlines, columns - c0);
        const std::size_t size = static_cast<std::size_t>(count) * len;
        fill_scanlines(c0, count, rows, len, scanline_buffer);
        if (std::fwrite(scanline_buffer, 1, size, out) != size)
            return false;
    }
    return true;
}

bool
write_hardcopy(std::FILE *out)
{
    // A caller that set the extents by hand still cannot make the writer read past the buffer.
    const int columns = hold_extent(xsize);
    const int rows = hold_extent(ysize);
    return write_header(out, columns, rows) && write_data(out, columns, rows) &&
           write_trailer(out) && !std::ferror(out);
}
