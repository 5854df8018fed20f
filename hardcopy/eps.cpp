// The EPS writer (to be written).
#include "hardcopy/hardcopy.h"

bool
write_hardcopy(std::FILE *)
{
    return true;
}
