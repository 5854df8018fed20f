// Tests of the X application's command line, and of Quit.
// The real vistrel runs on a private Xvfb, driven with XTest presses and checked with XGetImage
// against a rendering made in this process; the shared session is tests/support/viewer_session.h.
#include "input/data_input.h"
#include "render/plot_state.h"
#include "tests/support/child.h"
#include "tests/support/x_environment.h"
#include "ui/viewer.h"

#include <map>

namespace
{

// ---- The command line.

struct ending_row {
    // One run of the program that must end by itself; name labels every failure message for that
    // row.
    const char *name;
    std::vector<std::string> args;
    std::string output; // everything printed after the colour warning
    bool whole;         // the whole output, or only its start
    // The exit status the run must end with: 1 for each error row, 0 only for -HELP.
    int status;
};

// Each row gets a fresh viewer and directory, so no row sees what an earlier one left behind.
TEST(CommandLine, ErrorsAndHelpEndTheProgram)
{
    // The bell character \a and the doubled quotes are part of the expected text, so they are
    // compared byte for byte.
    const char *no_file = " NO, \aI cannot open any file named 'missing.dat' Please try again.\n"
                          "   (For help, re-invoke with the ''-HELP'' command line option.)\n";
    // clang-format off
    const ending_row rows[] = {
        {"-z_range as the last word", {"-z_range"}, " ERROR: Missing command arguement on Z_RANGE min.\n", true, 1},
        {"bad first value", {"-z_range", "x", "5"}, " ERROR: Bad Z_RANGE min arguement 'x'.\n", true, 1},
        {"bad first value, no second", {"-z_range", "x"}, " ERROR: Bad Z_RANGE min arguement 'x'.\n", true, 1},
        {"one good value", {"test.dat", "-z_range", "2"}, " ERROR: Missing command arguement on Z_RANGE max.\n", true, 1},
        {"bad second value", {"-z_range", "2", "y"}, " ERROR: Bad Z_RANGE max arguement 'y'.\n", true, 1},
        {"an infinite bound", {"-z_range", "-inf", "5"}, " ERROR: Bad Z_RANGE min arguement '-inf'.\n", true, 1},
        {"-HELP", {"test.dat", "-HELP"}, " Usage: vistrel", false, 0},
        {"a file that cannot be opened", {"missing.dat"}, no_file, true, 1},
        {"an empty word names a file", {""}, " NO, \aI cannot open any file named ''", false, 1},
    };
    // clang-format on
    for (const ending_row &row : rows) {
        viewer v;
        // test.dat exists in every row, so the missing-file rows show that the named file is tried
        // instead of the default.
        write_file(v.dir.file("test.dat"), grid_4x3);
        ASSERT_TRUE(start_program(&v.run, true_colour, row.args, v.dir.path));
        ASSERT_TRUE(wait_exit(&v.run, start_wait)) << row.name;
        EXPECT_EQ(v.run.status, row.status) << row.name;
        std::string out = program_output(v.run);
        // On the true-colour server every run first prints the colour warning, so each expected
        // output is prefixed by warning_line.
        std::string want = warning_line + row.output;
        // For -HELP and the empty name only the start is compared; the rest of the text is not
        // pinned down by this test.
        if (row.whole)
            EXPECT_EQ(out, want) << row.name;
        else
            EXPECT_EQ(out.substr(0, want.size()), want) << row.name;
    }
}

// Without memory for the copy of the file's name the program cannot know what to read: it says
// so and ends with status 1, instead of reading test.dat.
TEST(CommandLine, NoMemoryForTheFileNameEndsTheProgram)
{
#ifdef VISTREL_ADDRESS_SANITIZER
    GTEST_SKIP() << "RLIMIT_AS cannot hold under ASan, which reserves terabytes of address space";
#endif
    // 4 << 20 is 4194304 characters, four times the 1 << 20 passed to run_child below.
    const std::string name(4 << 20, 'n'); // longer than the room the child has left
    child_result got = run_child([&] { name_data_file(name.c_str()); }, 1 << 20);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, " ERROR: Out of memory for the name of the data file.\n");
    // The same figure with a short name must succeed silently, so the failure above comes from the
    // name's length and not from the figure alone.
    child_result fits = run_child([&] { name_data_file("a.dat"); }, 1 << 20);
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.out, "");
}

// A run that must keep going; file is the data file whose Read line and picture must appear.
struct running_row {
    const char *name;
    std::vector<std::string> args;
    const char *file; // the one that must be read
    // 1e10f and -1e10f, with min above max, mark rows without -z_range; the swapped row expects 1
    // and 5 from "5 1".
    float clamp_min, clamp_max;
};

TEST(CommandLine, WordsChooseTheFileAndTheClampRange)
{
    // clang-format off
    const running_row rows[] = {
        {"no file named reads test.dat", {}, "test.dat", 1e10f, -1e10f},
        {"the last file name wins", {"a.dat", "b.dat"}, "b.dat", 1e10f, -1e10f},
        {"-XRES skips its value", {"b.dat", "-XRES", "missing.dat"}, "b.dat", 1e10f, -1e10f},
        {"-YRES skips its value", {"b.dat", "-YRES", "missing.dat"}, "b.dat", 1e10f, -1e10f},
        {"-NSMOOTH skips its value", {"b.dat", "-NSMOOTH", "missing.dat"}, "b.dat", 1e10f, -1e10f},
        {"-NSMOOTH as the last word", {"b.dat", "-NSMOOTH"}, "b.dat", 1e10f, -1e10f},
        {"-XRES takes -z_range as its value", {"-XRES", "-z_range", "a.dat", "b.dat"}, "b.dat", 1e10f, -1e10f},
        {"other cases and unknown options are ignored", {"-xres", "b.dat", "-Z_RANGE", "-", "-q"}, "b.dat", 1e10f, -1e10f},
        {"toolkit options are taken out first", {"b.dat", "-bg", "gray"}, "b.dat", 1e10f, -1e10f},
        {"-z_range in the wrong order is swapped", {"-z_range", "5", "1", "a.dat"}, "a.dat", 1, 5},
        {"-z_range values with letters after them", {"a.dat", "-z_range", "2abc", "-1"}, "a.dat", -1, 2},
    };
    // clang-format on
    const std::map<std::string, std::string> files = {
        {"test.dat", grid_4x3}, {"a.dat", grid_3x4}, {"b.dat", grid_5x2}};
    // The three grids differ in size, so the Read line alone tells which file was read.
    const std::map<std::string, std::string> read_line = {{"test.dat", " Read:  4 x 3 points.\n"},
                                                          {"a.dat", " Read:  3 x 4 points.\n"},
                                                          {"b.dat", " Read:  5 x 2 points.\n"}};
    for (const running_row &row : rows) {
        viewer v;
        ASSERT_EQ(launch(&v, true_colour, row.args, files), "") << row.name;
        std::string out = program_output(v.run);
        EXPECT_EQ(count_of(out, read_line.at(row.file)), 1) << row.name << ": " << out;
        // A single Read line in all shows that only one file is read, even when several names are
        // given.
        EXPECT_EQ(count_of(out, " Read:"), 1) << row.name << ": " << out;
        // The in-process renderer reads hard_min_z and hard_max_z, so these are set to the row's
        // bounds before the picture is compared.
        hard_min_z = row.clamp_min;
        hard_max_z = row.clamp_max;
        EXPECT_EQ(expect_shown(&v, row.file), "") << row.name;
        // Restoring 1e10f and -1e10f keeps later rows and tests unclamped.
        hard_min_z = 1e10f;
        hard_max_z = -1e10f;
        // None of these words may end the program, unlike the rows of ErrorsAndHelpEndTheProgram.
        EXPECT_TRUE(still_running(&v.run)) << row.name << ": ended";
    }
}

TEST(Buttons, QuitEndsWithStatusZero)
{
    // Quit is buttons[3]; each mouse button gets its own launch, since the first press ends the
    // program.
    for (unsigned button : {1u, 3u}) {
        viewer v;
        ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
        press_on(true_colour.dpy, v.win.buttons[3], button);
        ASSERT_TRUE(wait_exit(&v.run, step_wait)) << "button " << button;
        EXPECT_EQ(v.run.status, 0) << "button " << button;
    }
}

} // namespace
