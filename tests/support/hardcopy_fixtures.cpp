// Fixtures of the hardcopy tests.
#include "tests/support/hardcopy_fixtures.h"

#include "hardcopy/hardcopy.h"
#include "render/plot_state.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

void
fill_image(int columns, int rows, const std::function<float(int r, int c)> &level)
{
    // Only the given rows and columns are painted; any elements outside them keep their earlier
    // levels.
    xsize = columns;
    ysize = rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            image[r][c] = level(r, c);
}

float
pattern_level(int r, int c)
{
    // Across rows the level steps by 3 and across columns by 7, modulo 60. For example, r=1, c=2
    // gives (3+14)%60 = 17, plus 0.75, so 17.75.
    return static_cast<float>((3 * r + 7 * c) % 60) + 0.75f;
}

void
paint_letter()
{
    fill_image(26, 40, [](int r, int c) {
        const bool stem = r >= 4 && r < 10 && c >= 3 && c < 23;
        const bool top = c >= 3 && c < 8 && r >= 4 && r < 29;
        const bool middle = c >= 11 && c < 15 && r >= 4 && r < 21;
        // The single element (0,0) gets level 40, which is the dot in the corner.
        if (r == 0 && c == 0)
            return 40.0f;
        // The background rises with the row; for example, r=39 gives 1 + 14.43 = 15.43.
        return stem || top || middle ? 59.0f : 1.0f + 0.37f * static_cast<float>(r);
    });
}

std::string
written_text()
{
    char *bytes = nullptr;
    std::size_t size = 0;
    // The stream grows its buffer itself, and bytes and size are valid only after fclose. That is
    // why the string is built after it.
    std::FILE *out = open_memstream(&bytes, &size);
    if (out == nullptr)
        throw std::runtime_error("no memory stream for the hardcopy");
    const bool written = write_hardcopy(out);
    std::fclose(out);
    std::string text(bytes, size);
    // The buffer is freed before the failure check, so the path that throws does not leak it.
    std::free(bytes);
    if (!written)
        throw std::runtime_error("write_hardcopy failed on a memory stream");
    return text;
}

std::vector<std::string>
split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last line feed is never pushed, so "a\nb" gives {"a"}.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string
standard_output_of(const std::function<void()> &action)
{
    // Flushing first keeps output that was buffered earlier out of the capture.
    std::fflush(stdout);
    std::FILE *capture = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(capture), 1);
    action();
    // Flushing again moves the action's buffered stdio output into the capture before descriptor 1
    // is restored.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::rewind(capture);
    std::string text;
    for (int ch; (ch = std::fgetc(capture)) != EOF;)
        text += static_cast<char>(ch);
    std::fclose(capture);
    return text;
}
