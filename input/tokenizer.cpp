// The line reader, the tokenizer and the data-line front end that all three passes over a data
// file share: opening, the line loop, comments, blank lines, the keyword table, numbers and the
// clamp rule. Start at next_line().
#include "input/data_input.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

FILE *iz;

// A line longer than this is measured before it is stored, and a word longer than this is parsed
// without sscanf's own copy of it; no line of the format comes near it.
constexpr size_t long_text = 1 << 16;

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

// Room for n bytes, the text's contents being expendable. std::string would round a growth up
// to twice the old capacity, and hold the old buffer while it copies: let it go first.
static void
reserve_exactly(std::string &text, size_t n)
{
    if (text.capacity() >= n)
        return;
    std::string().swap(text);
    text.reserve(n);
}

static void
skip_rest_of_line()
{
    int c;
    while ((c = std::getc(iz)) != EOF && c != '\n')
        continue;
}

constexpr int stopped_by_max = 256; // no byte: store_bytes stored all it was allowed
constexpr int no_room = 257;        // nor this: memory for the line ran out

// Stores up to max more bytes of the line, stopping at its end or at a NUL; returns what
// stopped it: EOF, '\n', '\0' or stopped_by_max.
static int
store_bytes(std::string &line, size_t max)
{
    for (size_t k = 0; k < max; k++) {
        int c = std::getc(iz);
        if (c == EOF || c == '\n' || c == '\0')
            return c;
        line.push_back(static_cast<char>(c));
    }
    return stopped_by_max;
}

// store_bytes for a text that grows as it comes; after a NUL reads past the rest of the line.
// Returns no_room, the line read past and left empty, when memory for the text ran out.
static int
store_growing(std::string &line, size_t max)
{
    int c;
    try {
        c = store_bytes(line, max);
    } catch (const std::bad_alloc &) {
        std::string().swap(line);
        skip_rest_of_line();
        return no_room;
    }
    if (c == '\0')
        skip_rest_of_line();
    return c;
}

// The rest of a long line, in one buffer of its exact size: growing it as it comes would leave
// up to twice the line allocated. Measures the bytes to keep, allocates, then reads them again.
// False when that buffer cannot be had; the line has then been read past.
static bool
store_long_rest(std::string &line)
{
    off_t resume = ftello(iz);
    if (resume < 0)
        return store_growing(line, SIZE_MAX) != no_room;
    size_t more = 0;
    int c;
    while ((c = std::getc(iz)) != EOF && c != '\n' && c != '\0')
        more++;
    if (c == '\0')
        skip_rest_of_line();
    bool at_end = std::feof(iz) != 0;
    off_t after = ftello(iz);
    if (std::ferror(iz) || after < 0)
        return true;
    std::string head;
    head.swap(line);
    try {
        reserve_exactly(line, head.size() + more);
    } catch (const std::bad_alloc &) {
        return false;
    }
    line = head;
    if (fseeko(iz, resume, SEEK_SET) != 0)
        return true;
    store_bytes(line, more);
    fseeko(iz, after, SEEK_SET);
    // Seeking cleared the end-of-file state that the pass looks for.
    if (at_end && (c = std::getc(iz)) != EOF)
        std::ungetc(c, iz);
    return true;
}

// A carriage return is an ordinary character; only a newline ends a line. A read error ends
// the line like the end of the file, and the pass sees it through ferror. Bytes after a NUL are
// read past but not kept, so a file of NUL bytes costs no memory.
bool
read_line(std::string &line)
{
    if (line.capacity() > long_text)
        std::string().swap(line);
    line.clear();
    int c = store_growing(line, long_text);
    if (c == stopped_by_max)
        return store_long_rest(line);
    return c != no_room;
}

void
caps_copy(const char *src, char *dst, size_t room)
{
    if (room == 0)
        return;
    size_t k = 0;
    for (; k + 1 < room && src[k] != '\0'; k++)
        dst[k] = src[k] >= 'a' && src[k] <= 'z' ? static_cast<char>(src[k] - 'a' + 'A') : src[k];
    dst[k] = '\0';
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
// clang-format off
static constexpr keyword keywords[] = {
    {"NEXT",           false, {skipped, ends_row,  skipped}},
    {"TITLE",          false, {skipped, skipped,   skipped}},
    {"TITLE_X",        false, {skipped, skipped,   skipped}},
    {"TITLE_Y",        false, {skipped, skipped,   skipped}},
    {"TITLE_Z",        false, {skipped, skipped,   skipped}},
    {"ANNO",           false, {skipped, skipped,   skipped}},
    {"COLOR",          false, {skipped, data_line, skipped}},
    {"THICKNESS",      false, {skipped, data_line, data_line}},
    {"REPLACE_X_AXIS", false, {skipped, skipped,   skipped}},
    {"REPLACE_Y_AXIS", false, {skipped, skipped,   skipped}},
    {"REPLACE_Z_AXIS", false, {skipped, skipped,   skipped}},
    {"UPPER_BOUNDARY", true,  {skipped, data_line, skipped}},
    {"LOWER_BOUNDARY", true,  {skipped, data_line, skipped}},
    {"LEFT_BOUNDARY",  true,  {skipped, data_line, skipped}},
    {"RIGHT_BOUNDARY", true,  {skipped, data_line, skipped}},
};
// clang-format on

static constexpr size_t
longest_keyword()
{
    size_t longest = 0;
    for (const keyword &k : keywords)
        longest = std::max(longest, std::char_traits<char>::length(k.word));
    return longest;
}
static_assert(caps_room == longest_keyword() + 2, "caps holds one byte more than every keyword");

static keyword_effect
keyword_effect_of(const char *caps, keyword_column column)
{
    for (const keyword &k : keywords) {
        bool match = k.exact ? std::strcmp(caps, k.word) == 0 : str_match(caps, k.word) == 1;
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

// Every word that next_word splits off the line then fits in pass.word without an allocation.
static bool
room_for_words(data_pass &pass)
{
    try {
        reserve_exactly(pass.word, pass.line.size());
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Gives the next data line (its first word in pass.word, the rest in pass.line) or, in the
// Z-only pass, a row end. A last line that no newline ends is dropped with the end of the file;
// a line that memory cannot hold is reported and skipped, since a line cut short could read as
// another number or keyword.
line_kind
next_line(data_pass &pass)
{
    for (;;) {
        // A word buffer that an earlier long line left must not sit beside this line's.
        if (pass.word.capacity() > long_text)
            std::string().swap(pass.word);
        bool held = read_line(pass.line);
        if (pass.line_number < INT_MAX)
            pass.line_number++;
        if (std::feof(iz) || std::ferror(iz))
            return line_end_of_file;
        if (!held || !room_for_words(pass)) {
            std::printf("ERROR:  Out of memory on line %d of file '%s'; going on without it.\n",
                        pass.line_number, pass.fname);
            continue;
        }
        next_word(pass.line, pass.word, " \t,=");
        if (pass.word.empty() || pass.word[0] == '!')
            continue;
        caps_copy(pass.word.c_str(), pass.caps, caps_room);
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

// isspace in the C locale, which holds throughout.
static bool
is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// sscanf's "%f", without the copy that sscanf makes of the digits it scans. What decides a
// number's start (a sign, "0x", "nan", "infinity", a bad byte) lies in its first few bytes, so a
// short head of the word decides alike; a scan that runs through the whole head is inside a run
// of digits, which strtof reads to the same end and the same value.
static bool
scan_float(const std::string &word, float &parsed)
{
    if (word.size() <= long_text)
        return std::sscanf(word.c_str(), "%f", &parsed) == 1;
    constexpr size_t head_size = 64;
    const char *text = word.c_str();
    while (is_space(*text))
        text++;
    char head[head_size + 1];
    size_t n = strnlen(text, head_size);
    std::memcpy(head, text, n);
    head[n] = '\0';
    int used = 0;
    if (std::sscanf(head, "%f%n", &parsed, &used) != 1)
        return false;
    if (static_cast<size_t>(used) == n && text[n] != '\0')
        parsed = std::strtof(text, nullptr);
    return true;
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
    if (scan_float(word, parsed)) {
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
