// Tests of the X application: the real vistrel on a private Xvfb, driven with XTest presses and
// checked with XGetImage. The expected picture is rendered in this process by the same core.
// Start reading at the StartUp tests; helpers for windows and input are tests/x_session.cpp.
// clang-format off
// gtest comes before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>
// clang-format on

#include "input/data_input.h"
#include "render/plot_state.h"
#include "tests/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace
{

constexpr int levels = 64;
constexpr double start_wait = 10; // seconds for a window or a line to appear
constexpr double step_wait = 5;
const char *const warning_line =
    " Warning: Couldn't allocate new color cells.  Using closest existing.\n";
const char *const rendered = "PLOTTING\n"; // one per rendering

// Small asymmetric Z-only grids, each with its own size so the reader's line tells them apart.
const char *const grid_4x3 = "1\n3\n2\n8\nNEXT\n2\n5\n4\n9\nNEXT\n0\n6\n7\n12\nNEXT\n";
const char *const grid_3x4 = "5\n1\n0\nNEXT\n4\n2\n0\nNEXT\n3\n3\n1\nNEXT\n9\n4\n2\nNEXT\n";
const char *const grid_5x2 = "0\n2\n4\n6\n20\nNEXT\n1\n3\n5\n7\n9\nNEXT\n";

xvfb_server true_colour; // 24-bit TrueColor, shared by the tests; started by ui_environment

struct ui_environment : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_TRUE(start_xvfb(&true_colour, 24)) << "no Xvfb could be started";
    }
    void TearDown() override
    {
        stop_xvfb(&true_colour);
    }
};

// One run of the program in a fresh directory holding the given files; killed when it goes.
struct viewer {
    program_run run;
    main_window win;
    std::string dir = make_temp_dir();
    ~viewer()
    {
        kill_program(&run);
    }
};

// Starts the program and waits for its window and first rendering.
void
launch(viewer *v, const xvfb_server &x, const std::vector<std::string> &args,
       const std::map<std::string, std::string> &files)
{
    for (const auto &f : files)
        write_file(v->dir + "/" + f.first, f.second);
    ASSERT_TRUE(start_program(&v->run, x, args, v->dir));
    ASSERT_TRUE(wait_output(&v->run, rendered, 1, start_wait)) << program_output(v->run);
    ASSERT_TRUE(find_main_window(x.dpy, start_wait, &v->win)) << "main window not found";
}

unsigned short
ramp_grey(int n)
{
    return static_cast<unsigned short>(65000 * n / 64);
}

// The levels the canvas must show, rendered here as the program does for a canvas of w by h.
std::vector<int>
expected_levels(const std::string &file, int w, int h)
{
    prepare_plot(2 * h - 5, 2 * w - 30);
    loadxyz(file.c_str());
    std::vector<int> out(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int x = 0; x < ysize / 2; x++)
        for (int y = 0; y < xsize / 2; y++) {
            float v = image[2 * x][2 * y];
            out[static_cast<size_t>(y) * w + x] = v >= 0 && v < 64 ? static_cast<int>(v) : 0;
        }
    return out;
}

// On TrueColor the program's greys are the shared cells XAllocColor gives for the ramp.
std::vector<unsigned long>
true_colour_ramp(Display *dpy)
{
    std::vector<unsigned long> pixels;
    for (int n = 0; n < levels; n++) {
        XColor c{};
        c.red = c.green = c.blue = ramp_grey(n);
        c.flags = DoRed | DoGreen | DoBlue;
        XAllocColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c);
        pixels.push_back(c.pixel);
    }
    return pixels;
}

// "" when the canvas shows the levels through the ramp, else the first difference.
std::string
picture_difference(const std::vector<unsigned long> &got, const std::vector<int> &want,
                   const std::vector<unsigned long> &ramp, int w)
{
    if (got.size() != want.size())
        return "screenshot of " + std::to_string(got.size()) + " pixels, expected " +
               std::to_string(want.size());
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != ramp[static_cast<size_t>(want[i])]) {
            std::ostringstream s;
            s << "pixel (" << i % w << ", " << i / w << ") is " << got[i] << ", expected level "
              << want[i] << " = " << ramp[static_cast<size_t>(want[i])];
            return s.str();
        }
    return "";
}

// Polls the canvas until it shows the picture (the transfer may still be running).
std::string
wait_picture(Display *dpy, const window_box &canvas_box, const std::vector<int> &want,
             const std::vector<unsigned long> &ramp)
{
    std::string diff;
    for (int i = 0; i < 250; i++) {
        diff = picture_difference(grab(dpy, canvas_box), want, ramp, canvas_box.width);
        if (diff.empty())
            return diff;
        sleep_seconds(0.02);
    }
    return diff;
}

// Polls until the canvas shows the file's picture at the canvas's current size: a resize may
// still be settling, so the geometry is read again and the picture recomputed when it moves.
std::string
expect_shown(viewer *v, const std::string &file)
{
    Display *dpy = true_colour.dpy;
    std::vector<unsigned long> ramp = true_colour_ramp(dpy);
    std::string diff = "main window lost";
    std::vector<int> want;
    int width = -1, height = -1;
    for (int i = 0; i < 250; i++, sleep_seconds(0.02)) {
        if (!find_main_window(dpy, start_wait, &v->win))
            continue;
        const window_box &c = v->win.canvas;
        if (c.width != width || c.height != height) {
            width = c.width;
            height = c.height;
            want = expected_levels(v->dir + "/" + file, width, height);
        }
        diff = picture_difference(grab(dpy, c), want, ramp, width);
        if (diff.empty())
            break;
    }
    return diff;
}

// ---- Start-up: window, buttons, canvas, the picture through the ramp.

TEST(StartUp, WindowButtonsAndCanvasInPlace)
{
    viewer v;
    ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}));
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

TEST(StartUp, CanvasShowsEverySecondImagePixelThroughTheRamp)
{
    viewer v;
    ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}));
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

// Stops a test's own server however the test ends.
struct stop_at_end {
    xvfb_server *s;
    ~stop_at_end()
    {
        stop_xvfb(s);
    }
};

// The 8-bit server grants writable cells: no warning, and 64 cells hold the ramp.
TEST(StartUp, PseudoColorCellsHoldTheRamp)
{
    xvfb_server pseudo;
    stop_at_end guard{&pseudo};
    ASSERT_TRUE(start_xvfb(&pseudo, 8));
    Display *dpy = pseudo.dpy;
    Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
    viewer v;
    ASSERT_NO_FATAL_FAILURE(launch(&v, pseudo, {}, {{"test.dat", grid_4x3}}));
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
    // Level 0 is black, which the colormap already had at a lower pixel: find the program's own
    // through the picture's background instead.
    const window_box &c = v.win.canvas;
    cell_of_level[0] = grab(dpy, c).back();
    XColor black{};
    black.pixel = cell_of_level[0];
    XQueryColor(dpy, cmap, &black);
    EXPECT_EQ(black.red + black.green + black.blue, 0);
    std::vector<int> want = expected_levels(v.dir + "/test.dat", c.width, c.height);
    EXPECT_EQ(wait_picture(dpy, c, want, cell_of_level), "");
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
    ASSERT_NO_FATAL_FAILURE(launch(&v, pseudo, {}, {{"test.dat", grid_4x3}}));
    // The toolkit warns on standard error too, about its own colours.
    EXPECT_EQ(count_of(program_output(v.run), warning_line), 1) << program_output(v.run);
    ASSERT_TRUE(find_main_window(dpy, start_wait, &v.win));
    const window_box &c = v.win.canvas;
    std::vector<int> want = expected_levels(v.dir + "/test.dat", c.width, c.height);
    EXPECT_EQ(wait_picture(dpy, c, want, nearest), "");
}

// ---- Resize, ReDraw and expose.

int
lines_rendered(const program_run &run)
{
    return count_of(program_output(run), rendered);
}

// The toolkit lays the new size out after the server has resized the shell.
bool
wait_canvas_width(viewer *v, int width)
{
    for (int i = 0; i < 250; i++, sleep_seconds(0.02))
        if (find_main_window(true_colour.dpy, step_wait, &v->win) && v->win.canvas.width == width)
            return true;
    return false;
}

struct size_row {
    const char *name;
    int width, height; // of the shell
};

TEST(Canvas, ResizeRendersAgainAtTheCanvasSize)
{
    viewer v;
    ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}));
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
    ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}));
    write_file(v.dir + "/test.dat", grid_5x2);
    press_on(true_colour.dpy, v.win.buttons[1], 2); // a double click renders twice
    press_on(true_colour.dpy, v.win.buttons[1], 2);
    ASSERT_TRUE(wait_output(&v.run, " Read:  5 x 2 points.\n", 2, step_wait));
    EXPECT_EQ(expect_shown(&v, "test.dat"), "");
    EXPECT_EQ(lines_rendered(v.run), 3);
}

TEST(Canvas, ExposeRepaintsFromThePixmap)
{
    viewer v;
    ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}));
    ASSERT_EQ(expect_shown(&v, "test.dat"), "");
    std::vector<unsigned long> before = grab(true_colour.dpy, v.win.canvas);
    write_file(v.dir + "/test.dat", grid_5x2); // an expose that read the file would show it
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
    sleep_seconds(0.1);
    for (Window w : cover) {
        XDestroyWindow(dpy, w);
        XSync(dpy, False);
        sleep_seconds(0.1);
    }
    std::vector<unsigned long> after;
    for (int i = 0; i < 250 && after != before; i++) {
        sleep_seconds(0.02);
        after = grab(dpy, c);
    }
    EXPECT_TRUE(after == before) << "the covered part was not repainted";
    EXPECT_EQ(lines_rendered(v.run), 1);
}

// ---- The viewing-angle dialog.

struct dialog_window {
    window_box shell, rotation, elevation, ok, cancel;
};

std::vector<window_box>
dialogs_shown(Display *dpy)
{
    std::vector<window_box> out;
    for (const window_box &b : children_of(dpy, DefaultRootWindow(dpy))) {
        char *name = nullptr;
        if (XFetchName(dpy, b.id, &name) && name && std::string(name) == "board_popup")
            out.push_back(b);
        XFree(name);
    }
    return out;
}

// Waits for the one dialog shown and finds its fields and buttons by their places.
bool
find_dialog(Display *dpy, dialog_window *d)
{
    for (int i = 0; i < 250; i++, sleep_seconds(0.02)) {
        std::vector<window_box> shown = dialogs_shown(dpy);
        if (shown.size() != 1)
            continue;
        d->shell = shown[0];
        std::vector<window_box> board = children_of(dpy, d->shell.id);
        if (board.size() != 1)
            continue;
        std::vector<window_box> kids = children_of(dpy, board[0].id);
        if (kids.size() != 16)
            continue;
        for (const window_box &k : kids) {
            if (k.rel_x == 100 && k.rel_y == 155)
                d->rotation = k;
            if (k.rel_x == 100 && k.rel_y == 240)
                d->elevation = k;
            if (k.rel_y == 290)
                (k.rel_x < 100 ? d->ok : d->cancel) = k;
        }
        return d->rotation.id && d->elevation.id && d->ok.id && d->cancel.id;
    }
    return false;
}

// The unmapping of an accepted dialog may still sit in the program's request buffer.
bool
wait_dialogs_gone(Display *dpy)
{
    for (int i = 0; i < 250 && !dialogs_shown(dpy).empty(); i++)
        sleep_seconds(0.02);
    return dialogs_shown(dpy).empty();
}

void
edit_field(Display *dpy, const window_box &field, const char *text)
{
    press_on(dpy, field, 1);
    type_keysym(dpy, XK_End);
    for (int i = 0; i < 40; i++)
        type_keysym(dpy, XK_BackSpace);
    type_text(dpy, text);
}

// The text a field shows, taken as the selection after a triple click selects its line.
std::string
field_text(Display *dpy, const window_box &field)
{
    // Motif counts no multi-click within one millisecond, so the clicks go a little apart; a
    // loaded machine may still part them too far, and the triple is tried again. An older
    // selection (another field's) must not answer: the field owns it on its own window.
    for (int attempt = 0; attempt < 3 && XGetSelectionOwner(dpy, XA_PRIMARY) != field.id;
         attempt++) {
        for (int i = 0; i < 3; i++) {
            press_on(dpy, field, 1);
            sleep_seconds(0.01);
        }
        for (int i = 0; i < 50 && XGetSelectionOwner(dpy, XA_PRIMARY) != field.id; i++)
            sleep_seconds(0.02);
    }
    Window asker = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom into = XInternAtom(dpy, "VISTREL_TEST_FIELD", False);
    XConvertSelection(dpy, XA_PRIMARY, XA_STRING, into, asker, CurrentTime);
    XFlush(dpy);
    std::string text = "(no answer)";
    XEvent ev;
    for (int i = 0; i < 250; i++, sleep_seconds(0.02)) {
        if (!XCheckTypedWindowEvent(dpy, asker, SelectionNotify, &ev))
            continue;
        text = "(no selection)";
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *bytes = nullptr;
        if (ev.xselection.property != None &&
            XGetWindowProperty(dpy, asker, into, 0, 1000, True, AnyPropertyType, &type, &format,
                               &count, &after, &bytes) == Success &&
            bytes)
            text.assign(reinterpret_cast<char *>(bytes), count);
        XFree(bytes);
        break;
    }
    XDestroyWindow(dpy, asker);
    return text;
}

std::string
as_field_text(float angle)
{
    char text[64];
    std::snprintf(text, sizeof text, "%2.1f", angle);
    return text;
}

enum class accept_by {
    return_in_rotation,
    return_in_elevation,
    keypad_enter,
    ok_button_1,
    ok_button_3
};

struct angle_row {
    const char *name;
    const char *rotation;  // typed into the rotation field; null leaves it as opened
    const char *elevation; // the same for the elevation field
    accept_by how;
    float printed_r, printed_e; // the angles on the printed line
};

void
accept(Display *dpy, const dialog_window &d, accept_by how)
{
    switch (how) {
    case accept_by::return_in_rotation:
        press_on(dpy, d.rotation, 1);
        type_keysym(dpy, XK_Return);
        break;
    case accept_by::return_in_elevation:
        press_on(dpy, d.elevation, 1);
        type_keysym(dpy, XK_Return);
        break;
    case accept_by::keypad_enter:
        press_on(dpy, d.rotation, 1);
        type_keysym(dpy, XK_KP_Enter);
        break;
    case accept_by::ok_button_1:
        press_on(dpy, d.ok, 1);
        break;
    case accept_by::ok_button_3:
        press_on(dpy, d.ok, 3);
        break;
    }
}

// What the field shows for an angle, read back as acceptance reads it.
float
as_shown(float angle)
{
    char text[64];
    std::snprintf(text, sizeof text, "%2.1f", angle);
    float v = 0;
    std::sscanf(text, "%f", &v);
    return v;
}

std::string
angle_line(float r, float e)
{
    char line[200];
    std::snprintf(line, sizeof line, " (R_angle=%2.2f, E_angle=%2.2f)\n", r, e);
    return line;
}

TEST(Dialog, AcceptedAnglesArePrintedReducedAndRendered)
{
    viewer v;
    ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}));
    Display *dpy = true_colour.dpy;
    const float reduced_1e30 = as_shown(std::fmod(1e30f, 90.0f));
    const angle_row rows[] = {
        {"200 and 20 typed", "200", "20", accept_by::return_in_rotation, 200, 20},
        {"next opening shows 20.0 and 20.0", nullptr, nullptr, accept_by::return_in_elevation, 20,
         20},
        {"abc keeps the rotation, 45abc gives 45", "abc", "45abc", accept_by::ok_button_1, 20, 45},
        {"a blank and 12.5, an empty field keeps", " 12.5", "", accept_by::ok_button_3, 12.5f, 45},
        {"90 printed as typed", "90", "200", accept_by::keypad_enter, 90, 200},
        {"90 became 0, elevation never reduced", nullptr, nullptr, accept_by::ok_button_1, 0, 200},
        {"-200 stays", "-200", "30", accept_by::return_in_rotation, -200, 30},
        {"-200 opened again", nullptr, nullptr, accept_by::ok_button_1, -200, 30},
        {"1e30 printed as read", "1e30", nullptr, accept_by::ok_button_1, 1e30f, 30},
        {"1e30 reduced below 90", nullptr, nullptr, accept_by::ok_button_1, reduced_1e30, 30},
        {"infinite and NaN refused", "1e39", "nan", accept_by::ok_button_1, reduced_1e30, 30},
    };
    int accepted = 0;
    for (const angle_row &row : rows) {
        int renderings = lines_rendered(v.run);
        press_on(dpy, v.win.buttons[0], 1);
        dialog_window d;
        ASSERT_TRUE(find_dialog(dpy, &d)) << row.name;
        if (!row.rotation && !row.elevation) { // opened on the angles of the row before
            EXPECT_EQ(field_text(dpy, d.rotation), as_field_text(row.printed_r)) << row.name;
            EXPECT_EQ(field_text(dpy, d.elevation), as_field_text(row.printed_e)) << row.name;
        }
        if (row.rotation)
            edit_field(dpy, d.rotation, row.rotation);
        if (row.elevation)
            edit_field(dpy, d.elevation, row.elevation);
        accept(dpy, d, row.how);
        ASSERT_TRUE(wait_output(&v.run, " (R_angle=", ++accepted, step_wait)) << row.name;
        ASSERT_TRUE(wait_output(&v.run, rendered, renderings + 1, step_wait)) << row.name;
        std::string out = program_output(v.run);
        std::string want = angle_line(row.printed_r, row.printed_e) + "Identified";
        EXPECT_NE(out.find(want), std::string::npos) << row.name << ": " << out;
        EXPECT_EQ(count_of(out, " (R_angle="), accepted) << row.name;
        EXPECT_TRUE(wait_dialogs_gone(dpy)) << row.name << ": dialog still shown";
        if (accepted == 1) {
            R_angle = 20; // the renderer here sees what the program stored
            E_angle = 20;
            EXPECT_EQ(expect_shown(&v, "test.dat"), "") << row.name;
            R_angle = E_angle = 30;
        }
    }
}

// Moves the dialog off the main window, which it covers when no window manager places it.
void
move_aside(Display *dpy, const dialog_window &d)
{
    XMoveWindow(dpy, d.shell.id, 400, 0);
    XSync(dpy, False);
    sleep_seconds(0.1);
}

// Without a window manager nobody else gives the dialog the keyboard: opening it hands the focus
// to whatever window is under the pointer.
bool
wait_focus_follows_pointer(Display *dpy)
{
    for (int i = 0; i < 250; i++, sleep_seconds(0.02)) {
        Window focus = 0;
        int revert = -1;
        XGetInputFocus(dpy, &focus, &revert);
        if (focus == PointerRoot && revert == RevertToParent)
            return true;
    }
    return false;
}

TEST(Dialog, OpensOnceCancelChangesNothingQuitWhileOpen)
{
    viewer v;
    ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}));
    Display *dpy = true_colour.dpy;
    XSetInputFocus(dpy, None, RevertToNone, CurrentTime);
    XSync(dpy, False);
    press_on(dpy, v.win.buttons[0], 2);
    dialog_window d;
    ASSERT_TRUE(find_dialog(dpy, &d));
    EXPECT_TRUE(wait_focus_follows_pointer(dpy)) << "the opening did not give the focus away";
    EXPECT_EQ(field_text(dpy, d.rotation), "30.0");
    EXPECT_EQ(field_text(dpy, d.elevation), "30.0");
    move_aside(dpy, d);
    press_on(dpy, v.win.buttons[0], 1); // a second press opens nothing
    ASSERT_TRUE(find_dialog(dpy, &d));
    edit_field(dpy, d.rotation, "77");
    edit_field(dpy, d.elevation, "11");
    press_on(dpy, d.cancel, 3);
    EXPECT_TRUE(wait_dialogs_gone(dpy));
    sleep_seconds(0.2);
    EXPECT_EQ(count_of(program_output(v.run), " (R_angle="), 0);
    EXPECT_EQ(lines_rendered(v.run), 1);

    press_on(dpy, v.win.buttons[0], 1); // cancelled: the angles are still 30 and 30
    ASSERT_TRUE(find_dialog(dpy, &d));
    accept(dpy, d, accept_by::ok_button_1);
    ASSERT_TRUE(wait_output(&v.run, angle_line(30, 30), 1, step_wait));

    ASSERT_TRUE(wait_output(&v.run, rendered, 2, step_wait));
    ASSERT_TRUE(wait_dialogs_gone(dpy)); // it covers "Rotate" until its unmapping is flushed
    press_on(dpy, v.win.buttons[0], 1);
    ASSERT_TRUE(find_dialog(dpy, &d));
    move_aside(dpy, d);
    press_on(dpy, v.win.buttons[3], 1);
    ASSERT_TRUE(wait_exit(&v.run, step_wait));
    EXPECT_EQ(v.run.status, 0);
}

// Resources under the widget names change sizes that the program leaves to the toolkit: the
// names and the tree (the dialog below the "Rotate" button) show in the geometry. A font list
// for every child is set by the program, so "*fontList: 9x15" reaches only the main buttons,
// and each dialog child is as wide as its text, blanks included, in the 6-pixel font "6x13".
TEST(Dialog, ChildrenInOrderWithTheirTextsAndFont)
{
    const std::vector<std::string> resources = {
        "*fontList: 9x15",
        "Vistrel.framework.bulletin.button.marginWidth: 5",
        "*framework.canvas.borderWidth: 3",
        "*button.board_popup.board.marginWidth: 0", // no margins: children stand where placed
        "*button.board_popup.board.marginHeight: 0",
        "*board.msg.marginWidth: 5",
        "*board.button.marginWidth: 5",
        "*board.field1.columns: 10",
    };
    std::vector<std::string> args;
    for (const std::string &r : resources) {
        args.push_back("-xrm");
        args.push_back(r);
    }
    viewer v;
    ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, args, {{"test.dat", grid_4x3}}));
    const char *const main_labels[] = {"Rotate", "ReDraw", "Print", "Quit"};
    ASSERT_EQ(v.win.buttons.size(), 4u);
    for (size_t i = 0; i < 4; i++) // 9x15 and margins of 5 (shadow and highlight add 8)
        EXPECT_EQ(v.win.buttons[i].width, 9 * int(std::strlen(main_labels[i])) + 18) << i;
    EXPECT_EQ(v.win.canvas.width, 350 - 2 * 3);

    enum kind { label, field, button };
    const struct {
        const char *text; // null for the fields
        int x, y;
        kind is;
    } children[] = {
        {"Rotation Angles", 60, 5, label},
        {"You may now pick the angles of viewing orientation.", 5, 30, label},
        {"This consists of two angles (in degrees).", 5, 45, label},
        {"The first angle is the degree of rotation about the Z-axis.", 5, 60, label},
        {"It rotates the viewing-cube right-or-left.", 5, 75, label},
        {"Zero degrees is looking straight-on.", 5, 90, label},
        {"Angles greater than 90-degrees will view from a different side.", 5, 105, label},
        {" (A good angle might be 40 degrees.)", 5, 120, label},
        {"What angle of rotation do you pick ?", 5, 135, label},
        {nullptr, 100, 155, field},
        {"The second angle is the angle of up-down tilt or elevation perspective.", 5, 190, label},
        {" (A good angle might be 20 degrees.)", 5, 205, label},
        {"What elevation perspective viewing angle do you pick ? ", 5, 220, label},
        {nullptr, 100, 240, field},
        {"  OK  ", 5, 290, button},
        {"Cancel", 350, 290, button},
    };
    Display *dpy = true_colour.dpy;
    press_on(dpy, v.win.buttons[0], 1);
    dialog_window d;
    ASSERT_TRUE(find_dialog(dpy, &d));
    std::vector<window_box> board = children_of(dpy, d.shell.id);
    ASSERT_EQ(board.size(), 1u);
    // Xt realises children last first, so the first created lies on top: reversed, the stacking
    // order from the bottom is the order of creation.
    std::vector<window_box> kids = children_of(dpy, board[0].id);
    std::reverse(kids.begin(), kids.end());
    ASSERT_EQ(kids.size(), 16u);
    for (size_t i = 0; i < 16; i++) {
        const auto &c = children[i];
        const int chars = c.text ? int(std::strlen(c.text)) : 10; // a field: its 10 columns
        const int margins[] = {10, 18, 18};
        const int heights[] = {17, 31, 25};
        EXPECT_EQ(kids[i].rel_x, c.x) << "child " << i + 1;
        EXPECT_EQ(kids[i].rel_y, c.y) << "child " << i + 1;
        EXPECT_EQ(kids[i].width, 6 * chars + margins[c.is]) << "child " << i + 1;
        EXPECT_EQ(kids[i].height, heights[c.is]) << "child " << i + 1;
    }
}

// ---- The command line.

struct ending_row {
    const char *name;
    std::vector<std::string> args;
    std::string output; // everything printed after the colour warning
    bool whole;         // the whole output, or only its start
    int status;
};

TEST(CommandLine, ErrorsAndHelpEndTheProgram)
{
    const char *no_file = " NO, \aI cannot open any file named 'missing.dat' Please try again.\n"
                          "   (For help, re-invoke with the ''-HELP'' command line option.)\n";
    const ending_row rows[] = {
        {"-z_range as the last word",
         {"-z_range"},
         " ERROR: Missing command arguement on Z_RANGE min.\n",
         true,
         1},
        {"bad first value",
         {"-z_range", "x", "5"},
         " ERROR: Bad Z_RANGE min arguement 'x'.\n",
         true,
         1},
        {"bad first value, no second",
         {"-z_range", "x"},
         " ERROR: Bad Z_RANGE min arguement 'x'.\n",
         true,
         1},
        {"one good value",
         {"test.dat", "-z_range", "2"},
         " ERROR: Missing command arguement on Z_RANGE max.\n",
         true,
         1},
        {"bad second value",
         {"-z_range", "2", "y"},
         " ERROR: Bad Z_RANGE max arguement 'y'.\n",
         true,
         1},
        {"an infinite bound",
         {"-z_range", "-inf", "5"},
         " ERROR: Bad Z_RANGE min arguement '-inf'.\n",
         true,
         1},
        {"-HELP", {"test.dat", "-HELP"}, " Usage: vistrel", false, 0},
        {"a file that cannot be opened", {"missing.dat"}, no_file, true, 1},
        {"an empty word names a file", {""}, " NO, \aI cannot open any file named ''", false, 1},
    };
    for (const ending_row &row : rows) {
        viewer v;
        write_file(v.dir + "/test.dat", grid_4x3);
        ASSERT_TRUE(start_program(&v.run, true_colour, row.args, v.dir));
        ASSERT_TRUE(wait_exit(&v.run, start_wait)) << row.name;
        EXPECT_EQ(v.run.status, row.status) << row.name;
        std::string out = program_output(v.run);
        std::string want = warning_line + row.output;
        if (row.whole)
            EXPECT_EQ(out, want) << row.name;
        else
            EXPECT_EQ(out.substr(0, want.size()), want) << row.name;
    }
}

struct running_row {
    const char *name;
    std::vector<std::string> args;
    const char *file; // the one that must be read
    float clamp_min, clamp_max;
};

TEST(CommandLine, WordsChooseTheFileAndTheClampRange)
{
    const running_row rows[] = {
        {"no file named reads test.dat", {}, "test.dat", 1e10f, -1e10f},
        {"the last file name wins", {"a.dat", "b.dat"}, "b.dat", 1e10f, -1e10f},
        {"-XRES skips its value", {"b.dat", "-XRES", "missing.dat"}, "b.dat", 1e10f, -1e10f},
        {"-YRES skips its value", {"b.dat", "-YRES", "missing.dat"}, "b.dat", 1e10f, -1e10f},
        {"-NSMOOTH skips its value", {"b.dat", "-NSMOOTH", "missing.dat"}, "b.dat", 1e10f, -1e10f},
        {"-NSMOOTH as the last word", {"b.dat", "-NSMOOTH"}, "b.dat", 1e10f, -1e10f},
        {"-XRES takes -z_range as its value",
         {"-XRES", "-z_range", "a.dat", "b.dat"},
         "b.dat",
         1e10f,
         -1e10f},
        {"other cases and unknown options are ignored",
         {"-xres", "b.dat", "-Z_RANGE", "-", "-q"},
         "b.dat",
         1e10f,
         -1e10f},
        {"toolkit options are taken out first", {"b.dat", "-bg", "gray"}, "b.dat", 1e10f, -1e10f},
        {"-z_range in the wrong order is swapped", {"-z_range", "5", "1", "a.dat"}, "a.dat", 1, 5},
        {"-z_range values with letters after them",
         {"a.dat", "-z_range", "2abc", "-1"},
         "a.dat",
         -1,
         2},
    };
    const std::map<std::string, std::string> files = {
        {"test.dat", grid_4x3}, {"a.dat", grid_3x4}, {"b.dat", grid_5x2}};
    const std::map<std::string, std::string> read_line = {{"test.dat", " Read:  4 x 3 points.\n"},
                                                          {"a.dat", " Read:  3 x 4 points.\n"},
                                                          {"b.dat", " Read:  5 x 2 points.\n"}};
    for (const running_row &row : rows) {
        viewer v;
        ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, row.args, files)) << row.name;
        std::string out = program_output(v.run);
        EXPECT_EQ(count_of(out, read_line.at(row.file)), 1) << row.name << ": " << out;
        EXPECT_EQ(count_of(out, " Read:"), 1) << row.name << ": " << out;
        hard_min_z = row.clamp_min;
        hard_max_z = row.clamp_max;
        EXPECT_EQ(expect_shown(&v, row.file), "") << row.name;
        hard_min_z = 1e10f;
        hard_max_z = -1e10f;
        EXPECT_TRUE(v.run.pid > 0 && !wait_exit(&v.run, 0.05)) << row.name << ": ended";
    }
}

// ---- Quit and Print.

TEST(Buttons, QuitEndsWithStatusZero)
{
    for (unsigned button : {1u, 3u}) {
        viewer v;
        ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}));
        press_on(true_colour.dpy, v.win.buttons[3], button);
        ASSERT_TRUE(wait_exit(&v.run, step_wait)) << "button " << button;
        EXPECT_EQ(v.run.status, 0) << "button " << button;
    }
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
    ASSERT_NO_FATAL_FAILURE(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}));
    ASSERT_EQ(expect_shown(&v, "test.dat"), "");
    press_on(true_colour.dpy, v.win.buttons[2], 3);
    ASSERT_TRUE(wait_output(&v.run, "Thank you.\n", 1, step_wait));
    int rows = 0, columns = 0;
    std::vector<std::vector<int>> level =
        eps_levels(read_file(v.dir + "/ljet.ps"), &rows, &columns);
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

const ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ui_environment);

} // namespace
