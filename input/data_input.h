// The data file input's contract: loadxyz reads the named file into the value grid of
// render/plot_state.h and plots it. Start reading at loadxyz() in input/file_kind.cpp.
#pragma once

// ---- Clamp range: set by the command line (ui/), applied by both readers.
extern float hard_min_z; // 1e10 at start; the range is active while hard_min_z < hard_max_z
extern float hard_max_z; // -1e10 at start

// Reads the file (detecting its kind), fills the value grid and calls plot_data. A file that
// cannot be opened prints the two-line message and ends the process with status 1.
void loadxyz(const char *fname);
