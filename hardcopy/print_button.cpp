// The Print button's handler: a thin shell around write_hardcopy (to be written).
#include "hardcopy/print_button.h"

#include "hardcopy/hardcopy.h"

void
hardcopy(Widget, XtPointer, XEvent *, Boolean *)
{
}
