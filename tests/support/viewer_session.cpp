// The X tests' shared session: the program launched in a scratch folder, the expected picture
// and the dialog helpers. Every wait polls with a deadline, so a broken program fails a test.
#include "tests/support/viewer_session.h"

#include "input/data_input.h"
#include "render/plot_state.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

const char *const warning_line =
    " Warning: Couldn't allocate new color cells.  Using closest existing.\n";
const char *const rendered = "PLOTTING\n";

const char *const grid_4x3 = "1\n3\n2\n8\nNEXT\n2\n5\n4\n9\nNEXT\n0\n6\n7\n12\nNEXT\n";
const char *const grid_3x4 = "5\n1\n0\nNEXT\n4\n2\n0\nNEXT\n3\n3\n1\nNEXT\n9\n4\n2\nNEXT\n";
const char *const grid_5x2 = "0\n2\n4\n6\n20\nNEXT\n1\n3\n5\n7\n9\nNEXT\n";

xvfb_server true_colour;

std::string
launch(viewer *v, const xvfb_server &x, const std::vector<std::string> &args,
       const std::map<std::string, std::string> &files)
{
    for (const auto &f : files)
        write_file(v->dir.file(f.first), f.second);
    if (!start_program(&v->run, x, args, v->dir.path))
        return "the program could not be started";
    if (!wait_output(&v->run, rendered, 1, start_wait))
        return "no first rendering: " + program_output(v->run);
    if (!find_main_window(x.dpy, start_wait, &v->win))
        return "main window not found";
    return "";
}

unsigned short
ramp_grey(int n)
{
    return static_cast<unsigned short>(65000 * n / 64);
}

// The levels the canvas must show, rendered here as the program does for a canvas of w by h.
std::vector<int>
expected_area(const std::string &file, int w, int h, int area_w, int area_h)
{
    prepare_plot(2 * h - 5, 2 * w - 30);
    loadxyz(file.c_str());
    std::vector<int> out(static_cast<size_t>(area_w) * static_cast<size_t>(area_h), 0);
    for (int x = 0; x < std::min(ysize / 2, area_w); x++)
        for (int y = 0; y < std::min(xsize / 2, area_h); y++) {
            float v = image[2 * x][2 * y];
            out[static_cast<size_t>(y) * area_w + x] = v >= 0 && v < 64 ? static_cast<int>(v) : 0;
        }
    return out;
}

std::vector<int>
expected_levels(const std::string &file, int w, int h)
{
    return expected_area(file, w, h, w, h);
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
    poll_until(step_wait, [&] {
        diff = picture_difference(grab(dpy, canvas_box), want, ramp, canvas_box.width);
        return diff.empty();
    });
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
    poll_until(step_wait, [&] {
        if (!find_main_window(dpy, step_wait, &v->win))
            return false;
        const window_box &c = v->win.canvas;
        if (c.width != width || c.height != height) {
            width = c.width;
            height = c.height;
            want = expected_levels(v->dir.file(file), width, height);
        }
        diff = picture_difference(grab(dpy, c), want, ramp, width);
        return diff.empty();
    });
    return diff;
}

int
lines_rendered(const program_run &run)
{
    return count_of(program_output(run), rendered);
}

long
resident_kb(const program_run &run)
{
    std::string status = read_file("/proc/" + std::to_string(run.pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// The toolkit lays the new size out after the server has resized the shell.
bool
wait_canvas_width(viewer *v, int width)
{
    return poll_until(step_wait, [&] {
        return find_main_window(true_colour.dpy, step_wait, &v->win) &&
               v->win.canvas.width == width;
    });
}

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
    std::vector<window_box> kids;
    bool shown = poll_until(step_wait, [&] {
        std::vector<window_box> shells = dialogs_shown(dpy);
        if (shells.size() != 1)
            return false;
        d->shell = shells[0];
        std::vector<window_box> board = children_of(dpy, d->shell.id);
        if (board.size() != 1)
            return false;
        kids = children_of(dpy, board[0].id);
        return kids.size() == 16;
    });
    if (!shown)
        return false;
    *d = {d->shell, {}, {}, {}, {}};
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

// The unmapping of an accepted dialog may still sit in the program's request buffer.
bool
wait_dialogs_gone(Display *dpy)
{
    return poll_until(step_wait, [&] { return dialogs_shown(dpy).empty(); });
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
    // Motif counts no multi-click within one millisecond, so the server parts the clicks by
    // 10 ms; should the field still not take the selection, the triple is tried again. An older
    // selection (another field's) must not answer: the field owns it on its own window.
    for (int attempt = 0; attempt < 3 && XGetSelectionOwner(dpy, XA_PRIMARY) != field.id;
         attempt++) {
        triple_click_on(dpy, field, 10);
        poll_until(step_wait, [&] { return XGetSelectionOwner(dpy, XA_PRIMARY) == field.id; });
    }
    Window asker = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom into = XInternAtom(dpy, "VISTREL_TEST_FIELD", False);
    XConvertSelection(dpy, XA_PRIMARY, XA_STRING, into, asker, CurrentTime);
    XFlush(dpy);
    std::string text = "(no answer)";
    XEvent ev;
    if (poll_until(step_wait,
                   [&] { return XCheckTypedWindowEvent(dpy, asker, SelectionNotify, &ev) != 0; })) {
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

// Moves the dialog off the main window, which it covers when no window manager places it.
bool
move_aside(Display *dpy, const dialog_window &d)
{
    XMoveWindow(dpy, d.shell.id, 400, 0);
    XSync(dpy, False);
    return poll_until(step_wait, [&] {
        Window child;
        int x = -1, y = -1;
        XTranslateCoordinates(dpy, d.shell.id, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        return x == 400 && y == 0;
    });
}

// Without a window manager nobody else gives the dialog the keyboard: opening it hands the focus
// to whatever window is under the pointer.
bool
wait_focus_follows_pointer(Display *dpy)
{
    return poll_until(step_wait, [&] {
        Window focus = 0;
        int revert = -1;
        XGetInputFocus(dpy, &focus, &revert);
        return focus == PointerRoot && revert == RevertToParent;
    });
}
