// The line reader, the tokenizer and the data-line front end that all three passes over a data
// file share: opening, the line loop, comments, blank lines, the keyword table, numbers and the
// clamp rule. Start at next_line().
#include "input/data_input.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *iz;

int
index_ch(const char *text, char c)
{
    for (int k = 0; text[k] != '\0'; k++)
        if (text[k] == c)
            return k;
    return -1;
}

void
substr(std::string &text, int first, int span)
{
    if (span < 0 || first < 0 || static_cast<size_t>(first) > text.size()) {
        text.clear();
        return;
    }
    text = text.substr(static_cast<size_t>(first), static_cast<size_t>(span) + 1);
}

// A run of delimiters counts as one, so no empty word stands between two of them; the delimiter
// that ends the word stays at the front of the line for the next call to skip (or keep).
void
next_word(std::string &line, std::string &word, const char *delims)
{
    size_t start = 0;
    while (start < line.size() && index_ch(delims, line[start]) >= 0)
        start++;
    size_t end = start;
    while (end < line.size() && index_ch(delims, line[end]) < 0)
        end++;
    word.assign(line, start, end - start);
    line.erase(0, end);
}

// A carriage return is an ordinary character; only a newline ends a line. A read error ends
// the line like the end of the file, and the pass sees it through ferror.
void
read_line(std::string &line)
{
    line.clear();
    int c;
    while ((c = std::getc(iz)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    size_t nul = line.find('\0');
    if (nul != std::string::npos)
        line.erase(nul);
}

void
caps_copy(const char *src, std::string &dst)
{
    dst.clear();
    for (; *src != '\0'; src++)
        dst.push_back(*src >= 'a' && *src <= 'z' ? static_cast<char>(*src - 'a' + 'A') : *src);
}

int
str_match(const char *text, const char *key)
{
    for (; *key != '\0'; text++, key++)
        if (*text != *key)
            return 0;
    return 1;
}

namespace
{

enum keyword_effect { skipped, data_line, ends_row };

struct keyword {
    const char *word;
    bool exact;               // the whole first word, not a prefix of it
    keyword_effect effect[3]; // by keyword_column: detection, Z-only, X,Y,Z
};

} // namespace

// TITLE already covers the three longer title keywords; they stay listed as the format has them.
static const keyword keywords[] = {
    {"NEXT", false, {skipped, ends_row, skipped}},
    {"TITLE", false, {skipped, skipped, skipped}},
    {"TITLE_X", false, {skipped, skipped, skipped}},
    {"TITLE_Y", false, {skipped, skipped, skipped}},
    {"TITLE_Z", false, {skipped, skipped, skipped}},
    {"ANNO", false, {skipped, skipped, skipped}},
    {"COLOR", false, {skipped, data_line, skipped}},
    {"THICKNESS", false, {skipped, data_line, data_line}},
    {"REPLACE_X_AXIS", false, {skipped, skipped, skipped}},
    {"REPLACE_Y_AXIS", false, {skipped, skipped, skipped}},
    {"REPLACE_Z_AXIS", false, {skipped, skipped, skipped}},
    {"UPPER_BOUNDARY", true, {skipped, data_line, skipped}},
    {"LOWER_BOUNDARY", true, {skipped, data_line, skipped}},
    {"LEFT_BOUNDARY", true, {skipped, data_line, skipped}},
    {"RIGHT_BOUNDARY", true, {skipped, data_line, skipped}},
};

static keyword_effect
keyword_effect_of(const std::string &caps, keyword_column column)
{
    for (const keyword &k : keywords) {
        bool match = k.exact ? caps == k.word : str_match(caps.c_str(), k.word) == 1;
        if (match)
            return k.effect[column];
    }
    return data_line;
}

[[noreturn]] static void
cannot_open(const char *fname)
{
    std::printf(" NO, %cI cannot open any file named '%s' Please try again.\n", 7, fname);
    std::printf("   (For help, re-invoke with the ''-HELP'' command line option.)\n");
    std::fflush(stdout);
    std::exit(1);
}

// Every rendering reads the file by name in two passes, which a FIFO, a device or a socket
// cannot give; opening without blocking keeps a FIFO with no writer from stopping the program
// before it can say so. A directory opens and its first read fails: each pass ends as on an
// empty file. O_NOCTTY: a terminal named as the data file must not become the controlling one.
void
open_pass(data_pass &pass, const char *fname, keyword_column column)
{
    int fd = open(fname, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        cannot_open(fname);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        cannot_open(fname);
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        close(fd);
        std::printf(" NO, %cI cannot read '%s': it is not a regular file. Please try again.\n", 7,
                    fname);
        std::fflush(stdout);
        std::exit(1);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        (iz = fdopen(fd, "r")) == nullptr) {
        close(fd);
        cannot_open(fname);
    }
    pass.fname = fname;
    pass.column = column;
    pass.line_number = 0;
}

void
close_pass(data_pass &)
{
    std::fclose(iz);
    iz = nullptr;
}

// Gives the next data line (its first word in pass.word, the rest in pass.line) or, in the
// Z-only pass, a row end. A last line that no newline ends is dropped with the end of the file.
line_kind
next_line(data_pass &pass)
{
    for (;;) {
        read_line(pass.line);
        if (pass.line_number < INT_MAX)
            pass.line_number++;
        if (std::feof(iz) || std::ferror(iz))
            return line_end_of_file;
        next_word(pass.line, pass.word, " \t,=");
        if (pass.word.empty() || pass.word[0] == '!')
            continue;
        caps_copy(pass.word.c_str(), pass.caps);
        switch (keyword_effect_of(pass.caps, pass.column)) {
        case skipped:
            continue;
        case ends_row:
            return line_ends_row;
        case data_line:
            return line_data;
        }
    }
}

// Control bytes come out as \ooo, so a data file cannot drive the terminal; the word ends at its
// first NUL, as "%s" would end it.
static void
print_word(const std::string &word)
{
    const char *text = word.c_str();
    for (;;) {
        size_t run = 0;
        while (text[run] != '\0' && static_cast<unsigned char>(text[run]) >= 0x20 &&
               text[run] != 0x7f)
            run++;
        std::fwrite(text, 1, run, stdout);
        if (text[run] == '\0')
            return;
        std::printf("\\%03o", static_cast<unsigned char>(text[run]));
        text += run + 1;
    }
}

bool
parse_value(const data_pass &pass, const std::string &word, value_role role, float &value)
{
    static const char *const bad[] = {" Bad X-value '", " Bad Y-value '", " Bad Z-value '"};
    float parsed;
    if (std::sscanf(word.c_str(), "%f", &parsed) == 1) {
        value = parsed;
        return true;
    }
    std::fputs(bad[role], stdout);
    print_word(word);
    std::printf("' on line %d of file '%s'.\n", pass.line_number, pass.fname);
    return false;
}

float hard_min_z = 1e10f;
float hard_max_z = -1e10f;

bool
clamp_active()
{
    return hard_min_z < hard_max_z;
}

double
clamp_value(double value)
{
    if (value < hard_min_z)
        value = hard_min_z;
    if (value > hard_max_z)
        value = hard_max_z;
    return value;
}
