// The program's entry: builds the main window (four buttons above the canvas), reads the command
// line, renders the data file once and runs the toolkit's loop until "Quit". Start reading at
// main(); the render-and-show cycle is ui/canvas.cpp, the angle dialog ui/dialog.cpp.
#include "hardcopy/print_button.h"
#include "input/data_input.h"
#include "ui/viewer.h"

#include <Xm/BulletinB.h>
#include <Xm/Display.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

Widget toplevel;
Widget frame_work;
Widget bb1;

static void
quit(Widget w, XtPointer, XEvent *, Boolean *)
{
    XtCloseDisplay(XtDisplay(w));
    std::exit(0);
}

// "ReDraw" renders at the canvas's size, whichever widget the toolkit hands the handler.
static void
redraw_pressed(Widget, XtPointer client_data, XEvent *, Boolean *)
{
    resize(canvas, client_data, nullptr);
}

struct main_button {
    const char *label;
    Position x, y; // inside the button bar
    XtEventHandler action;
    bool gets_data; // client data is the application record
};

static const main_button main_buttons[] = {
    {"Rotate", 10, 10, rotate_toggle, true},
    {"ReDraw", 70, 10, redraw_pressed, true},
    {"Print", 120, 10, hardcopy, true},
    {"Quit", 170, 10, quit, false},
};

static void
create_buttons()
{
    for (const main_button &b : main_buttons) {
        XmString label = XmStringCreate(const_cast<char *>(b.label), XmSTRING_DEFAULT_CHARSET);
        Arg args[3];
        XtSetArg(args[0], XmNlabelString, label);
        XtSetArg(args[1], XmNx, b.x);
        XtSetArg(args[2], XmNy, b.y);
        Widget w = XtCreateManagedWidget("button", xmPushButtonWidgetClass, bb1, args, 3);
        XmStringFree(label);
        XtAddEventHandler(w, ButtonPressMask, False, b.action, b.gets_data ? &data : nullptr);
    }
}

// A press of the middle button on a push button begins a drag of its label, and the drag takes
// the presses that follow for itself: no label is dragged, so every press reaches its handler.
static void
forbid_label_drags()
{
    Arg arg[1];
    XtSetArg(arg[0], XmNenableUnselectableDrag, False);
    XtSetValues(XmGetXmDisplay(XtDisplay(toplevel)), arg, 1);
}

static void
print_usage()
{
    std::printf(
        " Usage: vistrel [X Toolkit options] [-z_range min max] [-XRES n] [-YRES n]"
        " [-NSMOOTH n] [data file]\n"
        "   Draws the data file (default test.dat) as a shaded surface; the file is read again\n"
        "   at every rendering. Two kinds of data file:\n"
        "     Z-only: one height per line, each row of the grid ended by a line NEXT;\n"
        "     X,Y,Z:  one point per line, x y z, interpolated onto a square grid.\n"
        "   Lines whose first word begins with ! are comments.\n"
        "   -z_range min max  clamps every height to min..max.\n"
        "   -XRES, -YRES, -NSMOOTH take one value each and ignore it.\n");
}

[[noreturn]] static void
command_line_error(const char *format, const char *word)
{
    std::printf(format, word);
    std::exit(1);
}

// An infinite or NaN bound would give the renderer an infinite height range: refused as bad.
static bool
read_bound(const char *word, float *bound)
{
    return std::sscanf(word, "%f", bound) == 1 && std::isfinite(*bound);
}

static void
read_z_range(int argc, char **argv, int i)
{
    if (i + 1 >= argc)
        command_line_error(" ERROR: Missing command arguement on Z_RANGE min.\n", "");
    if (!read_bound(argv[i + 1], &hard_min_z))
        command_line_error(" ERROR: Bad Z_RANGE min arguement '%s'.\n", argv[i + 1]);
    if (i + 2 >= argc)
        command_line_error(" ERROR: Missing command arguement on Z_RANGE max.\n", "");
    if (!read_bound(argv[i + 2], &hard_max_z))
        command_line_error(" ERROR: Bad Z_RANGE max arguement '%s'.\n", argv[i + 2]);
    if (hard_min_z > hard_max_z)
        std::swap(hard_min_z, hard_max_z);
}

static bool
skips_a_value(const char *word)
{
    return !std::strcmp(word, "-XRES") || !std::strcmp(word, "-YRES") ||
           !std::strcmp(word, "-NSMOOTH");
}

// The words the toolkit left; options are matched whole and case-sensitively.
static void
read_command_line(int argc, char **argv)
{
    for (int i = 1; i < argc;) {
        const char *word = argv[i];
        if (word[0] != '-') {
            name_data_file(word);
            i += 1;
        } else if (skips_a_value(word)) {
            i += 2;
        } else if (!std::strcmp(word, "-z_range")) {
            read_z_range(argc, argv, i);
            i += 3;
        } else if (!std::strcmp(word, "-HELP")) {
            print_usage();
            std::exit(0);
        } else {
            i += 1;
        }
    }
}

static void
attach_layout()
{
    Arg args[5];
    XtSetArg(args[0], XmNtopAttachment, XmATTACH_FORM);
    XtSetArg(args[1], XmNleftAttachment, XmATTACH_FORM);
    XtSetArg(args[2], XmNrightAttachment, XmATTACH_FORM);
    XtSetValues(bb1, args, 3);
    XtSetArg(args[0], XmNrightAttachment, XmATTACH_FORM);
    XtSetArg(args[1], XmNbottomAttachment, XmATTACH_FORM);
    XtSetArg(args[2], XmNtopAttachment, XmATTACH_WIDGET);
    XtSetArg(args[3], XmNtopWidget, bb1);
    XtSetArg(args[4], XmNleftAttachment, XmATTACH_FORM);
    XtSetValues(canvas, args, 5);
}

int
main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    global_image_data = &data;
    toplevel = XtInitialize(argc > 0 ? argv[0] : "vistrel", "Vistrel", nullptr, 0, &argc, argv);
    forbid_label_drags();
    Arg size[2];
    XtSetArg(size[0], XmNwidth, 350);
    XtSetArg(size[1], XmNheight, 250);
    XtSetValues(toplevel, size, 2);
    frame_work = XtCreateManagedWidget("framework", xmFormWidgetClass, toplevel, nullptr, 0);
    bb1 = XtCreateManagedWidget("bulletin", xmBulletinBoardWidgetClass, frame_work, nullptr, 0);
    canvas = XtCreateManagedWidget("canvas", xmDrawingAreaWidgetClass, frame_work, nullptr, 0);
    load_rgb(canvas);
    create_buttons();
    read_command_line(argc, argv);
    init_data(canvas, &data);
    XtAddCallback(canvas, XmNexposeCallback, redisplay, &data);
    XtAddCallback(canvas, XmNresizeCallback, resize, &data);
    attach_layout();
    XtRealizeWidget(toplevel);
    // The window shows while the first rendering reads the file, however long that takes.
    XFlush(XtDisplay(toplevel));
    valid_flag = 1;
    resize(canvas, &data, nullptr);
    XtMainLoop();
    return 0;
}
