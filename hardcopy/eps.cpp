// The EPS writer: the last rendering's image as one 8-bit grey PostScript image in hexadecimal,
// landscape at a fixed size. Start at write_hardcopy_file(), which the Print handler calls; the
// data section is built a block of scanlines at a time, since image is read across its columns.
#include "hardcopy/hardcopy.h"
#include "render/plot_state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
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

// Where the sample of row r starts in its scanline: two digits a sample, and a line feed after
// every 36 samples.
static std::size_t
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

static bool
write_data(std::FILE *out, int columns, int rows)
{
    const std::size_t len = sample_offset(rows) + 1;
    std::vector<char> buf(static_cast<std::size_t>(std::min(write_scanlines, columns)) * len);
    for (int c0 = 0; c0 < columns; c0 += write_scanlines) {
        const int count = std::min(write_scanlines, columns - c0);
        fill_scanlines(c0, count, rows, len, buf.data());
        if (!write_bytes(out, buf.data(), static_cast<std::size_t>(count) * len))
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
    const std::string header = header_text(columns, rows);
    const std::string trailer = trailer_text();
    return write_bytes(out, header.data(), header.size()) && write_data(out, columns, rows) &&
           write_bytes(out, trailer.data(), trailer.size()) && !std::ferror(out);
}

// ---- The file: a new one renamed over a regular target, anything else written in place ----

constexpr int link_hops = 40;       // the kernel's own bound on links in a path; more is a loop
constexpr int new_name_tries = 100; // names taken by strays of earlier runs are skipped

enum class outcome { written, not_opened, not_written };

static std::string
directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name that path stands for once every symbolic link at its end is followed, or "" when the
// links loop. A link's relative text counts from the link's own directory, as the kernel takes
// it. A name that is not there ends the walk: that is where the new file goes, so a link to a
// file not yet made still gets its target made, as mode "w" did.
static std::string
link_target(const char *path)
{
    std::string at = path;
    for (int hop = 0; hop < link_hops; ++hop) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        std::vector<char> text(PATH_MAX);
        const ssize_t length = readlink(at.c_str(), text.data(), text.size());
        if (length <= 0 || static_cast<std::size_t>(length) == text.size())
            return "";
        const std::string to(text.data(), static_cast<std::size_t>(length));
        at = to[0] == '/' ? to : directory_of(at) + "/" + to;
    }
    return "";
}

// Makes a file that is not there yet beside target, with mode under the umask as mode "w" would,
// and names it in *made. Returns its descriptor, or -1.
static int
make_beside(const std::string &target, mode_t mode, std::string *made)
{
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string stem = directory_of(target) + "/." + base + "." + std::to_string(getpid());
    for (int k = 0; k < new_name_tries; ++k) {
        *made = stem + "." + std::to_string(k);
        // O_EXCL follows no link: a name planted in a shared directory is skipped, not written.
        const int fd = open(made->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The new file for an existing target takes its owner, group and permission bits, or is not
// made: only root may give a file away, and a file written in place stays its owner's rather
// than passing to whoever pressed Print. Set-ID bits are not carried: an ordinary user's write
// in place clears them too.
static int
make_replacement(const std::string &target, const struct stat &old, std::string *made)
{
    const int fd = make_beside(target, S_IRUSR | S_IWUSR, made);
    if (fd < 0)
        return -1;
    struct stat now;
    const bool owned =
        fstat(fd, &now) == 0 && ((now.st_uid == old.st_uid && now.st_gid == old.st_gid) ||
                                 fchown(fd, old.st_uid, old.st_gid) == 0);
    if (owned && fchmod(fd, old.st_mode & 0777) == 0)
        return fd;
    close(fd);
    unlink(made->c_str());
    return -1;
}

// Writes the hardcopy to out and closes it: the close sends the last buffer, where a full disk
// often shows first.
static bool
write_and_close(std::FILE *out)
{
    const bool written = write_hardcopy(out);
    return std::fclose(out) == 0 && written;
}

// No fsync: the failures a user can be told of (a full disk, a quota, a size limit) come back
// from the writes and the close, and syncing eight megabytes would stall the event loop to guard
// against a system crash, which the old emptying in place never guarded against either.
static outcome
write_replacing(int fd, const std::string &made, const std::string &target)
{
    std::FILE *out = fdopen(fd, "w");
    if (out == nullptr)
        close(fd);
    if (out != nullptr && write_and_close(out) && rename(made.c_str(), target.c_str()) == 0)
        return outcome::written;
    unlink(made.c_str());
    return outcome::not_written;
}

// The old path: what mode "w" makes of path, for a target no new file can be made beside.
static outcome
write_opened(const char *path)
{
    std::FILE *out = std::fopen(path, "w");
    if (out == nullptr)
        return outcome::not_opened;
    return write_and_close(out) ? outcome::written : outcome::not_written;
}

// An opened target written where it is: a FIFO, a device, or a regular file that cannot be
// replaced (emptied first). A reader that leaves a FIFO early makes the writes fail with EPIPE
// instead of killing the program with SIGPIPE.
static outcome
write_in_place(int fd, bool regular)
{
    std::FILE *out = nullptr;
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1)
        out = fdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        return outcome::not_opened;
    }
    if (regular && ftruncate(fd, 0) != 0) {
        std::fclose(out);
        return outcome::not_written;
    }
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &old);
    const bool written = write_and_close(out);
    sigaction(SIGPIPE, &old, nullptr);
    return written ? outcome::written : outcome::not_written;
}

static outcome
write_target(const char *path)
{
    const std::string target = link_target(path);
    if (target.empty())
        return write_opened(path); // a loop: fopen gives it the open error
    // Opening the target itself asks the same question mode "w" asked, so a file that may not
    // be written still refuses, where a rename in a writable directory would replace it. Without
    // O_NONBLOCK a FIFO with no reader would hold the program here for good; with it, ENXIO.
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    std::string made;
    if (fd < 0 && errno == ENOENT) {
        const int made_fd = make_beside(target, 0666, &made);
        return made_fd >= 0 ? write_replacing(made_fd, made, target) : write_opened(path);
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return outcome::not_opened;
    }
    const bool regular = S_ISREG(st.st_mode);
    // A second hard link would keep the old contents under its name; it is written in place.
    if (!regular || st.st_nlink != 1)
        return write_in_place(fd, regular);
    const int made_fd = make_replacement(target, st, &made);
    if (made_fd < 0)
        return write_in_place(fd, true);
    close(fd);
    return write_replacing(made_fd, made, target);
}

void
write_hardcopy_file(const char *path)
{
    switch (write_target(path)) {
    case outcome::not_opened:
        std::printf("ERROR: Could not open %s for writing.\n", path);
        break;
    case outcome::not_written:
        std::printf("ERROR: Could not write %s.\n", path);
        break;
    case outcome::written:
        std::printf("Your plot was written to file %s\nThank you.\n", path);
        break;
    }
}
