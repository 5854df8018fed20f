// The viewing-angle dialog that "Rotate" opens: sixteen children built from one table at every
// opening, and the handlers that accept (store the angles, render again) or cancel it.
// Start reading at rotate_toggle().
#include "render/plot_state.h"
#include "ui/viewer.h"

#include <Xm/BulletinB.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <climits>
#include <cmath>
#include <cstdio>

int question_status;
Widget question_popup;
Widget question_edit1;
Widget question_edit2;
int rotate;

enum class child_role { label, rotation_field, elevation_field, ok_button, cancel_button };

struct dialog_child {
    WidgetClass *widget_class;
    const char *name;
    const char *text; // label or button text; null for the two fields
    Position x, y;    // inside the bulletin board
    child_role role;
};

static const dialog_child dialog_children[] = {
    {&xmLabelWidgetClass, "msg", "Rotation Angles", 60, 5, child_role::label},
    {&xmLabelWidgetClass, "msg", "You may now pick the angles of viewing orientation.", 5, 30,
     child_role::label},
    {&xmLabelWidgetClass, "msg", "This consists of two angles (in degrees).", 5, 45,
     child_role::label},
    {&xmLabelWidgetClass, "msg", "The first angle is the degree of rotation about the Z-axis.", 5,
     60, child_role::label},
    {&xmLabelWidgetClass, "msg", "It rotates the viewing-cube right-or-left.", 5, 75,
     child_role::label},
    {&xmLabelWidgetClass, "msg", "Zero degrees is looking straight-on.", 5, 90, child_role::label},
    {&xmLabelWidgetClass, "msg", "Angles greater than 90-degrees will view from a different side.",
     5, 105, child_role::label},
    {&xmLabelWidgetClass, "msg", " (A good angle might be 40 degrees.)", 5, 120, child_role::label},
    {&xmLabelWidgetClass, "msg", "What angle of rotation do you pick ?", 5, 135, child_role::label},
    {&xmTextWidgetClass, "field1", nullptr, 100, 155, child_role::rotation_field},
    {&xmLabelWidgetClass, "msg",
     "The second angle is the angle of up-down tilt or elevation perspective.", 5, 190,
     child_role::label},
    {&xmLabelWidgetClass, "msg", " (A good angle might be 20 degrees.)", 5, 205, child_role::label},
    {&xmLabelWidgetClass, "msg", "What elevation perspective viewing angle do you pick ? ", 5, 220,
     child_role::label},
    {&xmTextWidgetClass, "field1", nullptr, 100, 240, child_role::elevation_field},
    {&xmPushButtonWidgetClass, "button", "  OK  ", 5, 290, child_role::ok_button},
    {&xmPushButtonWidgetClass, "button", "Cancel", 350, 290, child_role::cancel_button},
};

static void
set_angle_text(Widget field, float angle)
{
    char text[64];
    std::snprintf(text, sizeof text, "%2.1f", angle);
    XmTextSetString(field, text);
}

// Registers what the child does and keeps the two fields; called right after its creation.
static void
bind_child(Widget w, child_role role)
{
    switch (role) {
    case child_role::label:
        break;
    case child_role::rotation_field:
        question_edit1 = w;
        XtAddCallback(w, XmNactivateCallback, accept_rotation, w);
        set_angle_text(w, R_angle);
        break;
    case child_role::elevation_field:
        question_edit2 = w;
        XtAddCallback(w, XmNactivateCallback, accept_rotation, w);
        set_angle_text(w, E_angle);
        break;
    case child_role::ok_button:
        XtAddEventHandler(w, ButtonPressMask, False, accept_rotation, nullptr);
        break;
    case child_role::cancel_button:
        XtAddEventHandler(w, ButtonPressMask, False, cancel_question, nullptr);
        break;
    }
}

// Without the font "6x13" the children keep the toolkit's default font (fonts is then null).
static void
create_child(const dialog_child &c, XmFontList fonts)
{
    // XtSetArg names its first argument twice: the index moves on in statements of its own.
    Arg args[4];
    Cardinal n = 0;
    XmString label = nullptr;
    if (fonts != nullptr) {
        XtSetArg(args[n], XmNfontList, fonts);
        n++;
    }
    if (c.text != nullptr) {
        label = XmStringCreate(const_cast<char *>(c.text), XmSTRING_DEFAULT_CHARSET);
        XtSetArg(args[n], XmNlabelString, label);
        n++;
    }
    XtSetArg(args[n], XmNx, c.x);
    n++;
    XtSetArg(args[n], XmNy, c.y);
    n++;
    Widget w = XtCreateManagedWidget(c.name, *c.widget_class, question_popup, args, n);
    if (label != nullptr)
        XmStringFree(label);
    bind_child(w, c.role);
}

// The font is loaded at the first opening and kept: every opening's font list refers to it, and
// a closed dialog's lists go only when the toolkit has finished destroying it. Null without it.
static XFontStruct *
dialog_font(Display *dpy)
{
    static XFontStruct *font = XLoadQueryFont(dpy, "6x13");
    return font;
}

void
rotate_toggle(Widget w, XtPointer, XEvent *, Boolean *)
{
    if (question_status != 0)
        return;
    question_status = 1;
    Arg args[1];
    XtSetArg(args[0], XmNautoUnmanage, False);
    question_popup = XmCreateBulletinBoardDialog(w, const_cast<char *>("board"), args, 1);
    XFontStruct *font = dialog_font(XtDisplay(w));
    XmFontList fonts = font ? XmFontListCreate(font, XmSTRING_DEFAULT_CHARSET) : nullptr;
    for (const dialog_child &c : dialog_children)
        create_child(c, fonts);
    // Every child keeps its own copy: ours would otherwise be lost at each opening.
    if (fonts != nullptr)
        XmFontListFree(fonts);
    XtManageChild(question_popup);
    XSetInputFocus(XtDisplay(w), PointerRoot, RevertToParent, CurrentTime);
}

// A text that holds no leading number, or one that reads as infinite or NaN, keeps the angle.
static void
read_angle(const char *text, float *angle)
{
    float v = 0.0f;
    if (text != nullptr && std::sscanf(text, "%f", &v) == 1 && std::isfinite(v))
        *angle = v;
}

// Takes whole quarter turns off a rotation of 90 or more; returns how many (capped at INT_MAX,
// only "above 0" matters).
static int
take_quarter_turns(float *angle)
{
    if (!(*angle >= 90.0f))
        return 0;
    float rest = std::fmod(*angle, 90.0f);
    double turns = std::round((static_cast<double>(*angle) - rest) / 90.0);
    *angle = rest;
    return turns >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(turns);
}

// Every opening builds a new dialog, so a closed one is never shown again: it is destroyed with
// its shell (the toolkit finishes that once the handler that closed it has returned).
static void
close_dialog()
{
    XtUnmanageChild(question_popup);
    question_status = 0;
    XtDestroyWidget(XtParent(question_popup));
    question_popup = question_edit1 = question_edit2 = nullptr;
}

static void
accept_dialog()
{
    char *rotation_text = XmTextGetString(question_edit1);
    char *elevation_text = XmTextGetString(question_edit2);
    read_angle(rotation_text, &R_angle);
    read_angle(elevation_text, &E_angle);
    std::printf(" (R_angle=%2.2f, E_angle=%2.2f)\n", R_angle, E_angle);
    rotate = take_quarter_turns(&R_angle);
    if (rotate > 0)
        rotation();
    XtFree(rotation_text);
    XtFree(elevation_text);
    close_dialog();
    resize(global_image_data->canvas_ref, global_image_data, nullptr);
}

void
accept_rotation(Widget, XtPointer, XEvent *, Boolean *)
{
    accept_dialog();
}

void
accept_rotation(Widget, XtPointer, XtPointer)
{
    accept_dialog();
}

void
cancel_question(Widget, XtPointer, XEvent *, Boolean *)
{
    close_dialog();
}

// Called once by acceptance when it took quarter turns off R_angle. It does nothing: the
// reduced angle is all a rendering needs.
void
rotation()
{
}
