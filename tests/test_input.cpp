// Tests of input/: the text operations, the front end's lines and keywords, kind detection,
// both readers with their exact messages, the clamp rule, and the unopenable file. The gridding
// against a plain brute force is tests/test_input_grid.cpp.
#include "input/data_input.h"
#include "render/plot_state.h"
#include "tests/support/child.h"
#include "tests/support/input_fixtures.h"
#include "tests/support/scratch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// Runs the callable with stdout captured through googletest, so a test can compare every byte the
// input code prints, and returns that text.
std::string
captured(const std::function<void()> &run)
{
    testing::internal::CaptureStdout();
    run();
    // The code under test prints through C stdio. Flushing moves any bytes still buffered in the
    // FILE into the captured descriptor before the capture ends; without it, trailing messages
    // could be missing from the returned text.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Sets every cell of the global Z_data to v. A reader's result can then be told apart from cells
// it never touched; the tables use markers such as -7 or -1 for this.
void
clear_grid(float v)
{
    for (auto &column : Z_data)
        for (float &cell : column)
            cell = v;
}

} // namespace

// ---- Text operations.

TEST(TextOps, NextWord)
{
    // Each row gives an input line, the delimiter set, the first word expected and what should
    // remain of the line. The name labels any failure.
    struct row {
        const char *name, *line, *delims, *word, *rest;
    };
    // clang-format off
    const row rows[] = {
        {"empty line", "", " \t,=", "", ""},
        {"only delimiters", " ,\t= ,", " \t,=", "", ""},
        {"run of mixed delimiters", " ,\t=a,,b", " \t,=", "a", ",,b"},
        {"word is the whole line", "12.5", " \t,=", "12.5", ""},
        {"equals ends first word", "TITLE=My plot", " \t,=", "TITLE", "=My plot"},
        {"equals kept by later set", "=My plot", " \t,", "=My", " plot"},
        {"equals alone as a word", " = 3", " \t,", "=", " 3"},
        {"comma run between numbers", ",,2,,3", " \t,", "2", ",,3"},
        {"tab separates", "\t1\t2", " \t,", "1", "\t2"},
        {"carriage return stays", "1.5\r", " \t,=", "1.5\r", ""},
        {"lone carriage return is a word", "\r", " \t,=", "\r", ""},
        {"bang is an ordinary byte", "1!x 2", " \t,", "1!x", " 2"},
    };
    // clang-format on
    for (const row &r : rows) {
        // The word starts as "junk", so the rows that expect "" show that next_word overwrites the
        // word rather than leaving it as it was.
        std::string line = r.line, word = "junk";
        // As the rows show, next_word skips leading delimiters, takes bytes up to the next
        // delimiter, and leaves the line starting at that delimiter. For example, " ,\t=a,,b"
        // gives "a" and leaves ",,b". A CR is not in either set, so it stays inside the word.
        next_word(line, word, r.delims);
        EXPECT_EQ(word, r.word) << r.name;
        EXPECT_EQ(line, r.rest) << r.name;
    }
}

TEST(TextOps, SmallOperations)
{
    // index_ch returns the position of the first match, or -1 when there is none. Searching for
    // '\0' gives -1, so the string's terminator is never reported as a match.
    EXPECT_EQ(index_ch("a,b,c", ','), 1);
    EXPECT_EQ(index_ch("abc", 'z'), -1);
    EXPECT_EQ(index_ch("abc", '\0'), -1);
    // str_match is 1 when the second string starts the first. "NEX" is too short to hold "NEXT".
    // An empty pattern matches anything. "XNEXT" fails because the match is anchored at the first
    // byte.
    EXPECT_EQ(str_match("NEXTROW", "NEXT"), 1);
    EXPECT_EQ(str_match("NEX", "NEXT"), 0);
    EXPECT_EQ(str_match("NEXT", "NEXT"), 1);
    EXPECT_EQ(str_match("abc", ""), 1);
    EXPECT_EQ(str_match("XNEXT", "NEXT"), 0);

    // Only letters are upper-cased. '`' and '{' sit just outside 'a' to 'z' in ASCII, so keeping
    // them unchanged checks both ends of the letter range. CR, '=' and digits also pass through as
    // they are.
    char caps[caps_room];
    caps_copy("nExt_1=z\r{`}", caps, sizeof caps);
    EXPECT_STREQ(caps, "NEXT_1=Z\r{`}");

    // substr keeps span + 1 bytes starting at first, cut off at the end of the text. For example,
    // first 1 and span 2 on "abcdef" gives "bcd". A negative span, or a start at the length,
    // leaves the text empty.
    struct row {
        const char *name, *text;
        int first, span;
        const char *expected;
    };
    // clang-format off
    const row rows[] = {
        {"middle", "abcdef", 1, 2, "bcd"},
        {"span past end", "abcdef", 4, 10, "ef"},
        {"span zero keeps one", "abcdef", 0, 0, "a"},
        {"negative span", "abcdef", 2, -1, ""},
        {"at the end", "abc", 3, 0, ""},
    };
    // clang-format on
    for (const row &r : rows) {
        std::string text = r.text;
        substr(text, r.first, r.span);
        EXPECT_EQ(text, r.expected) << r.name;
    }
}

// Covers CR kept before LF, an empty line, a NUL ending what is stored, a very long line, and a
// last line with no newline.
TEST(TextOps, ReadLine)
{
    // A 100000-byte line checks that read_line returns a line this long whole rather than in
    // pieces.
    std::string longline(100000, '7');
    {
        // Binary mode writes "\r\n" exactly as given. The explicit write of 11 bytes is needed
        // because the literal holds a NUL, where the << operator would stop.
        std::ofstream out("lines.txt", std::ios::binary);
        out << "one\r\n\n";
        out.write("two\0hidden\n", 11);
        out << longline << "\nlast";
    }
    // read_line reads from the global stream iz, so the test opens the file into it and resets it
    // afterwards.
    iz = std::fopen("lines.txt", "r");
    ASSERT_NE(iz, nullptr);
    const std::vector<std::string> expected = {"one\r", "", "two", longline, "last"};
    std::string line;
    for (const std::string &e : expected) {
        read_line(line);
        EXPECT_EQ(line, e);
    }
    // Reading "last" already reached the end of the file, because it has no newline. Any further
    // read then gives an empty line.
    EXPECT_TRUE(std::feof(iz));
    read_line(line);
    EXPECT_EQ(line, "");
    std::fclose(iz);
    // Cleared so that no later test reads from a closed stream.
    iz = nullptr;
}

// Lines past the length at which read_line measures before it stores, and NUL bytes: what
// follows a NUL is dropped up to the newline, and the next line reads whole.
TEST(TextOps, ReadLineLongAndNul)
{
    // b is exactly 65536 bytes, c one less and d one more; a, at 70000, is well past that size.
    const std::string a(70000, 'a'), b(65536, 'b'), c(65535, 'c'), d(65537, 'd');
    const std::string nul(1, '\0');
    struct row {
        const char *name;
        std::string file;
        std::vector<std::string> lines; // read in turn; the end of the file comes with the last
    };
    // clang-format off
    const row rows[] = {
        {"long lines around the limit", a + "\n" + b + "\n" + c + "\n" + d + "\nx\n", {a, b, c, d, "x", ""}},
        {"NUL in a short line", "ab" + nul + "cd\nef\n", {"ab", "ef", ""}},
        {"NUL after the limit", a + nul + "tail" + a + "\nnext\n", {a, "next", ""}},
        {"NUL first, long rest", nul + a + "\n1\n", {"", "1", ""}},
        {"CR and bytes above 0x7f kept", a + "\r\x80\xff\n", {a + "\r\x80\xff", ""}},
        {"long last line without newline", "1\n" + a, {"1", a}},
        {"long last line cut by a NUL", "1\n" + a + nul + a, {"1", a}},
    };
    // clang-format on
    for (const row &r : rows) {
        // The same scratch file is rewritten for each row.
        write_file("long.txt", r.file);
        iz = std::fopen("long.txt", "r");
        ASSERT_NE(iz, nullptr);
        std::string line = "junk";
        for (size_t k = 0; k < r.lines.size(); k++) {
            // No row may reach end of file before its last expected line. For rows ending in "\n",
            // that last line is the empty read that sets feof, and read_line still returns true
            // for it.
            EXPECT_FALSE(std::feof(iz)) << r.name << ", line " << k + 1;
            EXPECT_TRUE(read_line(line)) << r.name;
            // Lengths are compared first, and the contents only by EXPECT_TRUE, so a failure does
            // not print strings of 70000 bytes.
            EXPECT_EQ(line.size(), r.lines[k].size()) << r.name << ", line " << k + 1;
            EXPECT_TRUE(line == r.lines[k]) << r.name << ", line " << k + 1;
        }
        EXPECT_TRUE(std::feof(iz)) << r.name;
        std::fclose(iz);
        iz = nullptr;
    }
}

// caps_copy writes at most room - 1 bytes and then the terminator.
TEST(TextOps, CapsCopyStopsAtItsRoom)
{
    char caps[caps_room];
    // The result keeps 15 characters, one more than "UPPER_BOUNDARY". That is just enough to show
    // a byte following a keyword.
    caps_copy("upper_boundary_and_then_some", caps, sizeof caps);
    EXPECT_STREQ(caps, "UPPER_BOUNDARY_");
    caps_copy("left", caps, 3);
    EXPECT_STREQ(caps, "LE");
}

// ---- Bad numbers: the message quotes the word, its control bytes escaped.

TEST(BadValue, ControlBytesEscaped)
{
    // role selects which letter, X, Y or Z, the message names.
    struct row {
        const char *name;
        std::string word;
        value_role role;
        std::string out;
    };
    // clang-format off
    const row rows[] = {
        {"escape sequence", "\033[2Jx", role_z, " Bad Z-value '\\033[2Jx' on line 3 of file 'w.dat'.\n"},
        {"carriage return", "\r", role_z, " Bad Z-value '\\015' on line 3 of file 'w.dat'.\n"},
        {"first and last control bytes", "\001a\037", role_x, " Bad X-value '\\001a\\037' on line 3 of file 'w.dat'.\n"},
        {"delete", "b\177", role_y, " Bad Y-value 'b\\177' on line 3 of file 'w.dat'.\n"},
        {"vertical tab, form feed, bell", "\v\f\a", role_z, " Bad Z-value '\\013\\014\\007' on line 3 of file 'w.dat'.\n"},
        {"printable bytes as they are", "a\\b~ \x80\xc3\xa9\xff", role_z, " Bad Z-value 'a\\b~ \x80\xc3\xa9\xff' on line 3 of file 'w.dat'.\n"},
        {"ends at a NUL", std::string("q\0\033", 3), role_z, " Bad Z-value 'q' on line 3 of file 'w.dat'.\n"},
    };
    // clang-format on
    data_pass pass;
    // The message quotes the file name and the line number held in the pass.
    pass.fname = "w.dat";
    pass.line_number = 3;
    // As the rows show, bytes below 0x20 and 0x7f are printed as a backslash and three octal
    // digits, so "\r" becomes \015. A backslash and bytes from 0x80 up are printed as they are,
    // and the quoted word ends at a NUL.
    for (const row &r : rows) {
        // The value is preset so the check can show that a failed parse leaves it unchanged.
        float value = 2.5f;
        bool parsed = true;
        std::string out = captured([&] { parsed = parse_value(pass, r.word, r.role, value); });
        EXPECT_FALSE(parsed) << r.name;
        EXPECT_EQ(value, 2.5f) << r.name;
        EXPECT_EQ(out, r.out) << r.name;
    }
}

// A word far longer than any line of the format is parsed without sscanf's own copy of it;
// whatever its shape, it must parse (or fail) exactly as sscanf's "%f" parses it.
TEST(BadValue, LongWordsParseAsSscanfDoes)
{
    // Each run is 70000 bytes long. That is far beyond any line the format has, so the parse
    // cannot depend on a copy of the word held in a fixed buffer.
    const std::string many(70000, '7'), zeros(70000, '0'), junk(70000, 'x'), ffs(70000, 'f');
    const std::string bodies[] = {
        many,                            // overflows to infinity
        zeros + "1.5",                   // long run of leading zeros
        "1." + std::string(70000, '3'),  // long fraction
        "0." + zeros + "1e70005",        // long fraction, exponent brings it back
        "1e" + zeros + "5",              // long exponent
        "1e-" + many,                    // underflows to 0
        "16777217" + zeros + "1e-70001", // just above a halfway point: rounds up
        "16777217" + zeros + "e-70000",  // exactly halfway: rounds to even
        "0x" + ffs,                      // long hexadecimal
        "0x" + zeros + "1p-3",           // hexadecimal with leading zeros
        "0x1." + std::string(70000, 'a') + "p+2",
        "0xg" + junk, // "0x" with no digit fails
        "0x" + junk,
        "00x1" + junk,     // decimal 0
        "nan(123)" + junk, // no payload: scanf stops after "nan"
        "infinity" + junk,
        "infinit" + junk, // neither "inf" nor "infinity": fails
        "inf" + junk,
        "1e" + junk, // "1" then a dangling exponent
        "." + junk,
        "." + many,
        junk,
        "+" + junk,
    };
    // The prefixes cover none, a sign, whitespace that "%f" skips (CR, VT and FF), and 70000 CRs
    // before a '+', so that the leading whitespace is itself very long.
    const std::string prefixes[] = {"", "-", " \r\v\f", std::string(70000, '\r') + "+"};
    // The suffixes add bytes that "%f" either consumes or stops at. "e+" leaves an exponent with
    // no digits, and ".5" follows a body that may already hold a point or an exponent.
    const std::string suffixes[] = {"", "x", "e+", ".5", "\r"};
    data_pass pass;
    pass.fname = "w.dat";
    pass.line_number = 1;
    int checked = 0;
    for (const std::string &prefix : prefixes)
        for (const std::string &body : bodies)
            for (const std::string &suffix : suffixes) {
                std::string word = prefix + body + suffix;
                // Both sides start from the same value. A word that fails on both sides then
                // leaves equal bits, because neither sscanf nor parse_value writes the value on
                // failure.
                float want = -1.25f, got = -1.25f;
                bool want_ok = std::sscanf(word.c_str(), "%f", &want) == 1;
                bool got_ok = false;
                // captured() is used only to keep the "Bad Z-value" message out of the test log.
                captured([&] { got_ok = parse_value(pass, word, role_z, got); });
                // Only the first and last 12 bytes are named, so a failure message stays short.
                std::string name = std::to_string(word.size()) + " bytes: " + word.substr(0, 12) +
                                   "..." + word.substr(word.size() - 12);
                EXPECT_EQ(got_ok, want_ok) << name;
                // The bit patterns are compared because NaN never equals itself and -0 equals +0
                // under ==. Bit equality also catches a last-bit difference in rounding.
                uint32_t want_bits, got_bits;
                std::memcpy(&want_bits, &want, 4);
                std::memcpy(&got_bits, &got, 4);
                EXPECT_EQ(got_bits, want_bits) << name << ": " << got << ", sscanf " << want;
                checked++;
            }
    // 4 prefixes times 23 bodies times 5 suffixes makes 460 checks. This confirms that no loop
    // stopped early and that no body was dropped from the list.
    EXPECT_EQ(checked, 4 * 23 * 5);
}

// ---- Z-only reader: counts, ranges, cells and messages.

struct z_case {
    // Fields: the file's text, the exact expected stdout, the counts npts_x and npts_y, the x and
    // z ranges, and chosen cells with their expected values.
    const char *name;
    std::string file;
    std::string out;
    int nx, ny;
    float min_x, max_x, min_z, max_z;
    std::vector<std::vector<float>> cells; // {i, j, value}
};

// The rows show that values fill row j along i and that a line beginning with NEXT, in any case,
// ends the row. npts_x is the longest finished row and min_x..max_x runs from 0 to it. Values of
// an unfinished row are stored and counted in the z range, but not in npts_x. With no values, the
// ranges stay at 9e9 and -9e9.
TEST(ZOnlyReader, Table)
{
    // U is written into every cell before each read, so a cell still holding U was not written by
    // the reader.
    const float U = -7.0f; // what the grid held before the read
    // clang-format off
    const z_case rows[] = {
        {"three rows of four", "1\n2\n3\n4\nNEXT\n5\n6\n7\n8\nnext\n9\n10\n11\n12\nNext\n", " Read:  4 x 3 points.\n", 4, 3, 0, 4, 1, 12, {{0, 0, 1}, {3, 0, 4}, {0, 1, 5}, {1, 2, 10}, {3, 2, 12}, {4, 0, U}, {0, 3, U}}},
        {"rows of 4, 6 and 5", "1\n1\n1\n1\nNEXT\n2\n2\n2\n2\n2\n6\nNEXT\n3\n3\n3\n3\n3\nNEXT\n", " Read:  6 x 3 points.\n", 6, 3, 0, 6, 1, 6, {{5, 1, 6}, {4, 0, U}, {5, 0, U}, {4, 2, 3}, {5, 2, U}}},
        {"second row unfinished", "1\n2\n3\n4\nNEXT\n5\n6\n7\n8\n", " Read:  4 x 2 points.\n", 4, 2, 0, 4, 1, 8, {{3, 1, 8}}},
        {"long unfinished row stored", "1\n2\n3\nNEXT\n4\n5\n6\n7\n8\n", " Read:  3 x 2 points.\n", 3, 2, 0, 3, 1, 8, {{3, 1, 7}, {4, 1, 8}}},
        {"no NEXT at all", "3\n1\n2\n", " Read:  0 x 1 points.\n", 0, 1, 9e9f, -9e9f, 1, 3, {{0, 0, 3}, {1, 0, 1}, {2, 0, 2}}},
        {"only NEXT lines", "NEXT\nNEXT\n", " Read:  0 x 2 points.\n", 0, 2, 0, 0, 9e9f, -9e9f, {}},
        {"empty file", "", " Read:  0 x 0 points.\n", 0, 0, 9e9f, -9e9f, 9e9f, -9e9f, {}},
        {"long word after NEXT ends a row", "1\nnext_row_and_a_long_tail_of_letters\n", " Read:  1 x 1 points.\n", 1, 1, 0, 1, 1, 1, {{0, 0, 1}}},
        {"NEX is a data line", "1\nNEX\nNEXTROW\n", " Bad Z-value 'NEX' on line 2 of file 'z.dat'.\n Read:  2 x 1 points.\n", 2, 1, 0, 2, 1, 1, {{0, 0, 1}, {1, 0, 1}}},
        {"only the first number counts", "1 2 3\n4,5\n", " Read:  0 x 1 points.\n", 0, 1, 9e9f, -9e9f, 1, 4, {{0, 0, 1}, {1, 0, 4}}},
        {"comments, titles and blanks skipped", "! c\n  ,=\n\t!x\nTITLE=a b\ntitle_x y\nANNO 1 2\nreplace_z_axis 3\n2\n", " Read:  0 x 1 points.\n", 0, 1, 9e9f, -9e9f, 2, 2, {{0, 0, 2}}},
        {"unknown keywords are bad values", "5\nCOLOR 3\nthickness=2\nUPPER_BOUNDARY\nNEXT\n", " Bad Z-value 'COLOR' on line 2 of file 'z.dat'.\n Bad Z-value 'thickness' on line 3 of file 'z.dat'.\n Bad Z-value 'UPPER_BOUNDARY' on line 4 of file 'z.dat'.\n Read:  4 x 1 points.\n", 4, 1, 0, 4, 5, 5, {{1, 0, 5}, {3, 0, 5}}},
        {"bad first value is 0", "x\n2\n", " Bad Z-value 'x' on line 1 of file 'z.dat'.\n Read:  0 x 1 points.\n", 0, 1, 9e9f, -9e9f, 0, 2, {{0, 0, 0}, {1, 0, 2}}},
        {"trailing letters and CR parse", "4.5abc\r\n-2e1\r\nNEXT\r\n", " Read:  2 x 1 points.\n", 2, 1, 0, 2, -20, 4.5f, {{0, 0, 4.5f}, {1, 0, -20}}},
        {"CRLF blank line is a bad value", "1\r\n\r\n3\r\nNEXT\r\n", " Bad Z-value '\\015' on line 2 of file 'z.dat'.\n Read:  3 x 1 points.\n", 3, 1, 0, 3, 1, 3, {{1, 0, 1}, {2, 0, 3}}},
        {"exact keyword with CR is data", "1\nLEFT_BOUNDARY\r\n", " Bad Z-value 'LEFT_BOUNDARY\\015' on line 2 of file 'z.dat'.\n Read:  0 x 1 points.\n", 0, 1, 9e9f, -9e9f, 1, 1, {{1, 0, 1}}},
        {"last line without newline ignored", "1\n2\nNEXT\n3\n4\n99", " Read:  2 x 2 points.\n", 2, 2, 0, 2, 1, 4, {{1, 1, 4}, {2, 1, U}}},
        {"last NEXT without newline ignored", "1\n2\nNEXT", " Read:  0 x 1 points.\n", 0, 1, 9e9f, -9e9f, 1, 2, {}},
        {"nan and hex parse", "0x10\nnan\n", " Read:  0 x 1 points.\n", 0, 1, 9e9f, -9e9f, 16, 16, {{0, 0, 16}}},
    };
    // clang-format on
    for (const z_case &r : rows) {
        // Each row starts from a grid of U. The file is rewritten and read, and then the output,
        // counts, ranges and the listed cells are compared.
        clear_grid(U);
        write_file("z.dat", r.file);
        std::string out = captured([] { read_zdatafile("z.dat"); });
        EXPECT_EQ(out, r.out) << r.name;
        EXPECT_EQ(npts_x, r.nx) << r.name;
        EXPECT_EQ(npts_y, r.ny) << r.name;
        EXPECT_EQ(min_x, r.min_x) << r.name;
        EXPECT_EQ(max_x, r.max_x) << r.name;
        EXPECT_EQ(min_z, r.min_z) << r.name;
        EXPECT_EQ(max_z, r.max_z) << r.name;
        for (const auto &c : r.cells)
            EXPECT_EQ(Z_data[int(c[0])][int(c[1])], c[2])
                << r.name << " cell " << c[0] << "," << c[1];
    }
    // After the loop the grid holds the last row's file, "0x10" then "nan". NaN never compares
    // equal, so the cell stored from "nan" is checked here with isnan rather than in the table.
    EXPECT_TRUE(std::isnan(Z_data[1][0])); // from the last row: "nan" is a number to "%f"
}

// The grid has 500 by 500 cells: values beyond print and are not stored, and no count passes
// 500, however many rows or values the file has.
TEST(ZOnlyReader, Limits)
{
    // wide holds 502 values (0 to 501) in one row. tall holds 501 one-value rows. both holds the
    // 500 y-limit messages that follow tall when wide is appended.
    std::string wide, tall, both;
    for (int k = 0; k < 502; k++)
        wide += std::to_string(k) + "\n";
    for (int k = 0; k < 501; k++)
        tall += "1\nNEXT\n";
    for (int k = 0; k < 500; k++)
        both += "ERROR:  Too many y-values 501 >= MAX_ypts=500\n";
    // The tables show that max_z still takes values that were not stored: "502 values in a row"
    // reports max_z 501 although only 500 cells were written.
    struct row {
        const char *name;
        std::string file, out;
        int nx, ny;
        float max_x, max_z;
    };
    // clang-format off
    const row rows[] = {
        {"502 values in a row", wide + "NEXT\n", "ERROR:  Too many x-values 500 >= MAX_xpts=500\nERROR:  Too many x-values 501 >= MAX_xpts=500\n Read:  500 x 1 points.\n", 500, 1, 500, 501},
        {"ends at its 501st NEXT", tall, "ERROR:  Too many y-values 500 >= MAX_ypts=500\n Read:  1 x 500 points.\n", 1, 500, 1, 1},
        {"501 rows and more", tall + "7\n8\n", "ERROR:  Too many y-values 500 >= MAX_ypts=500\nERROR:  Too many y-values 501 >= MAX_ypts=500\nERROR:  Too many y-values 501 >= MAX_ypts=500\n Read:  1 x 500 points.\n", 1, 500, 1, 8},
        {"x limit checked first", tall + wide, "ERROR:  Too many y-values 500 >= MAX_ypts=500\n" + both + "ERROR:  Too many x-values 500 >= MAX_xpts=500\nERROR:  Too many x-values 501 >= MAX_xpts=500\n Read:  1 x 500 points.\n", 1, 500, 1, 501},
    };
    // clang-format on
    for (const row &r : rows) {
        // The grid is set to -1, so cell (0, 499) shows whether a row 499 was stored.
        clear_grid(-1);
        write_file("limits.dat", r.file);
        std::string out = captured([] { read_zdatafile("limits.dat"); });
        EXPECT_EQ(out, r.out) << r.name;
        EXPECT_EQ(npts_x, r.nx) << r.name;
        EXPECT_EQ(npts_y, r.ny) << r.name;
        EXPECT_EQ(max_x, r.max_x) << r.name;
        EXPECT_EQ(max_z, r.max_z) << r.name;
        // Only rows that reach 500 rows store the value 1 in row 499. The single-row case leaves
        // it at -1.
        EXPECT_EQ(Z_data[0][499], r.ny == 500 ? 1 : -1) << r.name;
    }
}

// ---- Kind detection: what loadxyz prints before the reader's own lines.

TEST(Detection, Table)
{
    struct row {
        const char *name;
        std::string file, out;
    };
    // These three lines are the whole of what loadxyz prints about the kind, ahead of the reader's
    // own messages.
    const std::string z = "Identified file type as Z-only.  Reading:\n";
    const std::string xyz = "Identified file type as X,Y,Z.  Reading:\n";
    const std::string undetermined = "WARNING: Undetermined file type  (x,y,z, or z-only).\n";
    // clang-format off
    const row rows[] = {
        {"three numbers", "1 2 3\n", xyz},
        {"two numbers", "1,2\n", xyz},
        {"one number", "1\n2 3 4\n", z},
        {"keywords all skipped", "NEXT\nCOLOR 1 2\nupper_boundary\nthickness 1 2\n5\n", z},
        {"bad first word, number second", "x 2 3\n", " Bad Z-value 'x' on line 1 of file 'k.dat'.\n" + xyz},
        {"one word, no number", "FOO\n1 2 3\n", " Bad Z-value 'FOO' on line 1 of file 'k.dat'.\n" + z},
        {"comment word after a value", "1 !note\n1 2 3\n", " Bad Y-value '!note' on line 1 of file 'k.dat'.\n" + xyz},
        {"equals after first number", "1=2 3\n2 3 4\n", " Bad Y-value '=2' on line 1 of file 'k.dat'.\n" + xyz},
        {"CRLF blank line decides Z-only", "! points\r\n\r\n1 2 3\r\n", " Bad Z-value '\\015' on line 2 of file 'k.dat'.\n" + z},
        {"empty file", "", undetermined + z},
        {"only NEXT lines", "NEXT\nNEXT\n", undetermined + z},
        {"all second words bad", "1 a\n2 b\n", " Bad Y-value 'a' on line 1 of file 'k.dat'.\n Bad Y-value 'b' on line 2 of file 'k.dat'.\n" + undetermined + z},
        {"undecided last line without newline", "1 2 3", undetermined + z},
        // The upper-case copy holds one byte more than the longest keyword: exact keywords
        // with letters after them are no keywords, prefix keywords still are.
        {"exact keyword and one byte more", "UPPER_BOUNDARY_ 1\n", " Bad Z-value 'UPPER_BOUNDARY_' on line 1 of file 'k.dat'.\n" + xyz},
        {"exact keyword and two bytes more", "upper_boundary_x 1\n", " Bad Z-value 'upper_boundary_x' on line 1 of file 'k.dat'.\n" + xyz},
        {"long word after a prefix keyword", "replace_z_axis_and_a_long_tail 1\n5\n", z},
    };
    // clang-format on
    for (const row &r : rows) {
        // As the rows show, the first deciding line settles the kind. A line whose second word
        // parses is X,Y,Z, and a line with a single value is Z-only. Keywords and comment lines
        // are skipped. When no line decides, the warning is printed and Z-only is assumed.
        write_file("k.dat", r.file);
        std::string out = captured([] { loadxyz("k.dat"); });
        // Only the leading kind lines and the closing "PLOTTING\n", which is 9 bytes, are
        // compared. The reader's messages in between are covered by the reader tables.
        EXPECT_EQ(out.substr(0, r.out.size()), r.out) << r.name;
        EXPECT_EQ(out.substr(out.size() - 9), "PLOTTING\n") << r.name;
    }
}

TEST(Detection, DirectoryIsAnEmptyFile)
{
    // Opening "." succeeds, and it then reads as a file with no lines: undetermined, Z-only, 0 x 0
    // points.
    std::string out = captured([] { loadxyz("."); });
    EXPECT_EQ(out, "WARNING: Undetermined file type  (x,y,z, or z-only).\n"
                   "Identified file type as Z-only.  Reading:\n"
                   " Read:  0 x 0 points.\n"
                   "PLOTTING\n");
}

TEST(Detection, UnopenableFileExitsWithStatus1)
{
    // An old output file is removed so a stale copy cannot make the test pass.
    std::remove("unopenable.out");
    // The block runs in a death-test child. stdout is redirected to a file there so that the
    // parent can read back the exact message, bell byte included, after the child exits. The empty
    // pattern accepts any stderr.
    EXPECT_EXIT(
        {
            std::freopen("unopenable.out", "w", stdout);
            loadxyz("no/such/file.dat");
        },
        testing::ExitedWithCode(1), "");
    std::ifstream in("unopenable.out", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(),
              " NO, \aI cannot open any file named 'no/such/file.dat' Please try again.\n"
              "   (For help, re-invoke with the ''-HELP'' command line option.)\n");
}

// ---- Data files that are not regular files: every pass refuses them, without blocking.

TEST(DataFile, OnlyRegularFilesAndDirectories)
{
    // A regular file, a FIFO, a link to each of them, and a dangling path together cover the
    // opening rules.
    write_file("regular.dat", "1\n2\nNEXT\n");
    // Leftovers from an earlier run are removed first, because mkfifo and symlink fail when the
    // name already exists.
    for (const char *name : {"fifo.dat", "link.dat", "fifo_link.dat"})
        std::remove(name);
    ASSERT_EQ(mkfifo("fifo.dat", 0600), 0);
    ASSERT_EQ(symlink("regular.dat", "link.dat"), 0);
    ASSERT_EQ(symlink("fifo.dat", "fifo_link.dat"), 0);
    auto refused = [](const std::string &name) {
        return " NO, \aI cannot read '" + name + "': it is not a regular file. Please try again.\n";
    };
    const std::string z = "Identified file type as Z-only.  Reading:\n";
    const std::string undetermined = "WARNING: Undetermined file type  (x,y,z, or z-only).\n";
    struct row {
        const char *name;
        // Every entry point is tried on its own: loadxyz and both readers.
        void (*pass)(const char *);
        const char *path;
        int status;
        std::string out;
    };
    // clang-format off
    const row rows[] = {
        {"FIFO with no writer", loadxyz, "fifo.dat", 1, refused("fifo.dat")},
        {"FIFO, Z-only reader", read_zdatafile, "fifo.dat", 1, refused("fifo.dat")},
        {"FIFO, X,Y,Z reader", read_xyzfile, "fifo.dat", 1, refused("fifo.dat")},
        {"link to a FIFO", loadxyz, "fifo_link.dat", 1, refused("fifo_link.dat")},
        {"character device", loadxyz, "/dev/null", 1, refused("/dev/null")},
        {"endless character device", read_zdatafile, "/dev/zero", 1, refused("/dev/zero")},
        {"link to a regular file", loadxyz, "link.dat", 0, z + " Read:  2 x 1 points.\nPLOTTING\n"},
        {"directory reads as empty", loadxyz, ".", 0, undetermined + z + " Read:  0 x 0 points.\nPLOTTING\n"},
        {"dangling link", loadxyz, "no/such/link.dat", 1, " NO, \aI cannot open any file named 'no/such/link.dat' Please try again.\n   (For help, re-invoke with the ''-HELP'' command line option.)\n"},
    };
    // clang-format on
    for (const row &r : rows) {
        // run_child runs the pass in a separate process and returns its exit status, stdout and
        // stderr. An exit(1) therefore does not end the test binary.
        child_result got = run_child([&r] { r.pass(r.path); });
        EXPECT_EQ(got.status, r.status) << r.name;
        EXPECT_EQ(got.out, r.out) << r.name;
        // Every message goes to stdout, so stderr must stay empty in all cases.
        EXPECT_EQ(got.err, "") << r.name;
    }
}

// ---- Running out of memory: under a limit on its address space the child reports what it
// ---- could not hold, goes on, and exits normally; nothing reaches std::terminate.

constexpr size_t MB = size_t(1) << 20;
constexpr size_t big_line = 48 * MB; // above glibc's largest mmap threshold, so always mapped

// Writes text, then count copies of fill, then tail.
void
write_long_file(const std::string &name, const std::string &text, char fill, size_t count,
                const std::string &tail)
{
    // Binary mode writes the fill bytes, NUL included, exactly as given.
    std::ofstream out(name, std::ios::binary);
    out << text;
    // The body is written in 1 MB chunks. The final write takes only what remains, so exactly
    // count bytes follow text.
    const std::string chunk(MB, fill);
    for (size_t k = 0; k < count; k += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), count - k)));
    out << tail;
}

TEST(MemoryLimit, LongLines)
{
#ifdef VISTREL_ADDRESS_SANITIZER
    // The tests rely on an address-space limit in the child, and that limit cannot hold under
    // ASan.
    GTEST_SKIP() << "RLIMIT_AS cannot hold under ASan, which reserves terabytes of address space";
#endif
    const std::string z = "Identified file type as Z-only.  Reading:\n";
    const std::string no_room =
        "ERROR:  Out of memory on line 1 of file 'big.dat'; going on without it.\n";
    struct row {
        const char *name;
        std::string head;
        char fill;
        size_t count;
        std::string tail;
        size_t room;
        std::string out;
    };
    // clang-format off
    const row rows[] = {
        // One line of digits costs at most twice its length: it reads whole, to the value 1.
        {"a line of digits in 2.5 times its size", "", '0', big_line, "1\nNEXT\n", big_line * 5 / 2, z + " Read:  1 x 1 points.\nPLOTTING\n"},
        {"X,Y,Z words take no copy of the line", "0 0 ", '0', big_line, "1\n1 1 2\n", big_line * 5 / 2, "Identified file type as X,Y,Z.  Reading:\n Read:  2 points.\n x = 0.000000 .. 1.000000\n y = 0.000000 .. 1.000000\n\t(Interpolated to 2 x 2 grid.)\nPLOTTING\n"},
        {"no room for the line: skipped", "", '7', big_line, "\n5\nNEXT\n", big_line / 2, no_room + z + no_room + " Read:  1 x 1 points.\nPLOTTING\n"},
        {"no room for its words: skipped", "", '7', big_line, "\n5\nNEXT\n", big_line * 3 / 2, no_room + z + no_room + " Read:  1 x 1 points.\nPLOTTING\n"},
        {"NUL bytes cost nothing", "", '\0', 2 * big_line, "\n5\nNEXT\n", 16 * MB, z + " Read:  1 x 1 points.\nPLOTTING\n"},
    };
    // clang-format on
    for (const row &r : rows) {
        write_long_file("big.dat", r.head, r.fill, r.count, r.tail);
        // The second argument of run_child sets the child's memory limit.
        child_result got = run_child([] { loadxyz("big.dat"); }, r.room);
        EXPECT_EQ(got.status, 0) << r.name;
        EXPECT_EQ(got.out, r.out) << r.name;
        EXPECT_EQ(got.err, "") << r.name;
    }
    std::remove("big.dat");
}

// The reader runs out of room for its points and goes on with those it has; the gridding's
// index then cannot be had either, and the grid stays empty.
TEST(MemoryLimit, TooManyPointsToGrid)
{
#ifdef VISTREL_ADDRESS_SANITIZER
    GTEST_SKIP() << "RLIMIT_AS cannot hold under ASan, which reserves terabytes of address space";
#endif
    // Each line is "x y z" with x = k % 1999 and y = k / 1999, filling the points row by row. 64
    // MB cannot hold all 2,500,000 points, so the count reached depends on the allocator.
    constexpr int lines = 2500000, across = 1999;
    {
        FILE *f = std::fopen("points.dat", "w");
        ASSERT_NE(f, nullptr);
        for (int k = 0; k < lines; k++)
            std::fprintf(f, "%d %d %d\n", k % across, k / across, k % 7);
        ASSERT_EQ(std::fclose(f), 0);
    }
    child_result got = run_child([] { loadxyz("points.dat"); }, 64 * MB);
    std::remove("points.dat");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    size_t count = 0;
    // The count at which memory ran out is read from the output, and the whole expected text is
    // then built around it.
    ASSERT_EQ(std::sscanf(got.out.c_str(),
                          "Identified file type as X,Y,Z.  Reading:\n"
                          "ERROR:  Out of memory at %zu points",
                          &count),
              1)
        << got.out;
    // More than one full row means x spans 0 to 1998. The last point, with index count - 1, then
    // sets y's maximum to (count - 1) / 1999.
    ASSERT_GT(count, size_t(across));
    ASSERT_LT(count, size_t(lines));
    char want[1000];
    std::snprintf(want, sizeof want,
                  "Identified file type as X,Y,Z.  Reading:\n"
                  "ERROR:  Out of memory at %zu points; going on with those.\n"
                  " Read:  %zu points.\n x = 0.000000 .. %d.000000\n y = 0.000000 .. %zu.000000\n"
                  "WARNING:  %zu points; grid limited to 500 x 500.\n"
                  "ERROR:  Out of memory gridding %zu points; going on with an empty grid.\n"
                  "\t(Interpolated to 0 x 0 grid.)\nPLOTTING\n",
                  count, count, across - 1, (count - 1) / across, count, count);
    EXPECT_EQ(got.out, want);
}

// ---- X,Y,Z reader: messages, counts and the values of a few nodes.

struct xyz_case {
    // n is the side of the square grid expected, and also npts_x and npts_y. The cells are {i, j,
    // value} triples checked after the read.
    const char *name;
    std::string file, out;
    int n;
    float min_z, max_z;
    std::vector<std::vector<float>> cells; // {i, j, value}
};

TEST(XyzReader, Table)
{
    // clang-format off
    const xyz_case rows[] = {
        {"four points give the mean", "0 0 0\n1 0 1\n0 1 2\n1 1 3\n", " Read:  4 points.\n x = 0.000000 .. 1.000000\n y = 0.000000 .. 1.000000\n\t(Interpolated to 4 x 4 grid.)\n", 4, 1.5f, 1.5f, {{0, 0, 1.5f}, {3, 3, 1.5f}, {1, 2, 1.5f}}},
        {"one point", "2.5 -1 7\n", " Read:  1 points.\n x = 2.500000 .. 2.500000\n y = -1.000000 .. -1.000000\n\t(Interpolated to 2 x 2 grid.)\n", 2, 7, 7, {{0, 0, 7}, {1, 1, 7}, {0, 1, 7}}},
        {"lost its data lines", "! none left\nTITLE x\n", " Read:  0 points.\n x = 1000000000.000000 .. -1000000000.000000\n y = 1000000000.000000 .. -1000000000.000000\n\t(Interpolated to 0 x 0 grid.)\n", 0, 9e9f, -9e9f, {{0, 0, -7}}},
        {"missing words keep earlier values", "0 5 1\n4\n", " Bad Y-value '' on line 2 of file 'p.dat'.\n Bad Z-value '' on line 2 of file 'p.dat'.\n Read:  2 points.\n x = 0.000000 .. 4.000000\n y = 5.000000 .. 5.000000\n\t(Interpolated to 2 x 2 grid.)\n", 2, 1, 1, {{0, 0, 1}, {1, 0, 1}}},
        {"first bad numbers are 0", "a b c\n2 2 4\n", " Bad X-value 'a' on line 1 of file 'p.dat'.\n Bad Y-value 'b' on line 1 of file 'p.dat'.\n Bad Z-value 'c' on line 1 of file 'p.dat'.\n Read:  2 points.\n x = 0.000000 .. 2.000000\n y = 0.000000 .. 2.000000\n\t(Interpolated to 2 x 2 grid.)\n", 2, 2, 2, {}},
        {"equals glued to y", "1=2 3\n", " Bad Y-value '=2' on line 1 of file 'p.dat'.\n Read:  1 points.\n x = 1.000000 .. 1.000000\n y = 0.000000 .. 0.000000\n\t(Interpolated to 2 x 2 grid.)\n", 2, 3, 3, {}},
        {"equals alone is y", "1 = 3\n", " Bad Y-value '=' on line 1 of file 'p.dat'.\n Read:  1 points.\n x = 1.000000 .. 1.000000\n y = 0.000000 .. 0.000000\n\t(Interpolated to 2 x 2 grid.)\n", 2, 3, 3, {}},
        {"separators and trailing words", ",1,,\t-2 ,3 ! four\n", " Read:  1 points.\n x = 1.000000 .. 1.000000\n y = -2.000000 .. -2.000000\n\t(Interpolated to 2 x 2 grid.)\n", 2, 3, 3, {}},
        // THICKNESS is a point (0, 2, 0), the boundary with its CR another
        {"keywords of this reader", "NEXT\nCOLOR 1\nupper_boundary\nTHICKNESS 2\nUPPER_BOUNDARY\r\n1 1 1\n", " Bad X-value 'THICKNESS' on line 4 of file 'p.dat'.\n Bad Z-value '' on line 4 of file 'p.dat'.\n Bad X-value 'UPPER_BOUNDARY\\015' on line 5 of file 'p.dat'.\n Bad Y-value '' on line 5 of file 'p.dat'.\n Bad Z-value '' on line 5 of file 'p.dat'.\n Read:  3 points.\n x = 0.000000 .. 1.000000\n y = 1.000000 .. 2.000000\n\t(Interpolated to 4 x 4 grid.)\n", 4, 1.0f / 3, 1.0f / 3, {}},
        // Node (2, 4) moves by its last bit if the node coordinates are not held as float, or
        // the table keeps or weighs exact distances instead of stored ones. Its value was worked
        // out apart from both gridders, so a slip shared with test_input_grid.cpp's brute force
        // still shows here.
        {"irregular points, every rounding step", "1.7 1.6 1\n0.8 1.0 7\n1.4 0.8 3\n0.3 0.1 6\n1.3 1.5 0\n2.1 0.5 3\n1.8 0.2 5\n0.1 0.1 8\n0.0 1.8 3\n2.9 1.5 8\n", " Read:  10 points.\n x = 0.000000 .. 2.900000\n y = 0.100000 .. 1.800000\n\t(Interpolated to 6 x 6 grid.)\n", 6, 2.31244659f, 6.37270927f, {{2, 4, 0x1.4d8ff2p+1f}}},
        {"negative y and last line without newline", "0 -3 1\n2 -1 1\n9 9 9", " Read:  2 points.\n x = 0.000000 .. 2.000000\n y = -3.000000 .. -1.000000\n\t(Interpolated to 2 x 2 grid.)\n", 2, 1, 1, {}},
    };
    // clang-format on
    for (const xyz_case &r : rows) {
        // The grid is set to -7 so untouched cells, including cell (n, 0) just past the block, can
        // be recognised.
        clear_grid(-7);
        write_file("p.dat", r.file);
        std::string out = captured([] { read_xyzfile("p.dat"); });
        EXPECT_EQ(out, r.out) << r.name;
        EXPECT_EQ(npts_x, r.n) << r.name;
        EXPECT_EQ(npts_y, r.n) << r.name;
        // The X,Y,Z reader reports node indices, not data coordinates, as its x range: 0 to n - 1.
        EXPECT_EQ(min_x, 0) << r.name;
        EXPECT_EQ(max_x, r.n - 1) << r.name;
        EXPECT_EQ(min_z, r.min_z) << r.name;
        EXPECT_EQ(max_z, r.max_z) << r.name;
        for (const auto &c : r.cells)
            EXPECT_EQ(Z_data[int(c[0])][int(c[1])], c[2])
                << r.name << " cell " << c[0] << "," << c[1];
        // Cell (n, 0) lies one column past the n by n block. It must keep the -7 marker written
        // before the read.
        EXPECT_EQ(Z_data[r.n][0], -7) << r.name << ": written outside the block";
    }
}

// Node (0, 0) stands on (0, 0, 0), yet blends its 7 nearest: distances 0, 1, 1, 2, 4, 4, 5, 5
// (8 passed over), D = 5, weights 25, 16, 16, 9, 1, 1, 0, 0, so 297 / 68.
TEST(XyzReader, NinePointLattice)
{
    // Nine points on a 3 by 3 lattice with z = x + 10 y, so each value identifies its point.
    std::string file;
    for (int y = 0; y <= 2; y++)
        for (int x = 0; x <= 2; x++)
            file += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 10 * y) +
                    "\n";
    write_file("lattice.dat", file);
    std::string out = captured([] { read_xyzfile("lattice.dat"); });
    EXPECT_EQ(out, " Read:  9 points.\n x = 0.000000 .. 2.000000\n y = 0.000000 .. 2.000000\n"
                   "\t(Interpolated to 6 x 6 grid.)\n");
    // The expected value is the quotient worked out in double and then rounded once to float,
    // which is the value the reader must store.
    EXPECT_EQ(Z_data[0][0], static_cast<float>(297.0 / 68.0));
    // The same file again gives the same grid.
    float first[6][6];
    // The grid is copied before the second read because the reader overwrites Z_data in place.
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++)
            first[i][j] = Z_data[i][j];
    EXPECT_EQ(captured([] { read_xyzfile("lattice.dat"); }), out);
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++)
            EXPECT_EQ(Z_data[i][j], first[i][j]) << i << "," << j;
}

// The rows fit n = 2k, where k is the least integer with k(k + 1) >= count. For example, 12 = 3 x
// 4 gives 6 and 13 gives 8; 62750 = 250 x 251 gives 500, and one more point needs k = 251, so 502.
TEST(XyzReader, GridSide)
{
    struct row {
        int count, n;
    };
    // clang-format off
    const row rows[] = {
        {0, 0},
        {1, 2},
        {2, 2},
        {3, 4},
        {6, 4},
        {7, 6},
        {12, 6},
        {13, 8},
        {100, 20},
        {1000, 64},
        {10000, 200},
        {62750, 500},
        {62751, 502},
    };
    // clang-format on
    for (const row &r : rows)
        EXPECT_EQ(grid_n(r.count), r.n) << r.count << " points";
}

// More than 62,750 points would need 502 nodes a side: the grid stays at 500 and says so, and
// its nodes still span the box, so nodes (0, 0) and (499, 0) stand on lattice corners.
TEST(XyzReader, TooManyPointsForTheGrid)
{
    // 62751 points on a 251 by 251 lattice with z = x + 10 y. This is one point past the count for
    // which a side of 500 is enough.
    std::string file;
    for (int k = 0; k < 62751; k++)
        file += std::to_string(k % 251) + " " + std::to_string(k / 251) + " " +
                std::to_string(k % 251 + 10 * (k / 251)) + "\n";
    write_file("many.dat", file);
    clear_grid(-7);
    std::string out = captured([] { read_xyzfile("many.dat"); });
    EXPECT_EQ(out, " Read:  62751 points.\n x = 0.000000 .. 250.000000\n"
                   " y = 0.000000 .. 250.000000\n"
                   "WARNING:  62751 points; grid limited to 500 x 500.\n"
                   "\t(Interpolated to 500 x 500 grid.)\n");
    EXPECT_EQ(npts_x, 500);
    // The node range is 0 to 499 although the data span 0 to 250, so the nodes are spread across
    // the box.
    EXPECT_EQ(max_x, 499);
    // z = x + 10 y: weights 25, 16, 16, 9, 1, 1 on the corner and its six nearest.
    EXPECT_EQ(Z_data[0][0], static_cast<float>(297.0 / 68.0));
    // At corner (250, 0) the six nearest points are 250, 249, 260, 259, 248 and 270, with weights
    // 25, 16, 16, 9, 1 and 1. This gives 6250 + 3984 + 4160 + 2331 + 248 + 270 = 17243, over the
    // weight total 68.
    EXPECT_EQ(Z_data[499][0], static_cast<float>(17243.0 / 68.0));
}

// ---- Clamp rule, in both readers.

TEST(Clamp, Table)
{
    // lo and hi are the clamp bounds for the row, xyz selects which reader runs, and cells lists
    // row 0 of the grid from cell (0, 0).
    struct row {
        const char *name;
        float lo, hi;
        bool xyz;
        std::string file;
        float min_z, max_z;
        std::vector<float> cells; // row 0 of the grid, from cell (0, 0)
    };
    // clang-format off
    const row rows[] = {
        {"z-only clamps both ways", 2, 4, false, "1\n2\n3\n4\n5\nNEXT\n", 2, 4, {2, 2, 3, 4, 4}},
        {"z-only data inside the range", 0, 10, false, "1\n2\nNEXT\n", 0, 10, {1, 2}},
        {"equal bounds: off", 3, 3, false, "1\n5\nNEXT\n", 1, 5, {1, 5}},
        {"inverted bounds: off", 4, 2, false, "1\n5\nNEXT\n", 1, 5, {1, 5}},
        {"xyz clamps nodes", -1, 0.5f, true, "0 0 0\n1 0 1\n0 1 2\n1 1 3\n", -1, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    // clang-format on
    for (const row &r : rows) {
        // The guard is built with each row's bounds and lasts only for that iteration, so the
        // bounds apply to this read alone.
        clamp_guard guard(r.lo, r.hi);
        write_file("c.dat", r.file);
        // Output is captured only to keep it out of the log; the rows check the ranges and the
        // cells.
        captured([&r] { r.xyz ? read_xyzfile("c.dat") : read_zdatafile("c.dat"); });
        EXPECT_EQ(min_z, r.min_z) << r.name;
        EXPECT_EQ(max_z, r.max_z) << r.name;
        for (size_t k = 0; k < r.cells.size(); k++)
            EXPECT_EQ(Z_data[k][0], r.cells[k]) << r.name << " cell " << k;
    }
}
