// Tests of hardcopy/: the EPS text byte for byte (a reviewed golden file), the sample mapping and
// line layout, the file's fate on open, write and close failures, and Ghostscript reading and
// rendering what the writer makes. Permission rows run as "nobody" when the tests run as root.
#include "hardcopy/hardcopy.h"
#include "render/plot_state.h"
#include "tests/support/child.h"
#include "tests/support/scratch.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

constexpr int header_line_count = 42;
constexpr const char *trailer = "showpage\n\n% stop using temporary dictionary\nend\n\n"
                                "% restore original state\norigstate restore\n\n%%Trailer\n";

// ---- Fixtures ----

static void
fill_image(int columns, int rows, const std::function<float(int r, int c)> &level)
{
    xsize = columns;
    ysize = rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            image[r][c] = level(r, c);
}

static float
pattern_level(int r, int c)
{
    return static_cast<float>((3 * r + 7 * c) % 60) + 0.75f;
}

// An "F" as the window shows it: rows of image across (40 wide), columns down (26 tall), on a
// ramp that darkens on paper from left to right, with a dark dot at the top-left corner.
static void
paint_letter()
{
    fill_image(26, 40, [](int r, int c) {
        const bool stem = r >= 4 && r < 10 && c >= 3 && c < 23;
        const bool top = c >= 3 && c < 8 && r >= 4 && r < 29;
        const bool middle = c >= 11 && c < 15 && r >= 4 && r < 21;
        if (r == 0 && c == 0)
            return 40.0f;
        return stem || top || middle ? 59.0f : 1.0f + 0.37f * static_cast<float>(r);
    });
}

// ---- Helpers ----

static std::string
written_text()
{
    char *bytes = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&bytes, &size);
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(write_hardcopy(out));
    std::fclose(out);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
}

static std::vector<std::string>
split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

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

static std::string
standard_output_of(const std::function<void()> &action)
{
    std::fflush(stdout);
    std::FILE *capture = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(capture), 1);
    action();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::rewind(capture);
    std::string text;
    for (int ch; (ch = std::fgetc(capture)) != EOF;)
        text += static_cast<char>(ch);
    std::fclose(capture);
    return text;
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

// ---- The file: created, replaced, written in place or left alone, and the one report ----

constexpr const char *success_report = "Your plot was written to file ljet.ps\nThank you.\n";
constexpr const char *open_error = "ERROR: Could not open ljet.ps for writing.\n";
constexpr const char *write_error = "ERROR: Could not write ljet.ps.\n";
constexpr const char *older_text = "an older file, longer than nothing\n";
constexpr uid_t nobody = 65534; // and its group, nogroup

enum class holds { nothing, the_hardcopy, old_contents, directory, not_read };

// What the directory holds after a press.
struct file_state {
    holds after;      // what ljet.ps holds, read through any link
    const char *link; // what ljet.ps still links to, or nullptr when it must be no link
    const char *also; // another name that holds the same: the link's target, a second hard link
    int entries;      // names under the directory, links and subdirectories too: a stray shows
};

struct file_case {
    const char *name;
    void (*prepare)(); // in the fresh current directory
    int columns, rows; // image size, filled with pattern_level
    const char *report;
    file_state state;
};

// Equal bytes, or where they part: a truncated megabyte is no message to read.
static ::testing::AssertionResult
same_bytes(const std::string &got, const std::string &wanted)
{
    if (got == wanted)
        return ::testing::AssertionSuccess();
    const auto parted = std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end());
    return ::testing::AssertionFailure() << got.size() << " bytes, not " << wanted.size()
                                         << "; they part at byte " << parted.first - got.begin();
}

static void
expect_holds(const fs::path &file, holds after, const std::string &hardcopy, const char *row)
{
    switch (after) {
    case holds::nothing: {
        std::error_code ignored; // a link loop is not there either
        EXPECT_FALSE(fs::exists(file, ignored)) << row << ": " << file;
        break;
    }
    case holds::the_hardcopy:
        EXPECT_TRUE(same_bytes(read_file(file), hardcopy)) << row << ": " << file;
        break;
    case holds::old_contents:
        EXPECT_TRUE(same_bytes(read_file(file), older_text)) << row << ": " << file;
        break;
    case holds::directory:
        EXPECT_TRUE(fs::is_directory(file)) << row << ": " << file;
        break;
    case holds::not_read:
        break;
    }
}

static void
expect_file_state(const file_state &state, const std::string &hardcopy, const char *row)
{
    const fs::path file = "ljet.ps";
    if (state.link == nullptr) {
        EXPECT_FALSE(fs::is_symlink(file)) << row << ": ljet.ps became a link";
        if (state.after == holds::nothing) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << row;
        }
    } else if (!fs::is_symlink(file)) {
        ADD_FAILURE() << row << ": ljet.ps is no longer a link";
    } else {
        EXPECT_EQ(fs::read_symlink(file), state.link) << row;
    }
    expect_holds(file, state.after, hardcopy, row);
    if (state.also != nullptr)
        expect_holds(state.also, state.after, hardcopy, row);
    const auto count =
        std::distance(fs::recursive_directory_iterator("."), fs::recursive_directory_iterator());
    EXPECT_EQ(count, state.entries) << row << ": stray files";
}

static void
run_file_case(const file_case &row, bool unprivileged)
{
    scratch_cwd dir;
    chmod(".", 0755);
    row.prepare();
    fill_image(row.columns, row.rows, pattern_level);
    const std::string hardcopy = written_text();
    const bool as_nobody = unprivileged && geteuid() == 0;
    const std::string report = standard_output_of([&] {
        if (as_nobody) {
            EXPECT_EQ(seteuid(nobody), 0);
        }
        write_hardcopy_file("ljet.ps");
        if (as_nobody) {
            EXPECT_EQ(seteuid(0), 0);
        }
    });
    EXPECT_EQ(report, row.report) << row.name;
    expect_file_state(row.state, hardcopy, row.name);
}

static void
no_file()
{
}

static void
longer_file()
{
    write_file("ljet.ps", std::string(100000, 'x'));
}

static void
directory_named_ljet()
{
    mkdir("ljet.ps", 0755);
}

static void
link_to_dev_full()
{
    symlink("/dev/full", "ljet.ps");
}

static void
link_beside()
{
    write_file("target.ps", older_text);
    symlink("target.ps", "ljet.ps");
}

static void
link_into_subdirectory()
{
    mkdir("sub", 0755);
    write_file("sub/target.ps", older_text);
    symlink("sub/target.ps", "ljet.ps");
}

// ljet.ps -> sub/hop -> target.ps, which the kernel reads as sub/target.ps.
static void
chain_of_links()
{
    mkdir("sub", 0755);
    write_file("sub/target.ps", older_text);
    symlink("target.ps", "sub/hop");
    symlink("sub/hop", "ljet.ps");
}

static void
dangling_link()
{
    symlink("target.ps", "ljet.ps");
}

static void
dangling_link_into_nowhere()
{
    symlink("nowhere/target.ps", "ljet.ps");
}

static void
link_loop()
{
    symlink("ljet.ps", "ljet.ps");
}

// Longer than the hardcopy, so that a write in place that does not empty the file first shows.
static void
second_hard_link()
{
    longer_file();
    link("ljet.ps", "other.ps");
}

TEST(Hardcopy, FileFate)
{
    // clang-format off
    const file_case rows[] = {
        {"a new file", no_file, 3, 40, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}},
        {"an existing longer file is replaced, not appended to", longer_file, 3, 40, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}},
        {"a directory named ljet.ps cannot be opened", directory_named_ljet, 3, 40, open_error, {holds::directory, nullptr, nullptr, 1}},
        {"a full disk, every byte still in the stream buffer at the close", link_to_dev_full, 2, 3, write_error, {holds::not_read, "/dev/full", nullptr, 1}},
        {"a full disk, failing in the data section", link_to_dev_full, 300, 300, write_error, {holds::not_read, "/dev/full", nullptr, 1}},
        {"a link writes its target and stays a link", link_beside, 3, 40, success_report, {holds::the_hardcopy, "target.ps", "target.ps", 2}},
        {"a link into a subdirectory: the new file goes beside the target", link_into_subdirectory, 3, 40, success_report, {holds::the_hardcopy, "sub/target.ps", "sub/target.ps", 3}},
        {"a chain of links, the second read from its own directory", chain_of_links, 3, 40, success_report, {holds::the_hardcopy, "sub/hop", "sub/target.ps", 4}},
        {"a dangling link gets its target made", dangling_link, 3, 40, success_report, {holds::the_hardcopy, "target.ps", "target.ps", 2}},
        {"a dangling link into a missing directory cannot be opened", dangling_link_into_nowhere, 3, 40, open_error, {holds::nothing, "nowhere/target.ps", nullptr, 1}},
        {"a link to itself cannot be opened", link_loop, 3, 40, open_error, {holds::nothing, "ljet.ps", nullptr, 1}},
        {"a file with a second hard link is written in place, under both names", second_hard_link, 3, 40, success_report, {holds::the_hardcopy, nullptr, "other.ps", 2}},
    };
    // clang-format on
    for (const file_case &row : rows)
        run_file_case(row, false);
}

static void
directory_read_only()
{
    chmod(".", 0555);
}

static void
file_read_only()
{
    write_file("ljet.ps", older_text);
    chmod("ljet.ps", 0444);
}

static void
file_read_only_in_writable_directory()
{
    file_read_only();
    chmod(".", 0777);
}

static void
link_to_read_only_file_in_writable_directory()
{
    link_beside();
    chmod("target.ps", 0444);
    chmod(".", 0777);
}

static void
writable_file_in_read_only_directory()
{
    longer_file();
    chmod("ljet.ps", 0666);
    chmod(".", 0555);
}

static void
link_into_read_only_directory()
{
    mkdir("sub", 0555);
    symlink("sub/target.ps", "ljet.ps");
}

// Permission bits do not stop root, so as root these rows write as "nobody".
TEST(Hardcopy, FilePermissions)
{
    if (geteuid() == 0) {
        if (seteuid(nobody) != 0)
            GTEST_SKIP() << "running as root and cannot switch to an ordinary user with seteuid, "
                            "so permission bits cannot stop the writer";
        ASSERT_EQ(seteuid(0), 0);
    }
    // clang-format off
    const file_case rows[] = {
        {"no ljet.ps in a directory without write permission", directory_read_only, 3, 40, open_error, {holds::nothing, nullptr, nullptr, 0}},
        {"an existing ljet.ps that may not be written", file_read_only, 3, 40, open_error, {holds::old_contents, nullptr, nullptr, 1}},
        {"a read-only ljet.ps is not replaced in a directory that may be written", file_read_only_in_writable_directory, 3, 40, open_error, {holds::old_contents, nullptr, nullptr, 1}},
        {"a link to a read-only file in a directory that may be written", link_to_read_only_file_in_writable_directory, 3, 40, open_error, {holds::old_contents, "target.ps", "target.ps", 2}},
        {"a writable ljet.ps in a directory without write permission is emptied and written", writable_file_in_read_only_directory, 3, 40, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}},
        {"a dangling link into a directory without write permission", link_into_read_only_directory, 3, 40, open_error, {holds::nothing, "sub/target.ps", nullptr, 2}},
    };
    // clang-format on
    for (const file_case &row : rows)
        run_file_case(row, true);
}

// ---- The new file's mode and owner ----

TEST(Hardcopy, ModeAndOwner)
{
    const uid_t root = 0;
    constexpr int none = -1;
    const struct {
        const char *name;
        int mode;          // of the ljet.ps there before, or none
        uid_t owner;       // of that file, and its group
        mode_t mask;       // the umask at the press
        bool as_nobody;    // the press runs as nobody, otherwise as root
        mode_t mode_after; // of ljet.ps
        uid_t owner_after; // of ljet.ps, and its group
    } rows[] = {
        // clang-format off
        {"a new file takes 0666 under umask 022", none, root, 022, false, 0644, root},
        {"a new file takes 0666 under umask 077", none, root, 077, false, 0600, root},
        {"a new file takes 0666 under umask 0", none, root, 0, false, 0666, root},
        {"an existing file keeps 0640, not what the umask gives", 0640, root, 022, false, 0640, root},
        {"an existing file keeps 0604, not the new file's own 0600", 0604, root, 022, false, 0604, root},
        {"an existing file keeps its execute bits", 0751, root, 077, false, 0751, root},
        {"an existing file drops its set-ID bits", 06755, root, 022, false, 0755, root},
        {"an ordinary user's file stays theirs when root presses Print", 0640, nobody, 022, false, 0640, nobody},
        {"root's writable file stays root's when an ordinary user presses Print", 0666, root, 022, true, 0666, root},
        {"an ordinary user's own file stays theirs", 0664, nobody, 022, true, 0664, nobody},
        // clang-format on
    };
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files away and to switch to nobody";
    for (const auto &row : rows) {
        scratch_cwd dir;
        chmod(".", 0777); // nobody may make the new file beside it
        if (row.mode != none) {
            write_file("ljet.ps", older_text);
            ASSERT_EQ(chown("ljet.ps", row.owner, row.owner), 0) << row.name;
            ASSERT_EQ(chmod("ljet.ps", static_cast<mode_t>(row.mode)), 0) << row.name;
        }
        fill_image(3, 40, pattern_level);
        const mode_t saved_mask = umask(row.mask);
        const std::string report = standard_output_of([&] {
            if (row.as_nobody) {
                EXPECT_EQ(setegid(nobody), 0);
                EXPECT_EQ(seteuid(nobody), 0);
            }
            write_hardcopy_file("ljet.ps");
            if (row.as_nobody) {
                EXPECT_EQ(seteuid(0), 0);
                EXPECT_EQ(setegid(0), 0);
            }
        });
        umask(saved_mask);
        EXPECT_EQ(report, success_report) << row.name;
        struct stat st = {};
        ASSERT_EQ(stat("ljet.ps", &st), 0) << row.name;
        EXPECT_EQ(st.st_mode & 07777, row.mode_after) << row.name;
        EXPECT_EQ(st.st_uid, row.owner_after) << row.name;
        EXPECT_EQ(st.st_gid, row.owner_after) << row.name;
        expect_file_state({holds::the_hardcopy, nullptr, nullptr, 1}, written_text(), row.name);
    }
}

// ---- Failures in a child process: a size limit for a full disk, FIFOs that could freeze ----

static void
old_file()
{
    write_file("ljet.ps", older_text);
}

// A full disk as the writer sees it: with SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with
// EFBIG, as one past the last free block fails with ENOSPC.
TEST(Hardcopy, FailedWriteKeepsTheOldFile)
{
    const struct {
        const char *name;
        void (*prepare)();
        std::size_t short_by; // the size limit falls this many bytes short of the hardcopy
        file_state state;
    } rows[] = {
        // clang-format off
        {"failing in the data section keeps the old file byte for byte", old_file, 150000, {holds::old_contents, nullptr, nullptr, 1}},
        {"failing in the last buffer, at the close, keeps the old file", old_file, 1, {holds::old_contents, nullptr, nullptr, 1}},
        {"a limit inside the header keeps the old file", old_file, 183000, {holds::old_contents, nullptr, nullptr, 1}},
        {"with no ljet.ps before, none is left", no_file, 150000, {holds::nothing, nullptr, nullptr, 0}},
        {"a link's target keeps its old bytes and the link stays", link_beside, 1, {holds::old_contents, "target.ps", "target.ps", 2}},
        {"a chain of links: the last target keeps its old bytes", chain_of_links, 1, {holds::old_contents, "sub/hop", "sub/target.ps", 4}},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        row.prepare();
        fill_image(300, 300, pattern_level);
        const std::string hardcopy = written_text();
        ASSERT_GT(hardcopy.size(), row.short_by) << row.name;
        const rlim_t limit = hardcopy.size() - row.short_by;
        const child_result child = run_child([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit size = {limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &size) == 0)
                write_hardcopy_file("ljet.ps");
        });
        EXPECT_EQ(child.status, 0) << row.name;
        EXPECT_EQ(child.out, write_error) << row.name;
        expect_file_state(row.state, hardcopy, row.name);
    }
}

// An absolute link's target is written, and kept when a later press fails.
TEST(Hardcopy, AbsoluteLink)
{
    scratch_cwd dir;
    mkdir("sub", 0755);
    write_file("sub/target.ps", older_text);
    const fs::path target = fs::path(dir.path) / "sub/target.ps";
    ASSERT_EQ(symlink(target.c_str(), "ljet.ps"), 0);
    paint_letter();
    const std::string letter = written_text();
    EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), success_report);
    expect_file_state({holds::the_hardcopy, target.c_str(), "sub/target.ps", 3}, letter,
                      "an absolute link");
    fill_image(300, 300, pattern_level);
    const child_result child = run_child([] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &size) == 0)
            write_hardcopy_file("ljet.ps");
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, write_error);
    expect_file_state({holds::the_hardcopy, target.c_str(), "sub/target.ps", 3}, letter,
                      "an absolute link, after a failed write");
}

enum class fifo_reader { none, reads_all, leaves_early };

// In the child: a reader (or none) on the FIFO ljet.ps while Print writes into it. What the
// reader got goes to the file "received". The test's own write end keeps a read from seeing
// the end of the file before the writer has opened the FIFO.
static void
print_into_fifo(fifo_reader reader)
{
    if (reader == fifo_reader::none) {
        write_hardcopy_file("ljet.ps");
        return;
    }
    const int in = open("ljet.ps", O_RDONLY | O_NONBLOCK);
    const int hold = open("ljet.ps", O_WRONLY);
    if (in < 0 || hold < 0 || fcntl(in, F_SETFL, 0) != 0)
        return;
    std::string received;
    std::thread reading([&] {
        char buf[4096];
        for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
            received.append(buf, static_cast<std::size_t>(n));
            if (reader == fifo_reader::leaves_early)
                break;
        }
        close(in);
    });
    write_hardcopy_file("ljet.ps");
    close(hold);
    reading.join();
    write_file("received", received);
}

TEST(Hardcopy, Fifo)
{
    const struct {
        const char *name;
        fifo_reader reader;
        const char *report;
        bool receives_the_hardcopy;
    } rows[] = {
        // clang-format off
        {"with no reader, the open error at once", fifo_reader::none, open_error, false},
        {"a reader receives the whole file, more than the FIFO holds", fifo_reader::reads_all, success_report, true},
        {"a reader that leaves early gives the write error, and the program lives on", fifo_reader::leaves_early, write_error, false},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        ASSERT_EQ(mkfifo("ljet.ps", 0644), 0) << row.name;
        // Over a megabyte, more than a FIFO buffers, so the writer must wait for its reader.
        fill_image(1000, 600, pattern_level);
        const std::string hardcopy = written_text();
        const child_result child = run_child([&] { print_into_fifo(row.reader); });
        EXPECT_EQ(child.status, 0) << row.name << " (" << 128 + SIGALRM << " is the deadline's)";
        EXPECT_EQ(child.out, row.report) << row.name;
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status("ljet.ps"))) << row.name;
        if (row.receives_the_hardcopy) {
            EXPECT_TRUE(same_bytes(read_file("received"), hardcopy)) << row.name << ": received";
        }
    }
}

TEST(Hardcopy, TwoPressesWriteIdenticalFiles)
{
    scratch_cwd dir;
    paint_letter();
    EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), success_report);
    const std::string first = read_file("ljet.ps");
    EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), success_report);
    EXPECT_EQ(read_file("ljet.ps"), first);
    EXPECT_EQ(first, written_text());
}
