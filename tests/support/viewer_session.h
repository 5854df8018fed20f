// What the X tests share: the real vistrel started on a private Xvfb in a scratch folder, the
// picture it must show (rendered in the test process by the same core), and the angle dialog
// found, edited and accepted through real presses and keys. Start reading at launch().
#pragma once

#include "tests/support/scratch.h"
#include "tests/support/x_session.h"

#include <map>
#include <string>
#include <vector>

constexpr int levels = 64;
constexpr double start_wait = 30; // seconds for a window or a line to appear, even when loaded
constexpr double step_wait = 30;
extern const char *const warning_line; // load_rgb's, when no colour cells can be had
extern const char *const rendered;     // "PLOTTING\n": one per rendering

// Small asymmetric Z-only grids, each with its own size so the reader's line tells them apart.
extern const char *const grid_4x3;
extern const char *const grid_3x4;
extern const char *const grid_5x2;

extern xvfb_server true_colour; // 24-bit TrueColor, one per test program (x_environment.h)

// Stops a test's own server however the test ends.
struct stop_at_end {
    xvfb_server *s;
    ~stop_at_end()
    {
        stop_xvfb(s);
    }
};

// One run of the program in a fresh scratch folder; the program is ended and the folder removed
// when the viewer goes, also when the test fails.
struct viewer {
    scratch_dir dir{"vistrel-ui"};
    program_run run;
    main_window win;
    ~viewer()
    {
        kill_program(&run);
    }
};

// Writes the files, starts the program and waits for its first rendering and its window.
// Returns "" or what went wrong, with the program's output.
std::string launch(viewer *v, const xvfb_server &x, const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &files);

unsigned short ramp_grey(int n); // the ramp's grey of level n, 16-bit
// The levels the canvas must show, rendered here as the program does for a canvas of w by h;
// of its top-left area_w by area_h only, for a canvas larger than the screen.
std::vector<int> expected_levels(const std::string &file, int w, int h);
std::vector<int> expected_area(const std::string &file, int w, int h, int area_w, int area_h);
// On TrueColor the program's greys are the shared cells XAllocColor gives for the ramp.
std::vector<unsigned long> true_colour_ramp(Display *dpy);
// "" when the canvas shows the levels through the ramp, else the first difference.
std::string picture_difference(const std::vector<unsigned long> &got, const std::vector<int> &want,
                               const std::vector<unsigned long> &ramp, int w);
// Polls the canvas until it shows the picture (the transfer may still be running).
std::string wait_picture(Display *dpy, const window_box &canvas_box, const std::vector<int> &want,
                         const std::vector<unsigned long> &ramp);
// Polls until the canvas shows the file's picture at the canvas's current size.
std::string expect_shown(viewer *v, const std::string &file);

int lines_rendered(const program_run &run);
long resident_kb(const program_run &run); // the program's VmRSS, -1 when it cannot be read
bool wait_canvas_width(viewer *v, int width);

// ---- The angle dialog.
struct dialog_window {
    window_box shell, rotation, elevation, ok, cancel;
};

std::vector<window_box> dialogs_shown(Display *dpy);
bool find_dialog(Display *dpy, dialog_window *d); // waits for exactly one, with its 16 children
bool wait_dialogs_gone(Display *dpy);
void edit_field(Display *dpy, const window_box &field, const char *text);
std::string field_text(Display *dpy, const window_box &field); // read back as the selection
std::string as_field_text(float angle);                        // "%2.1f", as the field opens

enum class accept_by {
    return_in_rotation,
    return_in_elevation,
    keypad_enter,
    ok_button_1,
    ok_button_3
};
void accept(Display *dpy, const dialog_window &d, accept_by how);
float as_shown(float angle);              // what the field shows, read back as acceptance reads it
std::string angle_line(float r, float e); // the line acceptance prints
bool move_aside(Display *dpy, const dialog_window &d); // true once it stands at (400, 0)
bool wait_focus_follows_pointer(Display *dpy);
