// A program that presses Print once: it paints the tests' letter and writes it to ljet.ps in the
// current folder, with the report on standard output. Tests watch its system calls with strace.
#include "hardcopy/hardcopy.h"
#include "tests/support/hardcopy_fixtures.h"

int
main()
{
    paint_letter();
    write_hardcopy_file(hardcopy_name);
    return 0;
}
