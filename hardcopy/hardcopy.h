// The EPS hardcopy: write_hardcopy() writes the last rendering's image to a stream and
// write_hardcopy_file() makes "ljet.ps" of it; both are X-free (hardcopy/eps.cpp), read image,
// xsize and ysize, and change nothing. The Print handler (hardcopy/print_button.h) wraps them.
#pragma once

#include <cstdio>

constexpr const char *hardcopy_name = "ljet.ps"; // fixed, relative to the current directory

// Writes the whole EPS file for image over xsize by ysize to out (extents outside 0..1999 are
// held to that range, so the buffer is never overrun). Returns false when a write failed (the
// stream's error state), true otherwise. Does not close out.
bool write_hardcopy(std::FILE *out);

// Writes the hardcopy to path, following links, and prints the one report on standard output:
// the open error, the write error (a failed write or close), or the two-line success report.
// A regular file (or none yet) gets a new file beside it that is renamed over it only once every
// write and the close succeeded, so a failure leaves the old file as it was. A FIFO, a device,
// a file with a second hard link or one whose owner cannot be kept, and a file in a directory
// that takes no new file are written in place. The Print handler calls it with hardcopy_name.
void write_hardcopy_file(const char *path);
