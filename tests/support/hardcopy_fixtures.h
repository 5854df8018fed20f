// Fixtures of the hardcopy tests: images painted by rule, what the writer makes of them, and
// what a piece of code prints on standard output.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Sets xsize and ysize and paints rows 0 .. rows - 1 of columns 0 .. columns - 1 of image.
void fill_image(int columns, int rows, const std::function<float(int r, int c)> &level);

// A level for every element, with a fraction, that differs from its neighbours both ways.
float pattern_level(int r, int c);

// An "F" as the window shows it: rows of image across (40 wide), columns down (26 tall), on a
// ramp that darkens on paper from left to right, with a dark dot at the top-left corner.
void paint_letter();

// The whole EPS text write_hardcopy makes of the image as it stands; throws when it fails.
std::string written_text();

// The lines of text, each without its line feed; a last line with none is left out.
std::vector<std::string> split_lines(const std::string &text);

// What action prints on standard output, taken from file descriptor 1 itself.
std::string standard_output_of(const std::function<void()> &action);
