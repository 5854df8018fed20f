// The X test helpers: private Xvfb servers, the program as a child, window search, XTest input
// and screenshots. Every wait polls with a deadline so a broken program fails a test, not CI.
#include "tests/support/x_session.h"

#include "tests/support/scratch.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

void
sleep_seconds(double s)
{
    // Takes a fractional number of seconds, so 0.02 sleeps 20 ms.
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

static double
now()
{
    using namespace std::chrono;
    // Seconds on the steady clock, which never jumps with the wall clock, so every deadline below
    // is measured from the same start.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool
poll_until(double seconds, const std::function<bool()> &done)
{
    // Checks every 20 ms until the deadline passes.
    for (double end = now() + seconds; now() < end; sleep_seconds(0.02))
        if (done())
            return true;
    // One last check after the deadline, so a condition met during the final sleep still counts,
    // and a zero or negative wait still checks once.
    return done();
}

std::string
xvfb_server::name() const
{
    // For example, number 5 gives ":5", the DISPLAY form XOpenDisplay takes.
    return ":" + std::to_string(number);
}

enum class process_group { the_tests, its_own };

// The child ends with SIGTERM when the test process goes, however it goes. An X server runs in
// a process group of its own, so that a kill aimed at the test's group (a ctest timeout) does not
// reach it: it gets the SIGTERM instead and removes its lock and socket.
static pid_t
spawn(const std::vector<std::string> &argv, const std::string &dir, const std::string &out,
      const std::string &display, process_group group)
{
    // Read before the fork so the child can tell, once PR_SET_PDEATHSIG is set, whether it now has
    // a different parent.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // setpgid(0, 0) makes the child the leader of a new group of its own.
    if (group == process_group::its_own)
        setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) // the test went before the line above
        _exit(127);
    // An empty dir keeps the test's current folder; a failed chdir ends the child with 127, as a
    // failed exec does.
    if (!dir.empty() && chdir(dir.c_str()) != 0)
        _exit(127);
    // Standard input reads from /dev/null; standard output and standard error share one
    // descriptor, so their lines land in the truncated file in the order they are written.
    int in = open("/dev/null", O_RDONLY);
    int fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || fd < 0)
        _exit(127);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    // An empty display leaves DISPLAY as the test inherited it.
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    // The pointers refer to the strings in argv, which outlive the exec.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH for args[0] and returns only on failure; _exit then skips the copied
    // parent's atexit handlers and stdio buffers.
    execvp(args[0], args.data());
    _exit(127);
}

// The server picks a free display number itself (-displayfd) and tells it through a pipe, so
// test programs running side by side never share one.
static int
read_display_number(int fd, double seconds)
{
    // Collects the digits byte by byte until the newline that ends the number.
    std::string text;
    for (double end = now() + seconds; now() < end;) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms timeout lets the deadline be checked again; timeouts and poll errors just
        // loop.
        if (poll(&p, 1, 50) <= 0)
            continue;
        char c;
        // A read of 0 is end of file: every writer, the server included, has closed the pipe.
        if (read(fd, &c, 1) != 1)
            return -1; // the server ended without a number
        if (c == '\n')
            return text.empty() ? -1 : std::atoi(text.c_str());
        text += c;
    }
    return -1;
}

static bool
launch_xvfb(xvfb_server *server, int depth)
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of every other child; only the write end is then made
    // inheritable for Xvfb.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fcntl(fds[1], F_SETFD, 0); // the server writes its number here
    // For example, depth 24 gives "1280x1024x24".
    std::string screen = "1280x1024x" + std::to_string(depth);
    pid_t pid = spawn(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
        "", "", "", process_group::its_own);
    // The parent drops its copy of the write end, so a server that dies makes the read see end of
    // file instead of waiting out the 30 seconds.
    close(fds[1]);
    int number = pid > 0 ? read_display_number(fds[0], 30) : -1;
    close(fds[0]);
    Display *dpy = nullptr;
    if (number >= 0)
        dpy = XOpenDisplay((":" + std::to_string(number)).c_str());
    // On any failure the server is killed and reaped, so no process or zombie is left behind.
    if (dpy == nullptr) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return false;
    }
    // A program that grabs the server (a drag in progress) must not freeze the test with it.
    XTestGrabControl(dpy, True);
    // The server's fields are filled only on success; a failed start leaves them as they were.
    server->pid = pid;
    server->number = number;
    server->dpy = dpy;
    return true;
}

// Windows of the program come and go while the tests walk the tree: a request on one that just
// went fails, and the caller sees the failed result instead of the process being ended.
static int
ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

bool
start_xvfb(xvfb_server *server, int depth)
{
    // The handler is process-wide and is set before the display is opened, so it also covers the
    // connection made below.
    XSetErrorHandler(ignore_x_error);
    return launch_xvfb(server, depth);
}

void
stop_xvfb(xvfb_server *server)
{
    // Closes the connection before the SIGTERM; the fields are reset, so a second call finds dpy
    // null and pid -1 and does nothing.
    if (server->dpy)
        XCloseDisplay(server->dpy);
    server->dpy = nullptr;
    if (server->pid > 0) {
        kill(server->pid, SIGTERM);
        waitpid(server->pid, nullptr, 0);
    }
    server->pid = -1;
}

bool
start_program(program_run *run, const xvfb_server &server, const std::vector<std::string> &args,
              const std::string &dir)
{
    // VISTREL_PROGRAM is the program path, with the test's args after it.
    std::vector<std::string> argv{VISTREL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    run->dir = dir;
    // The one file both stdout and stderr of the program go to, inside its folder.
    run->output = dir + "/stdout.txt";
    // -1 until reap records how the program ended.
    run->status = -1;
    // Stays in the test's process group, so a kill aimed at that group ends the program too.
    run->pid = spawn(argv, dir, run->output, server.name(), process_group::the_tests);
    return run->pid > 0;
}

static bool
reap(program_run *run, int options)
{
    // With no child the run counts as already ended.
    if (run->pid <= 0)
        return true;
    int st = 0;
    // Under WNOHANG waitpid returns 0 while the child still runs, so this returns false.
    if (waitpid(run->pid, &st, options) != run->pid)
        return false;
    // An exit code as is, or 128 plus the signal: SIGKILL (9) gives 137.
    run->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Cleared so later reaps and kills never touch a pid the system may have reused.
    run->pid = -1;
    return true;
}

bool
wait_exit(program_run *run, double seconds)
{
    for (double end = now() + seconds; now() < end; sleep_seconds(0.01))
        if (reap(run, WNOHANG))
            return true;
    return false;
}

bool
still_running(program_run *run)
{
    // A false result has also reaped the child and recorded its status.
    return !reap(run, WNOHANG);
}

void
kill_program(program_run *run)
{
    // SIGKILL, then a blocking wait until the child is reaped.
    if (run->pid > 0) {
        kill(run->pid, SIGKILL);
        reap(run, 0);
    }
}

std::string
program_output(const program_run &run)
{
    return read_file(run.output);
}

int
count_of(const std::string &haystack, const std::string &needle)
{
    int n = 0;
    // Counts matches that do not overlap: "aaa" holds "aa" once.
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        n++;
    return n;
}

bool
wait_output(program_run *run, const std::string &text, int count, double seconds)
{
    // Each round rereads the whole output file.
    for (double end = now() + seconds; now() < end; sleep_seconds(0.01)) {
        if (count_of(program_output(*run), text) >= count)
            return true;
        // Once the child has ended its output is complete, so one more count decides at once
        // instead of waiting out the deadline.
        if (reap(run, WNOHANG))
            return count_of(program_output(*run), text) >= count;
    }
    return false;
}

static window_box
box_of(Display *dpy, Window w)
{
    window_box b;
    b.id = w;
    XWindowAttributes a;
    // On failure only the id is set; the other fields keep their defaults.
    if (!XGetWindowAttributes(dpy, w, &a))
        return b;
    b.width = a.width;
    b.height = a.height;
    b.rel_x = a.x;
    b.rel_y = a.y;
    Window child;
    // x and y are absolute on the root window; rel_x and rel_y are relative to the parent.
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &b.x, &b.y, &child);
    return b;
}

static bool
viewable(Display *dpy, Window w)
{
    XWindowAttributes a;
    // IsViewable needs the window and all its ancestors mapped.
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

std::vector<window_box>
children_of(Display *dpy, Window w)
{
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    std::vector<window_box> out;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &n))
        return out;
    // Keeps only viewable children, in the bottom-to-top stacking order XQueryTree gives.
    for (unsigned i = 0; i < n; i++)
        if (viewable(dpy, kids[i]))
            out.push_back(box_of(dpy, kids[i]));
    if (kids)
        XFree(kids);
    return out;
}

static bool
has_class_and_name(Display *dpy, Window w, const std::string &cls, const std::string &name)
{
    XClassHint hint{};
    if (!XGetClassHint(dpy, w, &hint))
        return false;
    // The class must match exactly; an empty name skips the title check.
    bool ok = hint.res_class && cls == hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (!ok || name.empty())
        return ok;
    char *wm_name = nullptr;
    // rfind(name, 0) == 0 tests for a prefix: the title "vistrel - data" matches "vistrel".
    ok = XFetchName(dpy, w, &wm_name) && wm_name && std::string(wm_name).rfind(name, 0) == 0;
    XFree(wm_name);
    return ok;
}

bool
find_top_level(Display *dpy, const std::string &cls, const std::string &name, double seconds,
               window_box *out)
{
    for (double end = now() + seconds; now() < end; sleep_seconds(0.02)) {
        // Waits until the server has handled every earlier request, so the tree walk sees their
        // effects.
        XSync(dpy, False);
        for (const window_box &b : children_of(dpy, DefaultRootWindow(dpy)))
            if (has_class_and_name(dpy, b.id, cls, name)) {
                *out = b;
                return true;
            }
    }
    return false;
}

bool
find_main_window(Display *dpy, double seconds, main_window *out)
{
    if (!find_top_level(dpy, "Vistrel", "vistrel", seconds, &out->shell))
        return false;
    std::vector<window_box> form = children_of(dpy, out->shell.id);
    // Expects shell, one form, then two parts; a layout not yet complete gives false, though
    // out->shell is already written.
    if (form.size() != 1)
        return false;
    std::vector<window_box> parts = children_of(dpy, form[0].id);
    if (parts.size() != 2)
        return false;
    // Sorted top to bottom, so the bar lies above the canvas; the buttons are sorted left to
    // right.
    std::sort(parts.begin(), parts.end(),
              [](const window_box &a, const window_box &b) { return a.rel_y < b.rel_y; });
    out->bar = parts[0];
    out->canvas = parts[1];
    out->buttons = children_of(dpy, out->bar.id);
    std::sort(out->buttons.begin(), out->buttons.end(),
              [](const window_box &a, const window_box &b) { return a.rel_x < b.rel_x; });
    return true;
}

void
press_at(Display *dpy, int x, int y, unsigned button)
{
    // Screen -1 means the current screen; the motion, press and release all go at once.
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XSync(dpy, False);
}

void
press_on(Display *dpy, const window_box &w, unsigned button)
{
    press_at(dpy, w.x + w.width / 2, w.y + w.height / 2, button);
}

void
press_down_on(Display *dpy, const window_box &w, unsigned button)
{
    // Leaves the button held, for release_and_click to finish.
    XTestFakeMotionEvent(dpy, -1, w.x + w.width / 2, w.y + w.height / 2, CurrentTime);
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XSync(dpy, False);
}

void
release_and_click(Display *dpy, unsigned button, unsigned long gap_ms)
{
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    // The last argument is a delay in ms the server waits before the event, so this press comes
    // gap_ms after the release.
    XTestFakeButtonEvent(dpy, button, True, gap_ms);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XSync(dpy, False);
}

void
double_click_on(Display *dpy, const window_box &w, unsigned button, unsigned long gap_ms)
{
    press_down_on(dpy, w, button);
    release_and_click(dpy, button, gap_ms);
}

void
triple_click_on(Display *dpy, const window_box &w, unsigned long gap_ms)
{
    XTestFakeMotionEvent(dpy, -1, w.x + w.width / 2, w.y + w.height / 2, CurrentTime);
    for (int k = 0; k < 3; k++) {
        // The first press goes at once and each later one gap_ms after the previous release.
        XTestFakeButtonEvent(dpy, 1, True, k == 0 ? CurrentTime : gap_ms);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    }
    XSync(dpy, False);
}

void
type_keysym(Display *dpy, unsigned long keysym)
{
    KeyCode code = XKeysymToKeycode(dpy, keysym);
    // A keysym that is not on its key's unshifted level, such as '+' sharing a key with '=' on
    // common layouts, is typed with Shift_L held.
    bool shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != keysym;
    KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XSync(dpy, False);
}

void
type_text(Display *dpy, const std::string &text)
{
    for (char c : text) {
        // Each character's code is used as its keysym, as Latin-1 keysyms equal their codes.
        unsigned long sym = static_cast<unsigned char>(c);
        if (c == '.')
            sym = XK_period;
        else if (c == '-')
            sym = XK_minus;
        else if (c == ' ')
            sym = XK_space;
        else if (c == '+')
            sym = XK_plus;
        type_keysym(dpy, sym);
    }
}

void
resize_window(Display *dpy, Window w, int width, int height)
{
    XResizeWindow(dpy, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // Sync so the resize has reached the server before the caller polls the new size.
    XSync(dpy, False);
}

std::vector<unsigned long>
grab_area(Display *dpy, Window w, int width, int height)
{
    std::vector<unsigned long> pixels;
    XImage *img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // XGetImage fails on a window that went; the caller then gets an empty vector.
    if (!img)
        return pixels;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Row-major order, index y * width + x, as picture_difference reads it with i % w and i / w.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels.push_back(XGetPixel(img, x, y));
    XDestroyImage(img);
    return pixels;
}

std::vector<unsigned long>
grab(Display *dpy, const window_box &w)
{
    return grab_area(dpy, w.id, w.width, w.height);
}

static int
count_below(Display *dpy, Window w)
{
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &n))
        return 0;
    // Counts the window itself plus all its descendants; a failed query counts 0.
    int count = 1;
    for (unsigned i = 0; i < n; i++)
        count += count_below(dpy, kids[i]);
    if (kids)
        XFree(kids);
    return count;
}

int
count_windows(Display *dpy)
{
    XSync(dpy, False);
    // The count includes the root window itself.
    return count_below(dpy, DefaultRootWindow(dpy));
}
