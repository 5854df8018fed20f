// Helpers for the X tests: a private Xvfb, the real program as a child process with its standard
// output in a file, windows found by walking the tree, XTest presses and XGetImage screenshots.
#pragma once

#include <X11/Xlib.h>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A private X server; the constructor waits until it accepts connections.
struct xvfb_server {
    pid_t pid = -1;
    int number = -1;          // the display number, :number
    Display *dpy = nullptr;   // the test's own connection
    std::string name() const; // ":number"
};

bool start_xvfb(xvfb_server *server, int depth);
void stop_xvfb(xvfb_server *server);

// The program under test, started in its own directory with stdout (and stderr) in a file.
struct program_run {
    pid_t pid = -1;
    std::string dir;    // working directory
    std::string output; // path of the captured standard output
    int status = -1;    // exit status once ended, or -1; 128 + signal when killed
};

bool start_program(program_run *run, const xvfb_server &server,
                   const std::vector<std::string> &args, const std::string &dir);
bool wait_exit(program_run *run, double seconds);
bool still_running(program_run *run); // not ended, as of now
void kill_program(program_run *run);
std::string program_output(const program_run &run);
// Waits until the output holds text at least count times; false on timeout or exit.
bool wait_output(program_run *run, const std::string &text, int count, double seconds);
int count_of(const std::string &haystack, const std::string &needle);

// Window geometry relative to the root.
struct window_box {
    Window id = 0;
    int x = 0, y = 0; // position on the root
    int width = 0, height = 0;
    int rel_x = 0, rel_y = 0; // position inside the parent
};

// A mapped top-level window whose WM_CLASS class is cls and whose WM_NAME starts with name
// (empty: any); waits up to seconds.
bool find_top_level(Display *dpy, const std::string &cls, const std::string &name, double seconds,
                    window_box *out);
std::vector<window_box> children_of(Display *dpy, Window w);
// The main window's parts: the button bar's buttons in order of x, and the canvas.
struct main_window {
    window_box shell, bar, canvas;
    std::vector<window_box> buttons;
};
bool find_main_window(Display *dpy, double seconds, main_window *out);

void press_at(Display *dpy, int x, int y, unsigned button);
void press_on(Display *dpy, const window_box &w, unsigned button);
// A press in the middle of w that stays down; then its release followed by a second click, the
// second press gap_ms after the release, timed by the server itself so that a loaded test
// process cannot stretch the gap.
void press_down_on(Display *dpy, const window_box &w, unsigned button);
void release_and_click(Display *dpy, unsigned button, unsigned long gap_ms);
void double_click_on(Display *dpy, const window_box &w, unsigned button, unsigned long gap_ms);
void triple_click_on(Display *dpy, const window_box &w, unsigned long gap_ms); // button 1
void type_keysym(Display *dpy, unsigned long keysym);
void type_text(Display *dpy, const std::string &text);
void resize_window(Display *dpy, Window w, int width, int height);

// Pixel values of a window, row-major (width * height); of its top-left width by height only.
std::vector<unsigned long> grab(Display *dpy, const window_box &w);
std::vector<unsigned long> grab_area(Display *dpy, Window w, int width, int height);
int count_windows(Display *dpy); // every window on the server, mapped or not, the root's too
void sleep_seconds(double s);
// Asks done() every 20 ms until it says yes or the seconds have passed; returns its last answer.
bool poll_until(double seconds, const std::function<bool()> &done);
