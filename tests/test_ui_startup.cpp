// Tests of the X application's start-up: the window's parts and the grey ramp in the colormap.
// The real vistrel runs on a private Xvfb, driven with XTest presses and checked with XGetImage
// against a rendering made in this process; the shared session is tests/support/viewer_session.h.
#include "render/plot_state.h"
#include "tests/support/x_environment.h"

#include <map>
#include <unistd.h>

namespace
{

// ---- Start-up: window, buttons, canvas, the picture through the ramp.

TEST(StartUp, WindowButtonsAndCanvasInPlace)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    const main_window &w = v.win;
    EXPECT_EQ(w.shell.width, 350);
    EXPECT_EQ(w.shell.height, 250);
    EXPECT_EQ(w.bar.rel_x, 0);
    EXPECT_EQ(w.bar.rel_y, 0);
    EXPECT_EQ(w.bar.width, 350);
    ASSERT_EQ(w.buttons.size(), 4u);
    const int xs[] = {10, 70, 120, 170};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(w.buttons[i].rel_x, xs[i]) << "button " << i;
        EXPECT_EQ(w.buttons[i].rel_y, 10) << "button " << i;
    }
    EXPECT_EQ(w.canvas.rel_x, 0);
    EXPECT_EQ(w.canvas.rel_y, w.bar.height);
    EXPECT_EQ(w.canvas.width, 350);
    EXPECT_EQ(w.canvas.height, 250 - w.bar.height);
}

// The window is on the screen while the first rendering reads the file, however long that
// takes: here 16 GB of NUL bytes (a sparse file, so nothing is written), read twice.
TEST(StartUp, WindowShowsBeforeTheFirstRenderingEnds)
{
    viewer v;
    const std::string huge = v.dir.file("huge.dat");
    write_file(huge, "");
    ASSERT_EQ(truncate(huge.c_str(), 16ll << 30), 0);
    ASSERT_TRUE(start_program(&v.run, true_colour, {"huge.dat"}, v.dir.path));
    ASSERT_TRUE(find_main_window(true_colour.dpy, start_wait, &v.win));
    EXPECT_EQ(count_of(program_output(v.run), "Identified"), 0)
        << "the window came only after the file was read";
}

TEST(StartUp, CanvasShowsEverySecondImagePixelThroughTheRamp)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    EXPECT_EQ(expect_shown(&v, "test.dat"), "");
    std::string out = program_output(v.run);
    EXPECT_EQ(out.rfind(warning_line, 0), 0u) << out;
    EXPECT_EQ(count_of(out, warning_line), 1);
    // Nothing beyond the shown area: the 15 right columns and 3 bottom rows stay level 0.
    const window_box &c = v.win.canvas;
    std::vector<unsigned long> shot = grab(true_colour.dpy, c);
    unsigned long black = true_colour_ramp(true_colour.dpy)[0];
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++)
            if (x >= c.width - 15 || y >= c.height - 3) {
                ASSERT_EQ(shot[static_cast<size_t>(y) * c.width + x], black) << x << "," << y;
            }
}

TEST(StartUp, TrueColorRampIsExactGreys)
{
    Display *dpy = true_colour.dpy;
    std::vector<unsigned long> ramp = true_colour_ramp(dpy);
    unsigned short last = 0;
    for (int n = 0; n < levels; n++) {
        XColor c{};
        c.pixel = ramp[static_cast<size_t>(n)];
        XQueryColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c);
        EXPECT_EQ(c.red, c.green) << "level " << n;
        EXPECT_EQ(c.red, c.blue) << "level " << n;
        if (n > 0) {
            EXPECT_GT(c.red, last) << "level " << n;
        }
        last = c.red;
    }
}

// The 8-bit server grants writable cells: no warning, and 64 cells hold the ramp.
TEST(StartUp, PseudoColorCellsHoldTheRamp)
{
    xvfb_server pseudo;
    stop_at_end guard{&pseudo};
    ASSERT_TRUE(start_xvfb(&pseudo, 8));
    Display *dpy = pseudo.dpy;
    Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
    viewer v;
    ASSERT_EQ(launch(&v, pseudo, {}, {{"test.dat", grid_4x3}}), "");
    EXPECT_EQ(count_of(program_output(v.run), "Warning"), 0);
    // The server's rounding of each ramp grey, learnt on a cell of our own.
    unsigned long own;
    ASSERT_TRUE(XAllocColorCells(dpy, cmap, True, nullptr, 0, &own, 1));
    std::map<unsigned short, int> level_of_red;
    for (int n = 0; n < levels; n++) {
        XColor c{own, ramp_grey(n), ramp_grey(n), ramp_grey(n), DoRed | DoGreen | DoBlue, 0};
        XStoreColor(dpy, cmap, &c);
        XQueryColor(dpy, cmap, &c);
        level_of_red[c.red] = n;
    }
    ASSERT_EQ(level_of_red.size(), static_cast<size_t>(levels));
    std::vector<unsigned long> cell_of_level(levels, ~0ul);
    for (unsigned long p = 0; p < 256; p++) {
        XColor c{};
        c.pixel = p;
        XQueryColor(dpy, cmap, &c);
        auto it = level_of_red.find(c.red);
        if (it != level_of_red.end() && c.green == c.red && c.blue == c.red && p != own &&
            cell_of_level[static_cast<size_t>(it->second)] == ~0ul)
            cell_of_level[static_cast<size_t>(it->second)] = p;
    }
    XFreeColors(dpy, cmap, &own, 1, 0);
    for (int n = 1; n < levels; n++) {
        EXPECT_NE(cell_of_level[static_cast<size_t>(n)], ~0ul) << "no cell holds level " << n;
    }
    // Level 0 is black, which the colormap already had at a lower pixel: the program's own is
    // the background in the canvas's last pixel, once the picture is there (before it, the
    // canvas shows its own background).
    const window_box &c = v.win.canvas;
    std::vector<int> want = expected_levels(v.dir.file("test.dat"), c.width, c.height);
    std::string diff;
    poll_until(step_wait, [&] {
        std::vector<unsigned long> shot = grab(dpy, c);
        if (shot.empty())
            return false;
        cell_of_level[0] = shot.back();
        diff = picture_difference(shot, want, cell_of_level, c.width);
        return diff.empty();
    });
    EXPECT_EQ(diff, "");
    XColor black{};
    black.pixel = cell_of_level[0];
    XQueryColor(dpy, cmap, &black);
    EXPECT_EQ(black.red + black.green + black.blue, 0);
}

// A full colormap refuses new cells: the warning, then each level takes the nearest existing
// colour, the lowest pixel of equal ones (here pixels 2k and 2k + 1 hold the same grey).
TEST(StartUp, FullColormapTakesTheNearestExistingColours)
{
    xvfb_server pseudo;
    stop_at_end guard{&pseudo};
    ASSERT_TRUE(start_xvfb(&pseudo, 8));
    Display *dpy = pseudo.dpy;
    Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
    for (unsigned long p; XAllocColorCells(dpy, cmap, False, nullptr, 0, &p, 1);) {
        unsigned short grey = static_cast<unsigned short>((p / 2) * 515);
        XColor c{p, grey, grey, grey, DoRed | DoGreen | DoBlue, 0};
        XStoreColor(dpy, cmap, &c);
    }
    XSync(dpy, False);
    unsigned long spare;
    ASSERT_FALSE(XAllocColorCells(dpy, cmap, False, nullptr, 0, &spare, 1));
    std::vector<XColor> cells(256);
    for (unsigned long p = 0; p < 256; p++) {
        cells[p].pixel = p;
        XQueryColor(dpy, cmap, &cells[p]);
    }
    std::vector<unsigned long> nearest(levels);
    for (int n = 0; n < levels; n++) {
        double best = 2e10;
        for (const XColor &c : cells) {
            double dr = ramp_grey(n) - c.red, dg = ramp_grey(n) - c.green,
                   db = ramp_grey(n) - c.blue;
            double d = dr * dr + dg * dg + db * db;
            if (d < best) {
                best = d;
                nearest[static_cast<size_t>(n)] = c.pixel;
            }
        }
    }
    viewer v;
    ASSERT_EQ(launch(&v, pseudo, {}, {{"test.dat", grid_4x3}}), "");
    // The toolkit warns on standard error too, about its own colours.
    EXPECT_EQ(count_of(program_output(v.run), warning_line), 1) << program_output(v.run);
    ASSERT_TRUE(find_main_window(dpy, start_wait, &v.win));
    const window_box &c = v.win.canvas;
    std::vector<int> want = expected_levels(v.dir.file("test.dat"), c.width, c.height);
    EXPECT_EQ(wait_picture(dpy, c, want, nearest), "");
}

} // namespace
