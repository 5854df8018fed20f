// Tests of what Print makes of ljet.ps on disk: created, replaced, written in place or left
// alone, and the one report. Failed writes under a size limit and on a real full file system,
// memory running short, the links the kernel follows, a bind-mounted ljet.ps, FIFOs. Permission
// rows run as "nobody" when the tests run as root; rows that mount need root and say so when
// they are skipped.
#include "hardcopy/hardcopy.h"
#include "render/plot_state.h"
#include "tests/support/child.h"
#include "tests/support/hardcopy_fixtures.h"
#include "tests/support/scratch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <malloc.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

constexpr const char *success_report = "Your plot was written to file ljet.ps\nThank you.\n";
constexpr const char *open_error = "ERROR: Could not open ljet.ps for writing.\n";
constexpr const char *write_error = "ERROR: Could not write ljet.ps.\n";
constexpr const char *older_text = "an older file, longer than nothing\n";
constexpr uid_t nobody = 65534; // and its group, nogroup

enum class holds { nothing, the_hardcopy, old_contents, directory, not_read };

// What the directory holds after a press.
struct file_state {
    holds after;      // what ljet.ps holds, read through any link
    const char *link; // what ljet.ps still links to, or nullptr when it must be no link
    const char *also; // another name that holds the same: the link's target, a second hard link
    int entries;      // names under the directory, links and subdirectories too: a stray shows
};

struct file_case {
    const char *name;
    void (*prepare)(); // in the fresh current directory
    int columns, rows; // image size, filled with pattern_level
    const char *report;
    file_state state;
};

// Equal bytes, or where they part: a truncated megabyte is no message to read.
static ::testing::AssertionResult
same_bytes(const std::string &got, const std::string &wanted)
{
    if (got == wanted)
        return ::testing::AssertionSuccess();
    const auto parted = std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end());
    return ::testing::AssertionFailure() << got.size() << " bytes, not " << wanted.size()
                                         << "; they part at byte " << parted.first - got.begin();
}

static void
expect_holds(const fs::path &file, holds after, const std::string &hardcopy, const char *row)
{
    switch (after) {
    case holds::nothing: {
        std::error_code ignored; // a link loop is not there either
        EXPECT_FALSE(fs::exists(file, ignored)) << row << ": " << file;
        break;
    }
    case holds::the_hardcopy:
        EXPECT_TRUE(same_bytes(read_file(file), hardcopy)) << row << ": " << file;
        break;
    case holds::old_contents:
        EXPECT_TRUE(same_bytes(read_file(file), older_text)) << row << ": " << file;
        break;
    case holds::directory:
        EXPECT_TRUE(fs::is_directory(file)) << row << ": " << file;
        break;
    case holds::not_read:
        break;
    }
}

static void
expect_file_state(const file_state &state, const std::string &hardcopy, const char *row)
{
    const fs::path file = "ljet.ps";
    if (state.link == nullptr) {
        EXPECT_FALSE(fs::is_symlink(file)) << row << ": ljet.ps became a link";
        if (state.after == holds::nothing) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << row;
        }
    } else if (!fs::is_symlink(file)) {
        ADD_FAILURE() << row << ": ljet.ps is no longer a link";
    } else {
        EXPECT_EQ(fs::read_symlink(file), state.link) << row;
    }
    expect_holds(file, state.after, hardcopy, row);
    if (state.also != nullptr)
        expect_holds(state.also, state.after, hardcopy, row);
    const auto count =
        std::distance(fs::recursive_directory_iterator("."), fs::recursive_directory_iterator());
    EXPECT_EQ(count, state.entries) << row << ": stray files";
}

static void
run_file_case(const file_case &row, bool unprivileged)
{
    scratch_cwd dir;
    chmod(".", 0755);
    row.prepare();
    fill_image(row.columns, row.rows, pattern_level);
    const std::string hardcopy = written_text();
    const bool as_nobody = unprivileged && geteuid() == 0;
    const std::string report = standard_output_of([&] {
        if (as_nobody) {
            EXPECT_EQ(seteuid(nobody), 0);
        }
        write_hardcopy_file("ljet.ps");
        if (as_nobody) {
            EXPECT_EQ(seteuid(0), 0);
        }
    });
    EXPECT_EQ(report, row.report) << row.name;
    expect_file_state(row.state, hardcopy, row.name);
}

static void
no_file()
{
}

static void
longer_file()
{
    write_file("ljet.ps", std::string(100000, 'x'));
}

static void
directory_named_ljet()
{
    mkdir("ljet.ps", 0755);
}

static void
link_to_dev_full()
{
    symlink("/dev/full", "ljet.ps");
}

static void
link_beside()
{
    write_file("target.ps", older_text);
    symlink("target.ps", "ljet.ps");
}

static void
link_into_subdirectory()
{
    mkdir("sub", 0755);
    write_file("sub/target.ps", older_text);
    symlink("sub/target.ps", "ljet.ps");
}

// ljet.ps -> sub/hop -> target.ps, which the kernel reads as sub/target.ps.
static void
chain_of_links()
{
    mkdir("sub", 0755);
    write_file("sub/target.ps", older_text);
    symlink("target.ps", "sub/hop");
    symlink("sub/hop", "ljet.ps");
}

static void
dangling_link()
{
    symlink("target.ps", "ljet.ps");
}

static void
dangling_link_into_nowhere()
{
    symlink("nowhere/target.ps", "ljet.ps");
}

static void
link_loop()
{
    symlink("ljet.ps", "ljet.ps");
}

// Longer than the hardcopy, so that a write in place that does not empty the file first shows.
static void
second_hard_link()
{
    longer_file();
    link("ljet.ps", "other.ps");
}

// ljet.ps -> hop1 -> ... -> hop<links - 1> -> target.ps: links links to follow in all.
static void
chain_to_target(int links)
{
    write_file("target.ps", older_text);
    for (int k = 1; k <= links; ++k) {
        const std::string from = k == 1 ? "ljet.ps" : "hop" + std::to_string(k - 1);
        const std::string to = k == links ? "target.ps" : "hop" + std::to_string(k);
        symlink(to.c_str(), from.c_str());
    }
}

// The most links the kernel follows in one name.
static void
forty_links()
{
    chain_to_target(40);
}

static void
forty_one_links()
{
    chain_to_target(41);
}

TEST(HardcopyFile, FileFate)
{
    // clang-format off
    const file_case rows[] = {
        {"a new file", no_file, 3, 40, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}},
        {"an existing longer file is replaced, not appended to", longer_file, 3, 40, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}},
        {"a directory named ljet.ps cannot be opened", directory_named_ljet, 3, 40, open_error, {holds::directory, nullptr, nullptr, 1}},
        {"a full disk, every byte still in the stream buffer at the close", link_to_dev_full, 2, 3, write_error, {holds::not_read, "/dev/full", nullptr, 1}},
        {"a full disk, failing in the data section", link_to_dev_full, 300, 300, write_error, {holds::not_read, "/dev/full", nullptr, 1}},
        {"a link writes its target and stays a link", link_beside, 3, 40, success_report, {holds::the_hardcopy, "target.ps", "target.ps", 2}},
        {"a link into a subdirectory: the new file goes beside the target", link_into_subdirectory, 3, 40, success_report, {holds::the_hardcopy, "sub/target.ps", "sub/target.ps", 3}},
        {"a chain of links, the second read from its own directory", chain_of_links, 3, 40, success_report, {holds::the_hardcopy, "sub/hop", "sub/target.ps", 4}},
        {"a dangling link gets its target made", dangling_link, 3, 40, success_report, {holds::the_hardcopy, "target.ps", "target.ps", 2}},
        {"a dangling link into a missing directory cannot be opened", dangling_link_into_nowhere, 3, 40, open_error, {holds::nothing, "nowhere/target.ps", nullptr, 1}},
        {"a link to itself cannot be opened", link_loop, 3, 40, open_error, {holds::nothing, "ljet.ps", nullptr, 1}},
        {"a chain of 40 links, the most the kernel follows, writes its target", forty_links, 3, 40, success_report, {holds::the_hardcopy, "hop1", "target.ps", 41}},
        {"a chain of 41 links is the kernel's loop error, and nothing changes", forty_one_links, 3, 40, open_error, {holds::nothing, "hop1", nullptr, 42}},
        {"a file with a second hard link is written in place, under both names", second_hard_link, 3, 40, success_report, {holds::the_hardcopy, nullptr, "other.ps", 2}},
    };
    // clang-format on
    for (const file_case &row : rows)
        run_file_case(row, false);
}

static void
directory_read_only()
{
    chmod(".", 0555);
}

static void
file_read_only()
{
    write_file("ljet.ps", older_text);
    chmod("ljet.ps", 0444);
}

static void
file_read_only_in_writable_directory()
{
    file_read_only();
    chmod(".", 0777);
}

static void
link_to_read_only_file_in_writable_directory()
{
    link_beside();
    chmod("target.ps", 0444);
    chmod(".", 0777);
}

static void
writable_file_in_read_only_directory()
{
    longer_file();
    chmod("ljet.ps", 0666);
    chmod(".", 0555);
}

static void
link_into_read_only_directory()
{
    mkdir("sub", 0555);
    symlink("sub/target.ps", "ljet.ps");
}

// Permission bits do not stop root, so as root these rows write as "nobody".
TEST(HardcopyFile, FilePermissions)
{
    if (geteuid() == 0) {
        if (seteuid(nobody) != 0)
            GTEST_SKIP() << "running as root and cannot switch to an ordinary user with seteuid, "
                            "so permission bits cannot stop the writer";
        ASSERT_EQ(seteuid(0), 0);
    }
    // clang-format off
    const file_case rows[] = {
        {"no ljet.ps in a directory without write permission", directory_read_only, 3, 40, open_error, {holds::nothing, nullptr, nullptr, 0}},
        {"an existing ljet.ps that may not be written", file_read_only, 3, 40, open_error, {holds::old_contents, nullptr, nullptr, 1}},
        {"a read-only ljet.ps is not replaced in a directory that may be written", file_read_only_in_writable_directory, 3, 40, open_error, {holds::old_contents, nullptr, nullptr, 1}},
        {"a link to a read-only file in a directory that may be written", link_to_read_only_file_in_writable_directory, 3, 40, open_error, {holds::old_contents, "target.ps", "target.ps", 2}},
        {"a writable ljet.ps in a directory without write permission is emptied and written", writable_file_in_read_only_directory, 3, 40, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}},
        {"a dangling link into a directory without write permission", link_into_read_only_directory, 3, 40, open_error, {holds::nothing, "sub/target.ps", nullptr, 2}},
    };
    // clang-format on
    for (const file_case &row : rows)
        run_file_case(row, true);
}

// ---- The new file's mode and owner ----

TEST(HardcopyFile, ModeAndOwner)
{
    const uid_t root = 0;
    constexpr int none = -1;
    const struct {
        const char *name;
        int mode;          // of the ljet.ps there before, or none
        uid_t owner;       // of that file, and its group
        mode_t mask;       // the umask at the press
        bool as_nobody;    // the press runs as nobody, otherwise as root
        mode_t mode_after; // of ljet.ps
        uid_t owner_after; // of ljet.ps, and its group
    } rows[] = {
        // clang-format off
        {"a new file takes 0666 under umask 022", none, root, 022, false, 0644, root},
        {"a new file takes 0666 under umask 077", none, root, 077, false, 0600, root},
        {"a new file takes 0666 under umask 0", none, root, 0, false, 0666, root},
        {"an existing file keeps 0640, not what the umask gives", 0640, root, 022, false, 0640, root},
        {"an existing file keeps 0604, not the new file's own 0600", 0604, root, 022, false, 0604, root},
        {"an existing file keeps its execute bits", 0751, root, 077, false, 0751, root},
        {"an existing file drops its set-ID bits", 06755, root, 022, false, 0755, root},
        {"an ordinary user's file stays theirs when root presses Print", 0640, nobody, 022, false, 0640, nobody},
        {"root's writable file stays root's when an ordinary user presses Print", 0666, root, 022, true, 0666, root},
        {"an ordinary user's own file stays theirs", 0664, nobody, 022, true, 0664, nobody},
        // clang-format on
    };
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files away and to switch to nobody";
    for (const auto &row : rows) {
        scratch_cwd dir;
        chmod(".", 0777); // nobody may make the new file beside it
        if (row.mode != none) {
            write_file("ljet.ps", older_text);
            ASSERT_EQ(chown("ljet.ps", row.owner, row.owner), 0) << row.name;
            ASSERT_EQ(chmod("ljet.ps", static_cast<mode_t>(row.mode)), 0) << row.name;
        }
        fill_image(3, 40, pattern_level);
        const mode_t saved_mask = umask(row.mask);
        const std::string report = standard_output_of([&] {
            if (row.as_nobody) {
                EXPECT_EQ(setegid(nobody), 0);
                EXPECT_EQ(seteuid(nobody), 0);
            }
            write_hardcopy_file("ljet.ps");
            if (row.as_nobody) {
                EXPECT_EQ(seteuid(0), 0);
                EXPECT_EQ(setegid(0), 0);
            }
        });
        umask(saved_mask);
        EXPECT_EQ(report, success_report) << row.name;
        struct stat st = {};
        ASSERT_EQ(stat("ljet.ps", &st), 0) << row.name;
        EXPECT_EQ(st.st_mode & 07777, row.mode_after) << row.name;
        EXPECT_EQ(st.st_uid, row.owner_after) << row.name;
        EXPECT_EQ(st.st_gid, row.owner_after) << row.name;
        expect_file_state({holds::the_hardcopy, nullptr, nullptr, 1}, written_text(), row.name);
    }
}

// ---- Failures in a child process: a size limit for a full disk, FIFOs that could freeze ----

static void
old_file()
{
    write_file("ljet.ps", older_text);
}

enum class size_signal { ignored, default_action };

// A full disk as the writer sees it: a write past RLIMIT_FSIZE fails with EFBIG, as one past the
// last free block fails with ENOSPC. At its default action SIGXFSZ would end the program; the
// writer keeps it from doing so, as it keeps SIGPIPE.
TEST(HardcopyFile, FailedWriteKeepsTheOldFile)
{
    const struct {
        const char *name;
        void (*prepare)();
        std::size_t short_by; // the size limit falls this many bytes short of the hardcopy
        file_state state;
        size_signal sigxfsz; // in the child, before the press
    } rows[] = {
        // clang-format off
        {"failing in the data section keeps the old file byte for byte", old_file, 150000, {holds::old_contents, nullptr, nullptr, 1}, size_signal::ignored},
        {"failing in the last buffer, at the close, keeps the old file", old_file, 1, {holds::old_contents, nullptr, nullptr, 1}, size_signal::ignored},
        {"a limit inside the header keeps the old file", old_file, 183000, {holds::old_contents, nullptr, nullptr, 1}, size_signal::ignored},
        {"with no ljet.ps before, none is left", no_file, 150000, {holds::nothing, nullptr, nullptr, 0}, size_signal::ignored},
        {"a link's target keeps its old bytes and the link stays", link_beside, 1, {holds::old_contents, "target.ps", "target.ps", 2}, size_signal::ignored},
        {"a chain of links: the last target keeps its old bytes", chain_of_links, 1, {holds::old_contents, "sub/hop", "sub/target.ps", 4}, size_signal::ignored},
        {"SIGXFSZ at its default action: the write error, and the program goes on", old_file, 150000, {holds::old_contents, nullptr, nullptr, 1}, size_signal::default_action},
        {"SIGXFSZ at its default action, at the close", old_file, 1, {holds::old_contents, nullptr, nullptr, 1}, size_signal::default_action},
        {"SIGXFSZ at its default action, with no ljet.ps before", no_file, 150000, {holds::nothing, nullptr, nullptr, 0}, size_signal::default_action},
        {"a link into another folder: its target keeps its old bytes", link_into_subdirectory, 1, {holds::old_contents, "sub/target.ps", "sub/target.ps", 3}, size_signal::default_action},
        {"a chain of 40 links: the last target keeps its old bytes", forty_links, 1, {holds::old_contents, "hop1", "target.ps", 41}, size_signal::default_action},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        row.prepare();
        fill_image(300, 300, pattern_level);
        const std::string hardcopy = written_text();
        ASSERT_GT(hardcopy.size(), row.short_by) << row.name;
        const rlim_t limit = hardcopy.size() - row.short_by;
        const child_result child = run_child([&] {
            std::signal(SIGXFSZ, row.sigxfsz == size_signal::ignored ? SIG_IGN : SIG_DFL);
            const rlimit size = {limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &size) == 0)
                write_hardcopy_file("ljet.ps");
        });
        EXPECT_EQ(child.status, 0) << row.name << " (" << 128 + SIGXFSZ << " is SIGXFSZ's)";
        EXPECT_EQ(child.out, write_error) << row.name;
        expect_file_state(row.state, hardcopy, row.name);
    }
}

// An absolute link's target is written, and kept when a later press fails.
TEST(HardcopyFile, AbsoluteLink)
{
    scratch_cwd dir;
    mkdir("sub", 0755);
    write_file("sub/target.ps", older_text);
    const fs::path target = fs::path(dir.path) / "sub/target.ps";
    ASSERT_EQ(symlink(target.c_str(), "ljet.ps"), 0);
    paint_letter();
    const std::string letter = written_text();
    EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), success_report);
    expect_file_state({holds::the_hardcopy, target.c_str(), "sub/target.ps", 3}, letter,
                      "an absolute link");
    fill_image(300, 300, pattern_level);
    const child_result child = run_child([] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &size) == 0)
            write_hardcopy_file("ljet.ps");
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, write_error);
    expect_file_state({holds::the_hardcopy, target.c_str(), "sub/target.ps", 3}, letter,
                      "an absolute link, after a failed write");
}

enum class fifo_reader { none, reads_all, leaves_early };

// In the child: a reader (or none) on the FIFO ljet.ps while Print writes into it. What the
// reader got goes to the file "received". The test's own write end keeps a read from seeing
// the end of the file before the writer has opened the FIFO.
static void
print_into_fifo(fifo_reader reader)
{
    if (reader == fifo_reader::none) {
        write_hardcopy_file("ljet.ps");
        return;
    }
    const int in = open("ljet.ps", O_RDONLY | O_NONBLOCK);
    const int hold = open("ljet.ps", O_WRONLY);
    if (in < 0 || hold < 0 || fcntl(in, F_SETFL, 0) != 0)
        return;
    std::string received;
    std::thread reading([&] {
        char buf[4096];
        for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
            received.append(buf, static_cast<std::size_t>(n));
            if (reader == fifo_reader::leaves_early)
                break;
        }
        close(in);
    });
    write_hardcopy_file("ljet.ps");
    close(hold);
    reading.join();
    write_file("received", received);
}

TEST(HardcopyFile, Fifo)
{
    const struct {
        const char *name;
        fifo_reader reader;
        const char *report;
        bool receives_the_hardcopy;
    } rows[] = {
        // clang-format off
        {"with no reader, the open error at once", fifo_reader::none, open_error, false},
        {"a reader receives the whole file, more than the FIFO holds", fifo_reader::reads_all, success_report, true},
        {"a reader that leaves early gives the write error, and the program lives on", fifo_reader::leaves_early, write_error, false},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        ASSERT_EQ(mkfifo("ljet.ps", 0644), 0) << row.name;
        // Over a megabyte, more than a FIFO buffers, so the writer must wait for its reader.
        fill_image(1000, 600, pattern_level);
        const std::string hardcopy = written_text();
        const child_result child = run_child([&] { print_into_fifo(row.reader); });
        EXPECT_EQ(child.status, 0) << row.name << " (" << 128 + SIGALRM << " is the deadline's)";
        EXPECT_EQ(child.out, row.report) << row.name;
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status("ljet.ps"))) << row.name;
        if (row.receives_the_hardcopy) {
            EXPECT_TRUE(same_bytes(read_file("received"), hardcopy)) << row.name << ": received";
        }
    }
}

TEST(HardcopyFile, TwoPressesWriteIdenticalFiles)
{
    scratch_cwd dir;
    paint_letter();
    EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), success_report);
    const std::string first = read_file("ljet.ps");
    EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), success_report);
    EXPECT_EQ(read_file("ljet.ps"), first);
    EXPECT_EQ(first, written_text());
}

// ---- The kernel resolves the name ----

// The kernel resolves ljet.ps: the calls that name it are a look at what it leads to and the
// open, both following links, and no link is read by hand (a walk of its own would readlink
// "ljet.ps"), so the kernel's rules for links hold, its protections in shared sticky folders
// among them, which cannot be switched on here. The open asks what fopen's mode "w" asks, less
// the emptying. The new file and the rename name the link's target, in the folder the kernel
// gives for the opened file.
TEST(HardcopyFile, TheKernelOpensTheName)
{
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace a program here";
    scratch_cwd dir;
    link_into_subdirectory();
    // LeakSanitizer cannot work under a tracer: the sanitizer build's program goes without it.
    const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 strace -qq -o calls "
                                            "-e trace=open,openat,openat2,readlink,readlinkat,"
                                            "lstat,stat,newfstatat,statx,rename,renameat,"
                                            "renameat2 ") +
                                VISTREL_PRINT_ONCE + " >out 2>err";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file("err");
    EXPECT_EQ(read_file("out"), success_report);
    paint_letter();
    EXPECT_TRUE(same_bytes(read_file("sub/target.ps"), written_text()));
    std::vector<std::string> naming, links_read, renames;
    for (const std::string &call : split_lines(read_file("calls"))) {
        if (call.find("\"ljet.ps\"") != std::string::npos)
            naming.push_back(call);
        if (call.rfind("readlink", 0) == 0 && call.find("(\"/proc/self/") == std::string::npos)
            links_read.push_back(call);
        if (call.rfind("rename", 0) == 0)
            renames.push_back(call);
    }
    const std::regex looked_at(R"((newfstatat|statx|stat)\((AT_FDCWD, )?"ljet\.ps", .*)");
    const std::regex opened(R"(openat\(AT_FDCWD, "ljet\.ps", O_WRONLY(\|O_\w+)*, 0666\) = \d+)");
    ASSERT_EQ(naming.size(), 2u) << "calls that name ljet.ps";
    EXPECT_TRUE(std::regex_match(naming[0], looked_at)) << naming[0];
    EXPECT_TRUE(std::regex_match(naming[1], opened)) << naming[1];
    for (const char *flag : {"O_CREAT", "O_NONBLOCK"})
        EXPECT_NE(naming[1].find(flag), std::string::npos) << flag << ": " << naming[1];
    for (const std::string &call : naming)
        for (const char *flag : {"NOFOLLOW", "O_TRUNC", "O_EXCL"})
            EXPECT_EQ(call.find(flag), std::string::npos) << flag << ": " << call;
    EXPECT_TRUE(links_read.empty()) << links_read.front();
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        renames[0],
        std::regex(R"(renameat2?\((\d+), "\.target\.ps\.\d+\.0", \1, "target\.ps"(, 0)?\) = 0)")))
        << renames[0];
}

// ---- A real full file system, and a bind-mounted ljet.ps. What these tests mount lives in a
// ---- mount namespace of this test process's own, so it goes with the process whatever
// ---- becomes of a test.

static bool
private_mounts()
{
    static const bool allowed = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return allowed;
}

constexpr const char *cannot_mount =
    "mounting is not allowed here (it needs root and a mount namespace of its own)";

// A tmpfs of the given size on the folder "small" of the current one, made current, for the
// life of the object.
struct small_file_system {
    bool mounted = false;
    bool entered = false;
    explicit small_file_system(std::size_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes);
        mounted =
            mkdir("small", 0755) == 0 && mount("tmpfs", "small", "tmpfs", 0, options.c_str()) == 0;
        entered = mounted && chdir("small") == 0;
    }
    ~small_file_system()
    {
        if (entered && chdir("..") != 0)
            return;
        if (mounted)
            umount2("small", MNT_DETACH);
    }
    small_file_system(const small_file_system &) = delete;
    small_file_system &operator=(const small_file_system &) = delete;
};

// ENOSPC from a real file system, the new file beside the old one filling it: a 64 kB tmpfs
// and a print of 300 by 300, about 180 kB.
TEST(HardcopyFile, FullFileSystem)
{
    if (!private_mounts())
        GTEST_SKIP() << cannot_mount << "; FailedWriteKeepsTheOldFile stands for a full disk";
    const struct {
        const char *name;
        void (*prepare)();
        file_state state;
    } rows[] = {
        // clang-format off
        {"the old file keeps its bytes", old_file, {holds::old_contents, nullptr, nullptr, 1}},
        {"with no ljet.ps before, none is left", no_file, {holds::nothing, nullptr, nullptr, 0}},
        {"a link into another folder: its target keeps its bytes", link_into_subdirectory, {holds::old_contents, "sub/target.ps", "sub/target.ps", 3}},
        {"a chain of 40 links: the last target keeps its bytes", forty_links, {holds::old_contents, "hop1", "target.ps", 41}},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        small_file_system small(64 * 1024);
        if (!small.mounted)
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        ASSERT_TRUE(small.entered) << row.name << ": the tmpfs";
        row.prepare();
        fill_image(300, 300, pattern_level);
        const std::string hardcopy = written_text();
        EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), write_error)
            << row.name;
        expect_file_state(row.state, hardcopy, row.name);
    }
}

// A file mounted on ljet.ps, as a container's one-file volume is: no rename can replace a
// mount point, so the whole new file is taken away and the mounted file written in place.
TEST(HardcopyFile, BindMountedFile)
{
    if (!private_mounts())
        GTEST_SKIP() << cannot_mount;
    scratch_cwd dir;
    write_file("out.ps", older_text);
    write_file("ljet.ps", "");
    if (mount("out.ps", "ljet.ps", nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "a file cannot be bind-mounted here: " << std::strerror(errno);
    struct unmount_at_end {
        ~unmount_at_end()
        {
            umount2("ljet.ps", MNT_DETACH); // fails harmlessly once the test has unmounted
        }
    } unmount; // before the scratch folder goes: a mount point cannot be removed
    std::string hardcopy;
    for (const int columns : {300, 26}) { // a press, and one more over what it wrote
        fill_image(columns, 300, pattern_level);
        hardcopy = written_text();
        EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), success_report)
            << columns;
        EXPECT_TRUE(same_bytes(read_file("ljet.ps"), hardcopy)) << columns;
    }
    ASSERT_EQ(umount2("ljet.ps", 0), 0);
    EXPECT_TRUE(same_bytes(read_file("out.ps"), hardcopy)) << "the mounted file";
    EXPECT_EQ(read_file("ljet.ps"), "") << "the file under the mount";
    const auto count =
        std::distance(fs::recursive_directory_iterator("."), fs::recursive_directory_iterator());
    EXPECT_EQ(count, 2) << "stray files";
}

// ---- Memory running short at the press: the address space of a running child lowered just
// ---- before it presses Print. It ends normally, with one report and a whole file, old or new.

#if !defined(VISTREL_ADDRESS_SANITIZER)

// Takes every block malloc can still give, size by size from the largest of its per-size caches
// down, so that the blocks freed earlier, kept for their own size alone, go too.
static void
use_up_heap()
{
    void *volatile block = nullptr;
    for (std::size_t size = 4096; size >= 8; size -= 8)
        while ((block = std::malloc(size)) != nullptr) {
        }
}

TEST(HardcopyFile, MemoryShortAtPrint)
{
    const struct {
        const char *name;
        bool heap_used_up; // every block malloc can give is taken before the press
        const char *report;
        holds after;
    } rows[] = {
        // clang-format off
        {"256 kB more than the program has: the print needs no more", false, success_report, holds::the_hardcopy},
        {"no block left for the file's stream: the write error, and the old file", true, write_error, holds::old_contents},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        old_file();
        fill_image(max_extent, max_extent, pattern_level); // the largest, a write of 1 MB
        const std::string hardcopy = written_text();
        malloc_trim(0); // the heap's free top goes back, so the child has only its 256 kB
        const child_result child = run_child(
            [&] {
                if (row.heap_used_up)
                    use_up_heap();
                write_hardcopy_file("ljet.ps");
            },
            256 * 1024);
        EXPECT_EQ(child.status, 0) << row.name;
        EXPECT_EQ(child.err, "") << row.name;
        EXPECT_EQ(child.out, row.report) << row.name;
        expect_file_state({row.after, nullptr, nullptr, 1}, hardcopy, row.name);
    }
}

#endif
