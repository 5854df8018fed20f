// Tests of the X application's viewing-angle dialog: opening, the fields, accepting, cancelling.
// The real vistrel runs on a private Xvfb, driven with XTest presses and checked with XGetImage
// against a rendering made in this process; the shared session is tests/support/viewer_session.h.
#include "render/plot_state.h"
#include "tests/support/child.h"
#include "tests/support/x_environment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

struct angle_row {
    const char *name;
    const char *rotation;  // typed into the rotation field; null leaves it as opened
    const char *elevation; // the same for the elevation field
    accept_by how;
    float printed_r, printed_e; // the angles on the printed line
};

TEST(Dialog, AcceptedAnglesArePrintedReducedAndRendered)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    Display *dpy = true_colour.dpy;
    const float reduced_1e30 = as_shown(std::fmod(1e30f, 90.0f));
    // clang-format off
    const angle_row rows[] = {
        {"200 and 20 typed", "200", "20", accept_by::return_in_rotation, 200, 20},
        {"next opening shows 20.0 and 20.0", nullptr, nullptr, accept_by::return_in_elevation, 20, 20},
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
    // clang-format on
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

TEST(Dialog, OpensOnceCancelChangesNothingQuitWhileOpen)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    Display *dpy = true_colour.dpy;
    XSetInputFocus(dpy, None, RevertToNone, CurrentTime);
    XSync(dpy, False);
    press_on(dpy, v.win.buttons[0], 2);
    dialog_window d;
    ASSERT_TRUE(find_dialog(dpy, &d));
    EXPECT_TRUE(wait_focus_follows_pointer(dpy)) << "the opening did not give the focus away";
    EXPECT_EQ(field_text(dpy, d.rotation), "30.0");
    EXPECT_EQ(field_text(dpy, d.elevation), "30.0");
    ASSERT_TRUE(move_aside(dpy, d));
    press_on(dpy, v.win.buttons[0], 1); // a second press opens nothing
    ASSERT_TRUE(find_dialog(dpy, &d));
    edit_field(dpy, d.rotation, "77");
    edit_field(dpy, d.elevation, "11");
    press_on(dpy, d.cancel, 3);
    EXPECT_TRUE(wait_dialogs_gone(dpy));
    // Events are handled in order: once ReDraw has rendered, Cancel has done all it would.
    press_on(dpy, v.win.buttons[1], 1);
    ASSERT_TRUE(wait_output(&v.run, rendered, 2, step_wait));
    EXPECT_EQ(count_of(program_output(v.run), " (R_angle="), 0);
    EXPECT_EQ(lines_rendered(v.run), 2) << "Cancel rendered";

    press_on(dpy, v.win.buttons[0], 1); // cancelled: the angles are still 30 and 30
    ASSERT_TRUE(find_dialog(dpy, &d));
    accept(dpy, d, accept_by::ok_button_1);
    ASSERT_TRUE(wait_output(&v.run, angle_line(30, 30), 1, step_wait));

    ASSERT_TRUE(wait_output(&v.run, rendered, 3, step_wait));
    ASSERT_TRUE(wait_dialogs_gone(dpy)); // it covers "Rotate" until its unmapping is flushed
    press_on(dpy, v.win.buttons[0], 1);
    ASSERT_TRUE(find_dialog(dpy, &d));
    ASSERT_TRUE(move_aside(dpy, d));
    press_on(dpy, v.win.buttons[3], 1);
    ASSERT_TRUE(wait_exit(&v.run, step_wait));
    EXPECT_EQ(v.run.status, 0);
}

// One opening closed by Cancel or by OK; false when the dialog did not come or go.
bool
open_and_close(viewer *v, bool accept_it, int *accepted)
{
    Display *dpy = true_colour.dpy;
    press_on(dpy, v->win.buttons[0], 1);
    dialog_window d;
    if (!find_dialog(dpy, &d))
        return false;
    if (accept_it) {
        int renderings = lines_rendered(v->run);
        press_on(dpy, d.ok, 1);
        if (!wait_output(&v->run, " (R_angle=", ++*accepted, step_wait) ||
            !wait_output(&v->run, rendered, renderings + 1, step_wait))
            return false;
    } else {
        press_on(dpy, d.cancel, 1);
    }
    return wait_dialogs_gone(dpy);
}

// Every opening builds a new dialog, so a closed one must go with all it holds: after many
// openings the server has the windows and the program the memory they had after the first.
TEST(Dialog, ClosedDialogsLeaveNothingBehind)
{
    viewer v;
    ASSERT_EQ(launch(&v, true_colour, {}, {{"test.dat", grid_4x3}}), "");
    Display *dpy = true_colour.dpy;
    int accepted = 0;
    // The toolkit ends a closed dialog's windows only after the event that closed it; a ReDraw
    // after it is handled later still, so that its rendering marks a settled program.
    auto settle = [&] {
        const int renderings = lines_rendered(v.run);
        press_on(dpy, v.win.buttons[1], 1);
        return wait_output(&v.run, rendered, renderings + 1, step_wait);
    };
    ASSERT_TRUE(open_and_close(&v, false, &accepted));
    ASSERT_TRUE(open_and_close(&v, true, &accepted));
    ASSERT_TRUE(settle());
    int windows = -1; // once the server has done what the program sent, two counts agree
    ASSERT_TRUE(poll_until(step_wait, [&] {
        int before = windows;
        return (windows = count_windows(dpy)) == before;
    }));
#ifndef VISTREL_ADDRESS_SANITIZER // ASan keeps freed memory in quarantine
    const long resident = resident_kb(v.run);
#endif
    for (int k = 1; k < 50; k++) {
        ASSERT_TRUE(open_and_close(&v, false, &accepted)) << "Cancel, opening " << k + 1;
        ASSERT_TRUE(open_and_close(&v, true, &accepted)) << "OK, opening " << k + 1;
    }
    ASSERT_TRUE(settle());
    EXPECT_TRUE(poll_until(step_wait, [&] { return count_windows(dpy) == windows; }))
        << count_windows(dpy) << " windows, " << windows << " after the first openings";
#ifndef VISTREL_ADDRESS_SANITIZER
    // A dialog took some 40 KB: 98 of them would show as 4 MB.
    EXPECT_LT(resident_kb(v.run) - resident, 1024) << "KB more resident memory";
#endif
    // In a sanitizer build LeakSanitizer checks the heap when Quit ends the program.
    press_on(dpy, v.win.buttons[3], 1);
    ASSERT_TRUE(wait_exit(&v.run, step_wait));
    EXPECT_EQ(v.run.status, 0) << program_output(v.run);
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
    ASSERT_EQ(launch(&v, true_colour, args, {{"test.dat", grid_4x3}}), "");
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
        // clang-format off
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
    // clang-format on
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

} // namespace
