// Tests of the X application's canvas: resize, ReDraw, expose, and Print of the picture on screen.
// The real vistrel runs on a private Xvfb, driven with XTest presses and checked with XGetImage
// against a rendering made in this process; the shared session is tests/support/viewer_session.h.
#include "tests/support/x_environment.h"

#include <sstream>

namespace
{

// ---- Resize, ReDraw and expose.

struct size_row {
    const char *name;
    int width, height; // of the shell
};

TEST(Canvas, ResizeRendersAgainAtTheCanvasSize)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    const size_row rows[] = {
        {"larger window", 421, 302},
        {"wider than the 1999 cap", 1100, 1000},
        {"canvas narrower than 15 shows nothing", 12, 250},
        {"canvas of no height", 350, v.win.bar.height},
        {"back to the start", 350, 250},
    };
    for (const size_row &row : rows) {
        int before = lines_rendered(v.run);
        resize_window(true_colour.dpy, v.win.shell.id, row.width, row.height);
        ASSERT_TRUE(wait_canvas_width(&v, row.width)) << row.name;
        ASSERT_TRUE(wait_output(&v.run, rendered, before + 1, step_wait)) << row.name;
        EXPECT_EQ(expect_shown(&v, "test.dat"), "") << row.name;
    }
    EXPECT_EQ(count_of(program_output(v.run), " Read:  4 x 3 points.\n"), lines_rendered(v.run));
}

TEST(Canvas, ReDrawReadsTheFileAgain)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    write_file(v.dir.file("test.dat"), grid_5x2);
    press_on(true_colour.dpy, v.win.buttons[1], 2); // a double click renders twice
    press_on(true_colour.dpy, v.win.buttons[1], 2);
    ASSERT_TRUE(wait_output(&v.run, " Read:  5 x 2 points.\n", 2, step_wait));
    EXPECT_EQ(expect_shown(&v, "test.dat"), "");
    EXPECT_EQ(lines_rendered(v.run), 3);
}

TEST(Canvas, ExposeRepaintsFromThePixmap)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    ASSERT_EQ(expect_shown(&v, "test.dat"), "");
    std::vector<unsigned long> before = grab(true_colour.dpy, v.win.canvas);
    write_file(v.dir.file("test.dat"), grid_5x2); // an expose that read the file would show it
    Display *dpy = true_colour.dpy;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    // The big cover goes first while the small one on it stays: the canvas gets a ring, one
    // series of several Expose events, and every rectangle of it must be copied.
    const window_box &c = v.win.canvas;
    const int covers[2][4] = {{20, 10, 200, 100}, {80, 40, 40, 30}};
    Window cover[2];
    for (int i = 0; i < 2; i++) {
        cover[i] = XCreateWindow(dpy, DefaultRootWindow(dpy), c.x + covers[i][0],
                                 c.y + covers[i][1], static_cast<unsigned>(covers[i][2]),
                                 static_cast<unsigned>(covers[i][3]), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy, cover[i]);
    }
    XSync(dpy, False);
    for (Window w : cover) {
        XDestroyWindow(dpy, w);
        XSync(dpy, False);
    }
    // Until the program has copied every rectangle, the canvas's own background shows there.
    std::vector<unsigned long> after;
    EXPECT_TRUE(poll_until(step_wait, [&] { return (after = grab(dpy, c)) == before; }))
        << "the covered part was not repainted";
    EXPECT_EQ(lines_rendered(v.run), 1);
}

// The samples of ljet.ps as levels: level[r][c] of the image, from the data section.
std::vector<std::vector<int>>
eps_levels(const std::string &eps, int *rows, int *columns)
{
    std::istringstream in(eps);
    std::string line;
    std::vector<std::vector<int>> out;
    for (int n = 1; n <= 42 && std::getline(in, line); n++)
        if (n == 36)
            std::sscanf(line.c_str(), "%d %d", rows, columns);
    std::string hex;
    while (std::getline(in, line) && line != "showpage")
        hex += line;
    if (*rows <= 0 || *columns <= 0 || hex.size() != size_t(2) * *rows * *columns)
        return out;
    out.assign(static_cast<size_t>(*rows), std::vector<int>(static_cast<size_t>(*columns)));
    for (int c = 0; c < *columns; c++)
        for (int r = 0; r < *rows; r++) {
            size_t at = 2 * (static_cast<size_t>(c) * *rows + r);
            out[static_cast<size_t>(r)][static_cast<size_t>(c)] =
                (255 - std::stoi(hex.substr(at, 2), nullptr, 16)) / 4;
        }
    return out;
}

TEST(Buttons, PrintWritesThePictureOnScreen)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    ASSERT_EQ(expect_shown(&v, "test.dat"), "");
    press_on(true_colour.dpy, v.win.buttons[2], 3);
    ASSERT_TRUE(wait_output(&v.run, "Thank you.\n", 1, step_wait));
    int rows = 0, columns = 0;
    std::vector<std::vector<int>> level =
        eps_levels(read_file(v.dir.file("ljet.ps")), &rows, &columns);
    const window_box &c = v.win.canvas;
    ASSERT_EQ(rows, 2 * c.width - 30);
    ASSERT_EQ(columns, 2 * c.height - 5);
    ASSERT_FALSE(level.empty()) << "data section does not hold rows by columns samples";
    std::vector<unsigned long> ramp = true_colour_ramp(true_colour.dpy);
    std::vector<unsigned long> shot = grab(true_colour.dpy, c);
    for (int x = 0; x < rows / 2; x++)
        for (int y = 0; y < columns / 2; y++) {
            unsigned long want = ramp[static_cast<size_t>(level[2 * x][2 * y])];
            ASSERT_EQ(shot[static_cast<size_t>(y) * c.width + x], want) << x << "," << y;
        }
}

} // namespace
