// The Print button's press handler, the only X side of the hardcopy; ui/ registers it.
#pragma once

#include <X11/Intrinsic.h>

// Writes the last rendering to "ljet.ps" in the current directory and reports on standard output.
void hardcopy(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_to_dispatch);
