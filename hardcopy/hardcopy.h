// The EPS hardcopy: write_hardcopy() writes the last rendering's image to a stream
// (hardcopy/eps.cpp) and write_hardcopy_file() puts it into "ljet.ps"
// (hardcopy/file_replacement.cpp); both are X-free, read image, xsize and ysize, and change
// nothing. The Print handler (hardcopy/print_button.h) wraps them.
#pragma once

#include <cstdio>

constexpr const char *hardcopy_name = "ljet.ps"; // fixed, relative to the current directory

// Writes the whole EPS file for image over xsize by ysize to out (extents outside 0..1999 are
// held to that range, so the buffer is never overrun). Returns false when a write failed (the
// stream's error state), true otherwise. Does not close out.
bool write_hardcopy(std::FILE *out);

// Writes the hardcopy to path and prints the one report on standard output: the open error, the
// write error (a failed write or close, or a name another file took meanwhile), or the two-line
// success report. The kernel opens an existing path, following its links; the print is written
// whole into a new file beside the file opened, which then takes that file's name, so a failure
// leaves everything as it was. The files written in place instead are listed in README.md,
// under "What may surprise". The Print handler calls it with hardcopy_name.
void write_hardcopy_file(const char *path);
