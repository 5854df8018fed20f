// Tests of the X application's canvas: resize, ReDraw, expose, and Print of the picture on screen.
// The real vistrel runs on a private Xvfb, driven with XTest presses and checked with XGetImage
// against a rendering made in this process; the shared session is tests/support/viewer_session.h.
#include "tests/support/x_environment.h"

#include <X11/keysym.h>
#include <algorithm>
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
    // clang-format off
    const size_row rows[] = {
        {"larger window", 421, 302},
        {"wider than the 1999 cap", 1100, 1000},
        {"canvas narrower than 15 shows nothing", 12, 250},
        {"canvas of no height", 350, v.win.bar.height},
        {"back to the start", 350, 250},
    };
    // clang-format on
    for (const size_row &row : rows) {
        int before = lines_rendered(v.run);
        resize_window(true_colour.dpy, v.win.shell.id, row.width, row.height);
        ASSERT_TRUE(wait_canvas_width(&v, row.width)) << row.name;
        ASSERT_TRUE(wait_output(&v.run, rendered, before + 1, step_wait)) << row.name;
        EXPECT_EQ(expect_shown(&v, "test.dat"), "") << row.name;
    }
    EXPECT_EQ(count_of(program_output(v.run), " Read:  4 x 3 points.\n"), lines_rendered(v.run));
}

// The picture is never larger than 999 by 999 shown points, and neither is the pixmap: a canvas
// far larger than the server could hold a pixmap of still shows the picture, level 0 beyond.
TEST(Canvas, HugeWindowStillShowsThePicture)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {"-geometry", "40000x40000"}, {{"test.dat", grid_4x3}}), "");
    EXPECT_EQ(v.win.canvas.width, 40000);
    Display *dpy = true_colour.dpy;
    resize_window(dpy, v.win.shell.id, 350, 250);
    ASSERT_TRUE(wait_canvas_width(&v, 350));
    EXPECT_EQ(expect_shown(&v, "test.dat"), "");

    int before = lines_rendered(v.run);
    resize_window(dpy, v.win.shell.id, 30000, 30000);
    ASSERT_TRUE(wait_canvas_width(&v, 30000));
    ASSERT_TRUE(wait_output(&v.run, rendered, before + 1, step_wait));
    // Only the part on the screen can be read back; it reaches past the 999th column and row.
    const window_box &c = v.win.canvas;
    const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy));
    const int screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
    const int w = std::min(c.width, screen_w - c.x), h = std::min(c.height, screen_h - c.y);
    ASSERT_GT(w, 1000);
    std::vector<int> want = expected_area(v.dir.file("test.dat"), c.width, c.height, w, h);
    std::vector<unsigned long> ramp = true_colour_ramp(dpy);
    std::string diff;
    EXPECT_TRUE(poll_until(step_wait, [&] {
        diff = picture_difference(grab_area(dpy, c.id, w, h), want, ramp, w);
        return diff.empty();
    })) << diff;

    before = lines_rendered(v.run);
    resize_window(dpy, v.win.shell.id, 350, 250);
    ASSERT_TRUE(wait_canvas_width(&v, 350));
    ASSERT_TRUE(wait_output(&v.run, rendered, before + 1, step_wait));
    EXPECT_EQ(expect_shown(&v, "test.dat"), "");
    EXPECT_TRUE(still_running(&v.run)) << program_output(v.run);
}

TEST(Canvas, ReDrawReadsTheFileAgain)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    write_file(v.dir.file("test.dat"), grid_5x2);
    double_click_on(true_colour.dpy, v.win.buttons[1], 2, 4); // a double click renders twice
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

// ---- The buttons act on every press of any pointer button.

struct press_row {
    const char *name;
    size_t button;      // which of the four, from the left
    const char *report; // one line per action
};

// Two presses a few milliseconds apart, again and again on a fresh program: each acts. The first
// press is held until the program has handled it (a resize of the window, handled after it,
// has rendered); then its release and the second press go in one batch. The middle button
// once began a drag of the label on the first press, and the drag swallowed the second.
TEST(Buttons, EveryPressOfEveryPointerButtonActs)
{
    // clang-format off
    const press_row rows[] = {
        {"ReDraw", 1, rendered},
        {"Print", 2, "Thank you.\n"},
    };
    // clang-format on
    constexpr int pairs = 3;
    constexpr unsigned long gap_ms = 0;
    Display *dpy = true_colour.dpy;
    for (const press_row &row : rows)
        for (unsigned pointer_button : {1u, 2u, 3u}) {
            viewer v;
            ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
            const bool renders = row.report == rendered;
            const std::string what =
                std::string(row.name) + " with pointer button " + std::to_string(pointer_button);
            for (int k = 1; k <= pairs; k++) {
                press_down_on(dpy, v.win.buttons[row.button], pointer_button);
                resize_window(dpy, v.win.shell.id, 350 + k % 2, 250);
                ASSERT_TRUE(wait_output(&v.run, rendered,
                                        1 + (renders ? 3 : 1) * k - (renders ? 1 : 0), step_wait))
                    << what << ": pair " << k << ", first press";
                release_and_click(dpy, pointer_button, gap_ms);
                ASSERT_TRUE(wait_output(&v.run, row.report,
                                        (renders ? 1 : 0) + (renders ? 3 : 2) * k, step_wait))
                    << what << ": pair " << k << ", second press";
            }
            // Quit is handled after every earlier press: nothing more comes.
            press_on(dpy, v.win.buttons[3], 1);
            ASSERT_TRUE(wait_exit(&v.run, step_wait)) << what;
            std::string out = program_output(v.run);
            EXPECT_EQ(count_of(out, rendered), 1 + (renders ? 3 : 1) * pairs) << what;
            EXPECT_EQ(count_of(out, "Thank you.\n"), renders ? 0 : 2 * pairs) << what;
        }
}

// The window's keyboard focus starts on "Rotate" and moves right along the bar; space and
// Return on a focused button activate it, which runs nothing: the buttons act on presses only.
TEST(Buttons, KeyboardActivationRunsNothing)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    Display *dpy = true_colour.dpy;
    XWarpPointer(dpy, None, v.win.canvas.id, 0, 0, 0, 0, 10, 10); // keys go to the main window
    XSync(dpy, False);
    // The focused button wears the highlight at its edge; the others show the bar's colour.
    auto edge = [&](size_t i) { return grab(dpy, v.win.buttons[i]).front(); };
    ASSERT_TRUE(poll_until(step_wait, [&] { return edge(0) != edge(1); }))
        << "no button shows the keyboard focus";
    const unsigned long highlight = edge(0);
    for (size_t i = 0; i < 4; i++) {
        if (i > 0)
            type_keysym(dpy, XK_Right);
        EXPECT_TRUE(poll_until(step_wait, [&] { return edge(i) == highlight; }))
            << "the focus did not reach button " << i;
        type_keysym(dpy, XK_space);
        type_keysym(dpy, XK_Return);
        type_keysym(dpy, XK_KP_Enter);
    }
    // Handled after every key: a press on ReDraw, whose rendering is then the only new one.
    press_on(dpy, v.win.buttons[1], 1);
    ASSERT_TRUE(wait_output(&v.run, rendered, 2, step_wait));
    const std::string out = program_output(v.run);
    EXPECT_EQ(lines_rendered(v.run), 2) << out;
    EXPECT_EQ(count_of(out, "Thank you."), 0) << out;
    EXPECT_TRUE(dialogs_shown(dpy).empty());
    EXPECT_TRUE(still_running(&v.run));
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
