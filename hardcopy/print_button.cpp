// The Print button's handler: the only X side of the hardcopy, a shell around the X-free
// write_hardcopy_file(). It ignores its arguments: what it writes is the last rendering.
#include "hardcopy/print_button.h"

#include "hardcopy/hardcopy.h"

void
hardcopy(Widget, XtPointer, XEvent *, Boolean *)
{
    write_hardcopy_file(hardcopy_name);
}
