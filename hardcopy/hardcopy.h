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
// write error (a failed write or close), or the two-line success report. The kernel opens path
// (making it when it is missing) and follows its links. A regular file with one name gets a new
// file beside it, renamed over it only once every write and the close succeeded, so a failure
// leaves it as it was, and a file the press made is taken away again. Written in place instead,
// a regular file emptied first: a FIFO or a device; a file with a second hard link; a file whose
// folder takes no new file, or whose owner the new file cannot keep; a file the rename cannot
// replace (a mount point), or whose name the kernel cannot give. The Print handler calls it
// with hardcopy_name.
void write_hardcopy_file(const char *path);
