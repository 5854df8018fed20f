// Tests of the EPS writer: the text byte for byte (a reviewed golden file), the sample mapping
// and line layout, and Ghostscript reading and rendering what the writer makes. What becomes of
// ljet.ps on disk is tested in test_hardcopy_file.cpp.
#include "hardcopy/hardcopy.h"
#include "render/plot_state.h"
#include "tests/support/hardcopy_fixtures.h"
#include "tests/support/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

constexpr int header_line_count = 42;
constexpr const char *trailer = "showpage\n\n% stop using temporary dictionary\nend\n\n"
                                "% restore original state\norigstate restore\n\n%%Trailer\n";

// ---- Helpers ----

static std::size_t
header_length(const std::string &text)
{
    std::size_t at = 0;
    for (int line = 0; line < header_line_count && at != std::string::npos; ++line)
        at = text.find('\n', at) + 1;
    return at;
}

// The data section, after the 42 header lines and before the fixed trailer.
static std::string
data_section(const std::string &text)
{
    const std::size_t start = header_length(text);
    const std::string tail(trailer);
    if (text.size() < start + tail.size() ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
        ADD_FAILURE() << "the file does not end with the trailer";
        return "";
    }
    return text.substr(start, text.size() - start - tail.size());
}

struct gs_result {
    int status;         // Ghostscript's exit status
    std::string output; // everything it printed; -q leaves nothing on success
};

static gs_result
ghostscript(const fs::path &eps, const fs::path &pgm, int dpi)
{
    const fs::path log = pgm.string() + ".log";
    const std::string command = "gs -q -dBATCH -dNOPAUSE -dSAFER -sPAPERSIZE=letter -dFIXEDMEDIA "
                                "-sDEVICE=pgmraw -r" +
                                std::to_string(dpi) + " -sOutputFile=" + pgm.string() + " " +
                                eps.string() + " >" + log.string() + " 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(log)};
}

static void
expect_ghostscript_reads(const std::string &text, const char *row)
{
    scratch_cwd dir;
    write_file("ljet.ps", text);
    const gs_result gs =
        ghostscript(fs::path(dir.path) / "ljet.ps", fs::path(dir.path) / "page.pgm", 20);
    EXPECT_EQ(gs.status, 0) << row << ": " << gs.output;
    EXPECT_EQ(gs.output, "") << row;
}

struct grey_page {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels; // row after row from the top, 0 black, 255 white
    int at(int x, int y) const
    {
        return pixels.at(static_cast<std::size_t>(y) * width + x);
    }
};

static grey_page
read_pgm(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    grey_page page;
    std::string magic;
    int maxval = 0;
    in >> magic;
    while (in >> std::ws && in.peek() == '#')
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    in >> page.width >> page.height >> maxval;
    in.get();
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(maxval, 255);
    page.pixels.resize(static_cast<std::size_t>(page.width) * page.height);
    in.read(reinterpret_cast<char *>(page.pixels.data()),
            static_cast<std::streamsize>(page.pixels.size()));
    EXPECT_TRUE(in) << "short PGM from Ghostscript";
    return page;
}

// ---- The sample mapping ----

TEST(Hardcopy, SampleMapping)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char *name;
        float level;
        const char *written;
    } rows[] = {
        {"background 0", 0.0f, "ff"},
        {"1.0", 1.0f, "fb"},
        {"1.99 truncates to 1", 1.99f, "fb"},
        {"30.5", 30.5f, "87"},
        {"58.9 truncates to 58", 58.9f, "17"},
        {"59, the darkest the surface gets", 59.0f, "13"},
        {"not a number, as 0", nan, "ff"},
        {"63.9, the last level", 63.9f, "03"},
        {"-0.5 truncates to 0", -0.5f, "ff"},
        {"below 0 saturates at 0", -7.0f, "ff"},
        {"64 saturates at 63", 64.0f, "03"},
        {"huge saturates at 63", 3e38f, "03"},
        {"infinity saturates at 63", inf, "03"},
        {"minus infinity saturates at 0", -inf, "ff"},
    };
    for (const auto &row : rows) {
        fill_image(1, 1, [&](int, int) { return row.level; });
        EXPECT_EQ(data_section(written_text()), std::string(row.written) + "\n") << row.name;
    }
}

// ---- Layout of the data section: an all-background image, so every data line is "f"s ----

TEST(Hardcopy, DataLayout)
{
    const struct {
        const char *name;
        int columns, rows; // xsize, ysize
        int full_lines;    // lines of 72 digits per scanline
        int last_digits;   // digits on each scanline's last line
    } layouts[] = {
        {"one sample", 1, 1, 0, 2},
        {"ysize 35, one short line", 3, 35, 0, 70},
        {"ysize 36, a full line and an empty one", 2, 36, 1, 0},
        {"ysize 37", 2, 37, 1, 2},
        {"ysize 72, a multiple of 36", 3, 72, 2, 0},
        {"ysize 0, one empty line per scanline", 4, 0, 0, 0},
        {"xsize 0, no data", 0, 50, 0, 0},
        {"both 0", 0, 0, 0, 0},
        {"ysize 1999, the largest", 2, 1999, 55, 38},
    };
    for (const auto &row : layouts) {
        fill_image(row.columns, row.rows, [](int, int) { return 0.0f; });
        std::string scanline;
        for (int line = 0; line < row.full_lines; ++line)
            scanline += std::string(72, 'f') + "\n";
        scanline += std::string(row.last_digits, 'f') + "\n";
        std::string expected;
        for (int c = 0; c < row.columns; ++c)
            expected += scanline;
        const std::string text = written_text();
        EXPECT_EQ(data_section(text), expected) << row.name;
        expect_ghostscript_reads(text, row.name);
    }
}

// ---- The four header lines that carry numbers ----

static std::vector<std::string>
golden_letter_lines()
{
    const char *source = std::getenv("VISTREL_SOURCE_DIR");
    EXPECT_NE(source, nullptr) << "run through ctest, which sets VISTREL_SOURCE_DIR";
    return split_lines(read_file(fs::path(source ? source : ".") / "tests/golden/letter_f.eps"));
}

TEST(Hardcopy, HeaderNumbers)
{
    const std::vector<std::string> golden = golden_letter_lines();
    ASSERT_GE(golden.size(), static_cast<std::size_t>(header_line_count));
    const struct {
        const char *name;
        int columns, rows;
        const char *lines[4]; // header lines 19, 22, 36 and 39
    } rows[] = {
        // clang-format off
        {"395 by 670", 395, 670, {"/pix 670 string def", "/grays 670 string def  % space for gray scale line", "670 395 8", "[670 0 0 -395 0 395]"}},
        {"xsize 0 gives a minus sign before 0", 0, 50, {"/pix 50 string def", "/grays 50 string def  % space for gray scale line", "50 0 8", "[50 0 0 -0 0 0]"}},
        {"ysize 0", 7, 0, {"/pix 0 string def", "/grays 0 string def  % space for gray scale line", "0 7 8", "[0 0 0 -7 0 7]"}},
        {"the largest", 1999, 1999, {"/pix 1999 string def", "/grays 1999 string def  % space for gray scale line", "1999 1999 8", "[1999 0 0 -1999 0 1999]"}},
        {"extents beyond the buffer are held to it", 2005, 2001, {"/pix 1999 string def", "/grays 1999 string def  % space for gray scale line", "1999 1999 8", "[1999 0 0 -1999 0 1999]"}},
        {"negative extents are held at 0", -3, -1, {"/pix 0 string def", "/grays 0 string def  % space for gray scale line", "0 0 8", "[0 0 0 -0 0 0]"}},
        // clang-format on
    };
    const int numbered[4] = {19, 22, 36, 39};
    for (const auto &row : rows) {
        xsize = row.columns;
        ysize = row.rows;
        const std::string text = written_text();
        const std::vector<std::string> lines = split_lines(text);
        ASSERT_GE(lines.size(), static_cast<std::size_t>(header_line_count)) << row.name;
        for (int line = 1, k = 0; line <= header_line_count; ++line) {
            const bool carries_numbers = k < 4 && numbered[k] == line;
            const std::string &expected = carries_numbers ? row.lines[k++] : golden[line - 1];
            EXPECT_EQ(lines[line - 1], expected) << row.name << ", header line " << line;
        }
        expect_ghostscript_reads(text, row.name);
    }
}

// ---- Order of samples in the file: scanline c is column c, sample r is row r ----

TEST(Hardcopy, ScanlinesAreColumns)
{
    const struct {
        const char *name;
        int columns, rows;
    } sizes[] = {
        {"a few columns", 5, 40},
        {"columns past the writer's blocks", 300, 37},
    };
    for (const auto &size : sizes) {
        fill_image(size.columns, size.rows, pattern_level);
        std::string digits;
        for (char ch : data_section(written_text()))
            if (ch != '\n')
                digits += ch;
        ASSERT_EQ(digits.size(), 2u * size.columns * size.rows) << size.name;
        int wrong = 0;
        for (int c = 0; c < size.columns; ++c)
            for (int r = 0; r < size.rows; ++r) {
                const std::size_t k = static_cast<std::size_t>(c) * size.rows + r;
                const int value = std::stoi(digits.substr(2 * k, 2), nullptr, 16);
                const int expected = 255 - 4 * static_cast<int>(pattern_level(r, c));
                if (value != expected && ++wrong <= 5)
                    ADD_FAILURE() << size.name << ": row " << r << ", column " << c << " is "
                                  << value << ", not " << expected;
            }
        EXPECT_EQ(wrong, 0) << size.name;
    }
}

// ---- The golden file, and Ghostscript's picture of it ----

// The golden file was rendered with Ghostscript and looked at: an upright "F" on a ramp that
// darkens to the right, a dot at the top-left, the sheet turned a quarter turn clockwise.
TEST(Hardcopy, GoldenLetter)
{
    paint_letter();
    const std::string text = written_text();
    const char *source = std::getenv("VISTREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run through ctest, which sets VISTREL_SOURCE_DIR";
    const fs::path golden = fs::path(source) / "tests/golden/letter_f.eps";
    if (std::getenv("VISTREL_UPDATE_GOLDEN") != nullptr)
        write_file(golden, text);
    EXPECT_EQ(text, read_file(golden)) << "differs from " << golden;
}

// Picture edges in the page's portrait coordinates, points from the lower left.
constexpr double picture_left = 137, picture_right = 487, picture_bottom = 150, picture_top = 691;
constexpr int page_height = 792; // letter, at 72 dpi one pixel a point

TEST(Hardcopy, GhostscriptShowsTheImage)
{
    paint_letter();
    scratch_cwd dir;
    write_file("ljet.ps", written_text());
    const gs_result gs =
        ghostscript(fs::path(dir.path) / "ljet.ps", fs::path(dir.path) / "page.pgm", 72);
    ASSERT_EQ(gs.status, 0) << gs.output;
    EXPECT_EQ(gs.output, "");
    const grey_page page = read_pgm(fs::path(dir.path) / "page.pgm");
    ASSERT_EQ(page.width, 612);
    ASSERT_EQ(page.height, page_height);
    // Row r runs up the portrait page (across the landscape picture), column c from its left
    // edge (the landscape top) to the right; the centre of each sample is well inside its cell.
    const double across = (picture_top - picture_bottom) / ysize;
    const double down = (picture_right - picture_left) / xsize;
    for (int r = 0; r < ysize; ++r)
        for (int c = 0; c < xsize; ++c) {
            const int x = static_cast<int>(picture_left + (c + 0.5) * down);
            const int y = page_height - 1 - static_cast<int>(picture_bottom + (r + 0.5) * across);
            // Ghostscript's grey conversion rounds some bytes down by one; levels are 4 apart.
            EXPECT_NEAR(page.at(x, y), 255 - 4 * static_cast<int>(image[r][c]), 1)
                << "row " << r << ", column " << c;
        }
    const struct {
        const char *name;
        double x, y; // portrait points from the lower left
    } outside[] = {
        {"left of the picture", picture_left - 3, 400},
        {"right of the picture", picture_right + 3, 400},
        {"below the picture", 300, picture_bottom - 3},
        {"above the picture", 300, picture_top + 3},
    };
    for (const auto &spot : outside)
        EXPECT_EQ(page.at(static_cast<int>(spot.x), page_height - 1 - static_cast<int>(spot.y)),
                  255)
            << spot.name;
}
