// The X application's contract: the state the Motif front owns (the application record, the grey
// ramp, the widgets, the angle dialog) and the operations the program, the tests and the benchmark
// call. Start reading at main() in ui/main.cpp; the render-and-show cycle is ui/canvas.cpp.
#pragma once

#include <X11/Intrinsic.h>
#include <cstdint>

constexpr int ramp_levels = 64; // grey levels 0..63 of the ramp; the renderer uses 0..59

// The single application record: the canvas with its GC and off-screen copy.
struct image_data {
    GC gc;                // on the default root; foreground set before every fill and point
    Pixmap pixmap;        // off-screen copy of the canvas picture; 0 = none. Canvas-sized, but
                          // never wider or taller than a picture can be (the rest is level 0)
    std::uint16_t width;  // canvas width in pixels, as last read from the canvas
    std::uint16_t height; // canvas height in pixels, as last read from the canvas
    Widget canvas_ref;    // the canvas itself: the dialog renders again on it
};

// ---- Render-and-show state (ui/canvas.cpp): written at start-up and by resize/draw_image,
// ---- read by the handlers and by the angle dialog.
extern image_data data;                         // the one record; client data of the callbacks
extern image_data *global_image_data;           // points at data from the first step of main on
extern std::uint32_t color_pallet[ramp_levels]; // X pixel value showing grey level n; 0 is black
extern XColor current_color;                    // scratch record of colour queries
extern int valid_flag;                          // 1 once the window is realised: renderings allowed
extern char *plotfname;                         // heap copy of the data file name; null until set
extern Widget canvas;                           // the drawing area; every shown point goes to it

// ---- Widgets of the main window (ui/main.cpp): set once at start-up.
extern Widget toplevel;   // the application shell
extern Widget frame_work; // the form "framework"
extern Widget bb1;        // the button bar "bulletin", the canvas's top neighbour

// ---- Angle dialog (ui/dialog.cpp): written and read by its three handlers only.
extern int question_status;   // 1 while a dialog is open (even if the window manager closed it)
extern Widget question_popup; // bulletin board of the open dialog; null once it is closed
extern Widget question_edit1; // its rotation field
extern Widget question_edit2; // its elevation field
extern int rotate;            // quarter turns the latest acceptance took off R_angle, capped

// ---- Grey ramp and canvas (ui/canvas.cpp).
void load_rgb(Widget w);
void init_data(Widget w, image_data *d);
void redisplay(Widget w, XtPointer client_data, XtPointer call_data);
void resize(Widget w, XtPointer client_data, XtPointer call_data);
void draw_image();
void draw_point(int x, int y, int level);
// plotfname becomes a heap copy of name. Without memory for the copy the program cannot know
// which file to read: it says so and ends with status 1 rather than read another.
void name_data_file(const char *name);
void get_current_color(Widget w, unsigned long pixel);
// draw_image on the sizes xsize and ysize hold, without reading the canvas's: the canvas's named
// way to render by itself. Nothing calls it; the program renders through resize alone.
void create_image();

// ---- Angle dialog (ui/dialog.cpp). accept_rotation serves as the OK button's press handler and
// ---- as the fields' activate callback.
void rotate_toggle(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_to_dispatch);
void accept_rotation(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_to_dispatch);
void accept_rotation(Widget w, XtPointer client_data, XtPointer call_data);
void cancel_question(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_to_dispatch);
void rotation();
