// The EPS hardcopy: write_hardcopy() writes the last rendering's image to a stream; the Print
// button's handler (hardcopy/print_button.cpp, linked into the program) wraps it for "ljet.ps".
#pragma once

#include <cstdio>

// Writes the whole EPS file for image over xsize by ysize to out. Returns false when a write
// failed (the stream's error state), true otherwise. Does not close out.
bool write_hardcopy(std::FILE *out);
