// Tests of what Print makes of ljet.ps on disk: created, replaced, written in place or left
// alone, and the one report. Failed writes under a size limit and on a real full file system,
// memory running short, the links the kernel follows, a bind-mounted ljet.ps, no /proc, FIFOs,
// ACLs and extended attributes, and other programs at work on the folder during a press.
// Permission rows run as "nobody" when the tests run as root; rows that need root say so when
// they are skipped.
#include "hardcopy/hardcopy.h"
#include "render/plot_state.h"
#include "tests/support/child.h"
#include "tests/support/hardcopy_fixtures.h"
#include "tests/support/scratch.h"
#include "tests/support/syscall_gate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <malloc.h>
#include <map>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

constexpr const char *success_report = "Your plot was written to file ljet.ps\nThank you.\n";
constexpr const char *open_error = "ERROR: Could not open ljet.ps for writing.\n";
constexpr const char *write_error = "ERROR: Could not write ljet.ps.\n";
constexpr const char *older_text = "an older file, longer than nothing\n";
constexpr uid_t nobody = 65534; // and its group, nogroup

enum class holds {
    nothing,
    empty,
    the_hardcopy,
    old_contents,
    others_contents,
    directory,
    not_read
};

// What another program writes into ljet.ps, by then neither the old file nor a print.
static const std::string others_text(100000, 'o');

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
    case holds::empty:
        EXPECT_TRUE(fs::is_regular_file(file) && fs::file_size(file) == 0) << row << ": " << file;
        break;
    case holds::the_hardcopy:
        EXPECT_TRUE(same_bytes(read_file(file), hardcopy)) << row << ": " << file;
        break;
    case holds::old_contents:
        EXPECT_TRUE(same_bytes(read_file(file), older_text)) << row << ": " << file;
        break;
    case holds::others_contents:
        EXPECT_TRUE(same_bytes(read_file(file), others_text)) << row << ": " << file;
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

// A name with no room for the new file's ".<name>.<pid>.<n>" within the 255 bytes a name may
// take.
static const std::string long_name(250, 'n');

static void
link_to_long_name()
{
    write_file(long_name, older_text);
    symlink(long_name.c_str(), "ljet.ps");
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
        {"a link to a name of 250 bytes: its target keeps its old bytes", link_to_long_name, 1, {holds::old_contents, long_name.c_str(), long_name.c_str(), 2}, size_signal::ignored},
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

// Whether some of the file's bytes have no place on the disk yet (delayed allocation), or -1
// when the file system cannot say.
static int
awaits_a_place(const char *path)
{
    constexpr std::size_t most = 64;
    std::vector<std::uint64_t> room((sizeof(fiemap) + most * sizeof(fiemap_extent)) / 8 + 1);
    fiemap *map = reinterpret_cast<fiemap *>(room.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = most;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    const bool known = fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    if (fd >= 0)
        close(fd);
    if (!known)
        return -1;
    for (std::uint32_t k = 0; k < map->fm_mapped_extents; ++k)
        if (map->fm_extents[k].fe_flags & FIEMAP_EXTENT_DELALLOC)
            return 1;
    return 0;
}

// The new print is sent on its way to the disk before it takes ljet.ps's name, as a plain rename
// over a file has ext4 do: a system crash soon after leaves the old print or the new one, not an
// empty ljet.ps. Seen where the file system waits to give written bytes their place.
TEST(HardcopyFile, TheNewPrintGoesToTheDiskBeforeItTakesTheName)
{
    const struct {
        const char *name;
        bool unreadable; // the press cannot open its new file again to read it
    } rows[] = {
        {"started once the new file is closed for writing", false},
        {"a print the press may not read: started before it is closed", true},
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        write_file("fresh", std::string(1 << 20, 'x'));
        if (awaits_a_place("fresh") != 1)
            GTEST_SKIP() << "this file system gives written bytes their place at once, or cannot say";
        old_file();
        fill_image(300, 300, pattern_level);
        const child_result child = run_child([&] {
            if (row.unreadable && !refuse_calls({{__NR_openat, EACCES, 2, O_NOFOLLOW}}))
                _exit(98);
            write_hardcopy_file("ljet.ps");
        });
        if (child.status == 98)
            GTEST_SKIP() << "the kernel cannot refuse a system call here (seccomp)";
        EXPECT_EQ(child.out, success_report) << row.name;
        EXPECT_TRUE(same_bytes(read_file("ljet.ps"), written_text())) << row.name;
        EXPECT_EQ(awaits_a_place("ljet.ps"), 0) << row.name;
    }
}

// ---- Access control lists and other extended attributes ----

constexpr gid_t shared_group = 4243; // a group of ljet.ps that an ACL keeps out
constexpr uid_t member = 4242;       // a user in that group

// An ACL as the kernel keeps it in system.posix_acl_access or _default: a version, then entries
// of tag, permissions and id, little-endian, in the order of their tags.
struct acl_entry {
    std::uint16_t tag, permissions;
    std::uint32_t id;
};
constexpr std::uint16_t acl_owner = 0x01, acl_user = 0x02, acl_group = 0x04, acl_mask = 0x10,
                        acl_other = 0x20;
constexpr std::uint32_t no_id = 0xffffffff;

static std::string
acl_bytes(std::initializer_list<acl_entry> entries)
{
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int k = 0; k < size; ++k)
            bytes += static_cast<char>((value >> (8 * k)) & 0xff);
    };
    put(2, 4);
    for (const acl_entry &e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return bytes;
}

// Sets an attribute, or throws where the file system has none, so that the test can skip.
static void
set_attribute(const char *path, const char *name, const std::string &value)
{
    if (setxattr(path, name, value.data(), value.size(), 0) != 0)
        throw std::runtime_error(std::string(name) + ": " + std::strerror(errno));
}

// Every extended attribute of a file, by name.
static std::map<std::string, std::string>
attributes_of(const char *path)
{
    std::map<std::string, std::string> found;
    std::vector<char> names(XATTR_LIST_MAX), value(XATTR_SIZE_MAX);
    const ssize_t size = llistxattr(path, names.data(), names.size());
    for (const char *n = names.data(); size > 0 && n < names.data() + size;
         n += std::strlen(n) + 1) {
        const ssize_t length = lgetxattr(path, n, value.data(), value.size());
        found[n] = length < 0 ? "(unreadable)" : std::string(value.data(), length);
    }
    return found;
}

// Owner and its named user may write; the file's group may not, though its mode shows 0660,
// the group bits being the ACL's mask.
static void
acl_with_named_user()
{
    old_file();
    chown("ljet.ps", 0, shared_group);
    chmod("ljet.ps", 0660);
    set_attribute("ljet.ps", "system.posix_acl_access",
                  acl_bytes({{acl_owner, 6, no_id},
                             {acl_user, 6, nobody},
                             {acl_group, 0, no_id},
                             {acl_mask, 6, no_id},
                             {acl_other, 0, no_id}}));
}

static void
user_attribute()
{
    old_file();
    set_attribute("ljet.ps", "user.vistrel.note", "kept");
}

// Every new file here gets an ACL that lets the user nobody write it.
static void
folder_default_acl()
{
    set_attribute(".", "system.posix_acl_default",
                  acl_bytes({{acl_owner, 7, no_id},
                             {acl_user, 6, nobody},
                             {acl_group, 5, no_id},
                             {acl_mask, 7, no_id},
                             {acl_other, 5, no_id}}));
}

// A file made before the default ACL, so without one: the user nobody may only read it.
static void
file_without_acl_in_folder_with_default()
{
    old_file();
    chmod("ljet.ps", 0644);
    folder_default_acl();
}

// What a new file gets in a folder with a default ACL, as the model for what ljet.ps gets.
static void
probe_in_folder_with_default()
{
    folder_default_acl();
    close(open("probe", O_WRONLY | O_CREAT | O_EXCL, 0666));
}

// Only a process with CAP_SYS_ADMIN may set a security attribute the system does not manage.
static void
attribute_nobody_cannot_set()
{
    chmod(".", 0777);
    old_file();
    chown("ljet.ps", nobody, nobody);
    set_attribute("ljet.ps", "security.vistrel", "only root sets this");
}

// The replacement lets no one do more, or less, than the file it replaces: its extended
// attributes, ACL among them, and mode are those of the old file (or, for a new file, those any
// new file gets there). An attribute the new file cannot take has the file written in place.
TEST(HardcopyFile, ExtendedAttributes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files away and to switch to nobody";
    const struct {
        const char *name;
        void (*prepare)();
        bool as_nobody;    // the press runs as nobody, otherwise as root
        const char *model; // the file whose attributes and mode ljet.ps has after the press
        bool in_place;     // ljet.ps is the same file after the press
        int entries;
    } rows[] = {
        // clang-format off
        {"an access ACL with a named user is carried", acl_with_named_user, false, "ljet.ps", false, 1},
        {"a user attribute is carried", user_attribute, false, "ljet.ps", false, 1},
        {"a file without an ACL gets none from its folder's default ACL", file_without_acl_in_folder_with_default, false, "ljet.ps", false, 1},
        {"a new file gets what any new file gets from its folder's default ACL", probe_in_folder_with_default, false, "probe", false, 2},
        {"an attribute the presser may not set: written in place, and kept", attribute_nobody_cannot_set, true, "ljet.ps", true, 1},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        try {
            row.prepare();
        } catch (const std::runtime_error &e) {
            GTEST_SKIP() << "no such extended attribute here: " << e.what();
        }
        struct stat model = {}, before = {};
        ASSERT_EQ(lstat(row.model, &model), 0) << row.name;
        const auto attributes = attributes_of(row.model);
        stat("ljet.ps", &before);
        fill_image(3, 40, pattern_level);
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
        EXPECT_EQ(report, success_report) << row.name;
        expect_file_state({holds::the_hardcopy, nullptr, nullptr, row.entries}, written_text(),
                          row.name);
        struct stat after = {};
        ASSERT_EQ(lstat("ljet.ps", &after), 0) << row.name;
        EXPECT_EQ(attributes_of("ljet.ps"), attributes) << row.name;
        EXPECT_EQ(after.st_mode, model.st_mode) << row.name;
        EXPECT_EQ(after.st_uid, model.st_uid) << row.name;
        EXPECT_EQ(after.st_gid, model.st_gid) << row.name;
        EXPECT_EQ(after.st_ino == before.st_ino, row.in_place) << row.name;
    }
}

// Whether uid, with gid as its only group, may open ljet.ps for writing.
static bool
may_write(uid_t uid, gid_t gid)
{
    const child_result child = run_child([&] {
        if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0)
            std::printf("%s", access("ljet.ps", W_OK) == 0 ? "yes" : "no");
    });
    return child.out == "yes";
}

TEST(HardcopyFile, AnAclKeepsItsGroupOutAfterThePress)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files away and to take other users' ids";
    scratch_cwd dir;
    chmod(".", 0755);
    try {
        acl_with_named_user();
    } catch (const std::runtime_error &e) {
        GTEST_SKIP() << "no ACL here: " << e.what();
    }
    fill_image(3, 40, pattern_level);
    EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), success_report);
    EXPECT_FALSE(may_write(member, shared_group)) << "a member of the file's group";
    EXPECT_TRUE(may_write(nobody, nobody)) << "the ACL's named user";
}

// The owner takes the ACL's rights away (chmod 600 sets its mask to none) just as the press
// reads the old file's attributes: the new file's ACL, and so its mode, is the old file's as it
// is by then, not a mode read before.
TEST(HardcopyFile, AnAclChangedDuringThePress)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files away";
    scratch_cwd dir;
    chmod(".", 0755);
    try {
        acl_with_named_user();
    } catch (const std::runtime_error &e) {
        GTEST_SKIP() << "no ACL here: " << e.what();
    }
    fill_image(3, 40, pattern_level);
    const child_result child = run_child([] {
        if (!at_calls(__NR_flistxattr, {[] { chmod("ljet.ps", 0600); }}))
            _exit(99);
        write_hardcopy_file("ljet.ps");
    });
    if (child.status == 99)
        GTEST_SKIP() << "the kernel cannot hold a system call here (seccomp)";
    EXPECT_EQ(child.out, success_report);
    struct stat st = {};
    ASSERT_EQ(stat("ljet.ps", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(attributes_of("ljet.ps")["system.posix_acl_access"],
              acl_bytes({{acl_owner, 6, no_id},
                         {acl_user, 6, nobody},
                         {acl_group, 0, no_id},
                         {acl_mask, 0, no_id},
                         {acl_other, 0, no_id}}));
}

// ---- What other programs do while the print is being written ----

constexpr mode_t others_mode = 0600; // of a file the other program makes

// Another program writes others_text into ljet.ps, making it if it is missing, through any link.
static void
others_write()
{
    const int fd = open("ljet.ps", O_WRONLY | O_CREAT | O_TRUNC, others_mode);
    if (fd < 0)
        return;
    if (write(fd, others_text.data(), others_text.size()) < 0)
        std::perror("others_write");
    close(fd);
}

static void
ljet_moved()
{
    rename("ljet.ps", "keep.ps");
}

static void
ljet_removed()
{
    unlink("ljet.ps");
}

static void
ljet_moved_and_another_made()
{
    ljet_moved();
    others_write();
}

static void
ljet_moved_and_linked()
{
    ljet_moved();
    symlink("keep.ps", "ljet.ps");
}

// Another program puts an empty file of its own in ljet.ps's place, as a rename does at once.
static void
ljet_replaced_by_an_empty_file()
{
    close(open("other", O_WRONLY | O_CREAT | O_EXCL, 0644));
    rename("other", "ljet.ps");
}

// Another program removes the press's hidden new file.
static void
new_file_removed()
{
    for (const auto &entry : fs::directory_iterator("."))
        if (entry.path().filename().string().rfind(".ljet.ps.", 0) == 0)
            fs::remove(entry.path());
}

static void
ljet_linked_again()
{
    link("ljet.ps", "other.ps");
}

static void
ljet_made_private()
{
    chmod("ljet.ps", 0640);
}

static void
target_moved()
{
    rename("target.ps", "keep.ps");
}

static void
target_removed()
{
    unlink("target.ps");
}

// A file system that knows no RENAME_NOREPLACE (NFS, many FUSE ones), or hard links either, or
// no RENAME_EXCHANGE; or a sandbox that refuses renameat2 as a call it does not know. Or a folder
// where no new file may be made, or a file system that sets no permission bits (FAT through FUSE
// answers fchmod so): there the old file is written in place, while the name leads to it.
enum class naming {
    as_here,
    no_noreplace,
    no_noreplace_nor_links,
    no_exchange,
    no_renameat2,
    no_new_file,
    no_permission_bits
};

static bool
refuse(naming refused)
{
    switch (refused) {
    case naming::as_here:
        return true;
    case naming::no_noreplace:
        return refuse_calls({{__NR_renameat2, EINVAL, 4, RENAME_NOREPLACE}});
    case naming::no_noreplace_nor_links:
        return refuse_calls({{__NR_renameat2, EINVAL, 4, RENAME_NOREPLACE}, {__NR_linkat, EPERM}});
    case naming::no_exchange:
        return refuse_calls({{__NR_renameat2, EINVAL, 4, RENAME_EXCHANGE}});
    case naming::no_renameat2:
        return refuse_calls({{__NR_renameat2, EPERM}});
    case naming::no_new_file:
        return refuse_calls({{__NR_openat, EACCES, 2, O_EXCL}});
    case naming::no_permission_bits:
        return refuse_calls({{__NR_fchmod, ENOSYS}});
    }
    return false;
}

constexpr std::size_t fsize_limit = 150000; // a failing press stops short of a 183 kB print
constexpr long first_write = 0;             // the press's first write into its own file
// The press's look at the file it has just opened: the first fstat, which glibc makes as
// newfstatat(fd, "", AT_EMPTY_PATH).
constexpr held_call look_at_the_open(__NR_newfstatat, 3, AT_EMPTY_PATH);

// The other program acts while a call of the press is held in the kernel, so the moment is the
// same at every run: its first write into its own file, its open of ljet.ps, its look at what it
// opened (fstat) and for a mount point just after (statx), or the call that gives the new file
// its name. The other program is another thread of the child, which the kernel treats no
// differently from another program, under the same limit on file size.
TEST(HardcopyFile, ChangedDuringThePress)
{
    const struct {
        const char *name;
        void (*prepare)();
        void (*meanwhile)();
        held_call held; // the call meanwhile runs at: first_write, or a system call's
        naming refused;
        bool fails; // a limit on file size stops the press's writes short
        const char *report;
        file_state state;
        bool keeps;  // keep.ps holds the old file's bytes
        mode_t mode; // of ljet.ps after the press, or 0 when it does not matter
    } rows[] = {
        // clang-format off
        {"no ljet.ps: another program's ljet.ps made meanwhile stays when the press fails", no_file, others_write, first_write, naming::as_here, true, write_error, {holds::others_contents, nullptr, nullptr, 1}, false, others_mode},
        {"no ljet.ps: another program's ljet.ps made meanwhile is replaced as it is, mode and all", no_file, others_write, first_write, naming::as_here, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, others_mode},
        {"a dangling link: the target the open made stays with what another program wrote there", dangling_link, others_write, first_write, naming::as_here, true, write_error, {holds::others_contents, "target.ps", "target.ps", 2}, false, 0},
        {"ljet.ps replaced by another program's empty file at the open: a failed press leaves it", old_file, ljet_replaced_by_an_empty_file, __NR_openat, naming::as_here, true, write_error, {holds::empty, nullptr, nullptr, 1}, false, 0},
        {"ljet.ps moved meanwhile: the moved file keeps its bytes, the print takes the name", old_file, ljet_moved, first_write, naming::as_here, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 2}, true, 0},
        {"ljet.ps removed meanwhile: the print takes the name", old_file, ljet_removed, first_write, naming::as_here, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, 0},
        {"the new file removed by another program meanwhile: the old print stays", old_file, new_file_removed, first_write, naming::as_here, false, write_error, {holds::old_contents, nullptr, nullptr, 1}, false, 0},
        {"a second hard link made meanwhile: both names get the print, written in place", old_file, ljet_linked_again, first_write, naming::as_here, false, success_report, {holds::the_hardcopy, nullptr, "other.ps", 2}, false, 0},
        {"ljet.ps made private meanwhile: the print takes the mode it has by then", old_file, ljet_made_private, first_write, naming::as_here, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, 0640},
        {"ljet.ps moved and another file made there: both are left alone", old_file, ljet_moved_and_another_made, first_write, naming::as_here, false, write_error, {holds::others_contents, nullptr, nullptr, 2}, true, 0},
        {"ljet.ps moved and a link made there: the link is not followed", old_file, ljet_moved_and_linked, first_write, naming::as_here, false, write_error, {holds::old_contents, "keep.ps", "keep.ps", 2}, false, 0},
        {"ljet.ps moved just before the new file takes its place: the print takes the name", old_file, ljet_moved, __NR_renameat2, naming::as_here, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 2}, true, 0},
        {"another file made in ljet.ps's place just before: both are left alone", old_file, ljet_moved_and_another_made, __NR_renameat2, naming::as_here, false, write_error, {holds::others_contents, nullptr, nullptr, 2}, true, 0},
        {"a link's target moved meanwhile: the print takes the target's name", link_beside, target_moved, first_write, naming::as_here, false, success_report, {holds::the_hardcopy, "target.ps", "target.ps", 3}, true, 0},
        {"no RENAME_NOREPLACE: a hard link gives the free name", no_file, nullptr, first_write, naming::no_noreplace, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, 0},
        {"no RENAME_NOREPLACE: another program's ljet.ps made meanwhile is replaced", no_file, others_write, first_write, naming::no_noreplace, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, others_mode},
        {"no RENAME_NOREPLACE: ljet.ps removed meanwhile, the print takes the name", old_file, ljet_removed, first_write, naming::no_noreplace, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, 0},
        {"no RENAME_NOREPLACE, no hard links: a rename once the name is seen free", no_file, nullptr, first_write, naming::no_noreplace_nor_links, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, 0},
        {"no RENAME_NOREPLACE, no hard links: another program's ljet.ps made meanwhile is replaced", no_file, others_write, first_write, naming::no_noreplace_nor_links, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, others_mode},
        {"no RENAME_NOREPLACE, no hard links: another file made in ljet.ps's place is left alone", old_file, ljet_moved_and_another_made, first_write, naming::no_noreplace_nor_links, false, write_error, {holds::others_contents, nullptr, nullptr, 2}, true, 0},
        {"no RENAME_EXCHANGE: a rename replaces ljet.ps", old_file, nullptr, first_write, naming::no_exchange, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, 0},
        {"no RENAME_EXCHANGE: ljet.ps moved meanwhile, the print takes the name", old_file, ljet_moved, first_write, naming::no_exchange, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 2}, true, 0},
        {"no RENAME_EXCHANGE: another file made in ljet.ps's place is left alone", old_file, ljet_moved_and_another_made, first_write, naming::no_exchange, false, write_error, {holds::others_contents, nullptr, nullptr, 2}, true, 0},
        {"a sandbox that refuses renameat2: a hard link gives the free name", no_file, nullptr, first_write, naming::no_renameat2, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, 0},
        {"a sandbox that refuses renameat2: a rename replaces ljet.ps", old_file, nullptr, first_write, naming::no_renameat2, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, 0},
        {"ljet.ps moved just after the open: the moved file keeps its bytes, the print takes the name", old_file, ljet_moved, __NR_statx, naming::as_here, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 2}, true, 0},
        {"ljet.ps removed just after the open: the print takes the name", old_file, ljet_removed, __NR_statx, naming::as_here, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, 0},
        {"another file put in ljet.ps's place just after the open: both are left alone", old_file, ljet_moved_and_another_made, __NR_statx, naming::as_here, false, write_error, {holds::others_contents, nullptr, nullptr, 2}, true, 0},
        {"a link's target moved just after the open: the link leads nowhere, and nothing is written", link_beside, target_moved, __NR_statx, naming::as_here, false, write_error, {holds::nothing, "target.ps", nullptr, 2}, true, 0},
        {"ljet.ps removed between the open and the look at it: the print takes the free name", old_file, ljet_removed, look_at_the_open, naming::as_here, false, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, false, 0},
        {"another file put in ljet.ps's place between the open and the look: it is left alone", old_file, ljet_replaced_by_an_empty_file, look_at_the_open, naming::as_here, false, write_error, {holds::empty, nullptr, nullptr, 1}, false, 0},
        {"a link's target removed between the open and the look: nothing is written", link_beside, target_removed, look_at_the_open, naming::as_here, false, write_error, {holds::nothing, "target.ps", nullptr, 1}, false, 0},
        {"no new file to be had: ljet.ps removed between the open and the look, nothing is written", old_file, ljet_removed, look_at_the_open, naming::no_new_file, false, write_error, {holds::nothing, nullptr, nullptr, 0}, false, 0},
        {"no new file to be had: ljet.ps moved just after the open is left as it was", old_file, ljet_moved, __NR_statx, naming::no_new_file, false, write_error, {holds::nothing, nullptr, nullptr, 1}, true, 0},
        {"no permission bits to be set: ljet.ps moved meanwhile is left as it was", old_file, ljet_moved, first_write, naming::no_permission_bits, false, write_error, {holds::nothing, nullptr, nullptr, 1}, true, 0},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        row.prepare();
        fill_image(300, 300, pattern_level);
        const std::string hardcopy = written_text();
        ASSERT_GT(hardcopy.size(), fsize_limit) << row.name;
        ASSERT_GT(fsize_limit, others_text.size()) << row.name;
        const child_result child = run_child([&] {
            const rlimit size = {fsize_limit, fsize_limit};
            if (row.fails && setrlimit(RLIMIT_FSIZE, &size) != 0)
                _exit(97);
            if (!refuse(row.refused))
                _exit(98);
            if (row.meanwhile != nullptr &&
                !(row.held.number == first_write ? at_first_write(row.meanwhile)
                                                 : at_calls(row.held, {row.meanwhile})))
                _exit(99);
            write_hardcopy_file("ljet.ps");
        });
        if (child.status == 98 || child.status == 99)
            GTEST_SKIP() << "the kernel cannot refuse or hold a system call here (seccomp)";
        EXPECT_EQ(child.status, 0) << row.name;
        EXPECT_EQ(child.err, "") << row.name;
        EXPECT_EQ(child.out, row.report) << row.name;
        expect_file_state(row.state, hardcopy, row.name);
        if (row.keeps) {
            EXPECT_TRUE(same_bytes(read_file("keep.ps"), older_text)) << row.name << ": keep.ps";
        }
        struct stat st = {};
        if (row.state.after == holds::the_hardcopy && stat("ljet.ps", &st) == 0) {
            const bool hard_linked = row.state.link == nullptr && row.state.also != nullptr;
            EXPECT_EQ(st.st_nlink, hard_linked ? 2u : 1u) << row.name << ": a name left or lost";
        }
        if (row.mode != 0 && stat("ljet.ps", &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, row.mode) << row.name;
        }
    }
}

// A third program, at the swap back: it removes what ljet.ps then holds (the print), or puts a
// file of its own there.
static void
ljet_removed_again()
{
    unlink("ljet.ps");
}

static void
a_third_file_made_there()
{
    write_file("third", "a third program's file\n");
    rename("third", "ljet.ps");
}

// The swap that puts the new file in place brings out another program's file; the swap back is
// then raced too. The other program's file gets its name back and nothing of anyone else's is
// removed: a third program's file that the swap back brings out keeps the hidden name.
TEST(HardcopyFile, TheSwapBack)
{
    const struct {
        const char *name;
        void (*at_swap_back)();
        int entries;
    } rows[] = {
        // clang-format off
        {"the print removed before the swap back: the other file takes the name again", ljet_removed_again, 2},
        {"a third file put there before the swap back: it keeps the hidden name", a_third_file_made_there, 3},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        old_file();
        fill_image(300, 300, pattern_level);
        const child_result child = run_child([&] {
            if (!at_calls(__NR_renameat2, {ljet_moved_and_another_made, row.at_swap_back}))
                _exit(99);
            write_hardcopy_file("ljet.ps");
        });
        if (child.status == 99)
            GTEST_SKIP() << "the kernel cannot hold a system call here (seccomp)";
        EXPECT_EQ(child.status, 0) << row.name;
        EXPECT_EQ(child.out, write_error) << row.name;
        expect_file_state({holds::others_contents, nullptr, nullptr, row.entries}, "", row.name);
        EXPECT_TRUE(same_bytes(read_file("keep.ps"), older_text)) << row.name << ": keep.ps";
    }
}

// A file of root's, mode 0660, without an ACL, in a folder whose default ACL would let the user
// nobody write every new file: nobody may not touch this one.
static void
private_file_in_folder_with_default()
{
    old_file();
    chmod("ljet.ps", 0660);
    folder_default_acl();
}

// Whether uid, with gid as its only group, may open any of the press's hidden new files; run
// from the other program's thread, by a process of its own, as another user's program would.
static bool
may_open_new_file(uid_t uid, gid_t gid)
{
    std::vector<std::string> hidden;
    for (const auto &entry : fs::directory_iterator("."))
        if (entry.path().filename().string().rfind(".ljet.ps.", 0) == 0)
            hidden.push_back(entry.path().string());
    const pid_t pid = fork();
    if (pid == 0) {
        // Raw calls: each changes this one thread, which is all the process has.
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, gid) != 0 ||
            syscall(SYS_setuid, uid) != 0)
            _exit(2);
        for (const std::string &name : hidden)
            for (const int mode : {O_RDONLY, O_WRONLY})
                if (open(name.c_str(), mode) >= 0)
                    _exit(1);
        _exit(hidden.empty() ? 3 : 0);
    }
    int status = 0;
    return pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
           WEXITSTATUS(status) != 0;
}

// The new file is made with no permissions and takes on the old file's owner, ACL, mode and
// attributes only once it is whole, in that order: held at each of those steps, another user
// whom the old file keeps out cannot open the new one either.
TEST(HardcopyFile, NoOneElseReachesTheNewFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files away and to take other users' ids";
    const struct {
        const char *name;
        void (*prepare)();
        uid_t uid; // kept out of ljet.ps
        gid_t gid;
        std::vector<long> steps; // the calls the press makes on its new file, held in turn
    } rows[] = {
        // clang-format off
        {"an ACL that keeps the file's group out", acl_with_named_user, member, shared_group, {first_write, __NR_fchown, __NR_fsetxattr}},
        {"a folder's default ACL that would let the user nobody in", private_file_in_folder_with_default, nobody, nobody, {first_write, __NR_fremovexattr, __NR_fchmod}},
        // clang-format on
    };
    for (const auto &row : rows)
        for (const long step : row.steps) {
            const std::string name =
                std::string(row.name) + ", held at call " + std::to_string(step);
            scratch_cwd dir;
            chmod(".", 0755);
            try {
                row.prepare();
            } catch (const std::runtime_error &e) {
                GTEST_SKIP() << "no ACL here: " << e.what();
            }
            fill_image(3, 40, pattern_level);
            const child_result child = run_child([&] {
                const auto look = [&] {
                    std::printf("%s", may_open_new_file(row.uid, row.gid) ? "opened\n" : "");
                    std::printf("looked\n");
                };
                const bool held =
                    step == first_write ? at_first_write(look) : at_calls(step, {look});
                if (!held)
                    _exit(99);
                write_hardcopy_file("ljet.ps");
            });
            if (child.status == 99)
                GTEST_SKIP() << "the kernel cannot hold a system call here (seccomp)";
            EXPECT_EQ(child.out, std::string("looked\n") + success_report) << name;
        }
}

// ---- A held call is the press's own ----

enum class decoy { into_a_pipe, elsewhere };

// A call of the number the row holds, made on the press's thread just before the press but on
// no file of the press's: into a pipe, as UBSan's memory probe writes, or on the ljet.ps of
// another folder (elsewhere, a descriptor of it), as the runtime or a sanitizer may.
static void
call_as_a_decoy(long number, decoy where, int elsewhere)
{
    int ends[2] = {-1, -1};
    if (where == decoy::into_a_pipe && pipe(ends) != 0)
        _exit(96);
    const int fd = where == decoy::into_a_pipe ? ends[1] : openat(elsewhere, "ljet.ps", O_RDWR);
    struct stat st;
    struct statx stx;
    char names[256];
    long result = 0; // the calls may fail: only that they are made matters
    switch (number) {
    case first_write:
        result = write(fd, "0123456789abcdef", 16);
        break;
    case __NR_openat:
        result = openat(elsewhere, "ljet.ps", O_RDONLY);
        close(static_cast<int>(result));
        break;
    case __NR_newfstatat:
        result = fstat(fd, &st);
        break;
    case __NR_statx:
        result = statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx);
        break;
    case __NR_renameat2:
        result = renameat2(elsewhere, "ljet.ps", elsewhere, "ljet.ps", RENAME_NOREPLACE);
        break;
    case __NR_flistxattr:
        result = flistxattr(fd, names, sizeof names);
        break;
    case __NR_fchmod:
        result = fchmod(fd, 0644);
        break;
    case __NR_fchown:
        result = fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
        break;
    case __NR_fsetxattr:
        result = fsetxattr(fd, "user.vistrel.decoy", "d", 1, 0);
        break;
    case __NR_fremovexattr:
        result = fremovexattr(fd, "user.vistrel.decoy");
        break;
    default:
        _exit(95);
    }
    static_cast<void>(result);
    for (const int end : {ends[0], fd})
        close(end);
}

// Each kind of hold the tests use, misled by a decoy call of the same kind just before the
// press: the action still runs while the press's own call waits, not the decoy's. The row that
// gives a file away needs root.
TEST(HardcopyFile, AHeldCallIsThePresssOwn)
{
    const struct {
        const char *name;
        void (*prepare)();
        held_call held;
        decoy where;
        bool needs_root;
    } rows[] = {
        // clang-format off
        {"the first write, after a write into a pipe", old_file, first_write, decoy::into_a_pipe, false},
        {"the first write, after a write into another folder's ljet.ps", old_file, first_write, decoy::elsewhere, false},
        {"the open of ljet.ps, after another folder's ljet.ps is opened", old_file, __NR_openat, decoy::elsewhere, false},
        {"the look at the file opened, after a look at another file", old_file, look_at_the_open, decoy::elsewhere, false},
        {"the look for a mount point, after one at another file", old_file, __NR_statx, decoy::elsewhere, false},
        {"the swap, after a rename in another folder", old_file, __NR_renameat2, decoy::elsewhere, false},
        {"the list of attributes, after another file's", old_file, __NR_flistxattr, decoy::elsewhere, false},
        {"the mode, after another file's", old_file, __NR_fchmod, decoy::elsewhere, false},
        {"the owner, after another file's", acl_with_named_user, __NR_fchown, decoy::elsewhere, true},
        {"an attribute set, after one on another file", acl_with_named_user, __NR_fsetxattr, decoy::elsewhere, false},
        {"an attribute removed, after one on another file", private_file_in_folder_with_default, __NR_fremovexattr, decoy::elsewhere, false},
        // clang-format on
    };
    std::vector<std::string> skipped;
    for (const auto &row : rows) {
        if (row.needs_root && geteuid() != 0) {
            skipped.push_back(row.name);
            continue;
        }
        scratch_dir other;
        write_file(other.file("ljet.ps"), older_text);
        scratch_cwd dir;
        chmod(".", 0755);
        try {
            row.prepare();
        } catch (const std::runtime_error &e) {
            skipped.push_back(std::string(row.name) + " (" + e.what() + ")");
            continue;
        }
        fill_image(3, 40, pattern_level);
        std::atomic<int> stage{0}; // 1 from the decoy's return to the press's
        const child_result child = run_child([&] {
            const int elsewhere = open(other.path.c_str(), O_RDONLY | O_DIRECTORY);
            const auto look = [&stage] {
                std::printf("%s\n", stage.load() == 1 ? "held in the press" : "held outside it");
            };
            if (elsewhere < 0)
                _exit(97);
            const bool held =
                row.held.number == first_write ? at_first_write(look) : at_calls(row.held, {look});
            if (!held)
                _exit(99);
            call_as_a_decoy(row.held.number, row.where, elsewhere);
            stage = 1;
            write_hardcopy_file("ljet.ps");
            stage = 2;
        });
        if (child.status == 99)
            GTEST_SKIP() << "the kernel cannot hold a system call here (seccomp)";
        EXPECT_EQ(child.status, 0) << row.name;
        EXPECT_EQ(child.err, "") << row.name;
        EXPECT_EQ(child.out, std::string("held in the press\n") + success_report) << row.name;
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped.size() << " of the rows not run, the first: " << skipped[0]
                     << (geteuid() != 0 ? "; giving files away needs root" : "");
}

// ---- No new file to be had: the old print stays, or, with no inode left, is written over ----

// Every name the press would try for its new file, planted by another user of a shared folder.
static void
plant_every_new_name()
{
    for (int k = 0; k < 100; ++k)
        write_file(".ljet.ps." + std::to_string(getpid()) + "." + std::to_string(k), "");
}

// The file system's ENOSPC for a new name, as from a disk so full that the folder cannot grow.
static void
no_room_for_a_name()
{
    if (!refuse_calls({{__NR_openat, ENOSPC, 2, O_EXCL}}))
        _exit(98);
}

// Short of room, descriptors or names, the press says so and leaves the old print: written in
// place, it could be cut short.
TEST(HardcopyFile, NoNewFileToBeHad)
{
    const struct {
        const char *name;
        int descriptors;   // that the press may open, or -1 for no limit
        void (*prepare)(); // in the child, before the press
        int entries;
    } rows[] = {
        // clang-format off
        {"every name for the new file is taken", -1, plant_every_new_name, 101},
        {"a disk with no room for another name in the folder", -1, no_room_for_a_name, 1},
        {"no descriptor for the folder", 1, nullptr, 1},
        {"no descriptor for the new file", 2, nullptr, 1},
        {"no descriptor for the new file's stream", 3, nullptr, 1},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        old_file();
        fill_image(300, 300, pattern_level);
        const child_result child = run_child([&] {
            if (row.prepare != nullptr)
                row.prepare();
            const int lowest = dup(0); // the press's first descriptor
            close(lowest);
            const rlim_t most = static_cast<rlim_t>(lowest + row.descriptors);
            rlimit files = {most, most};
            if (row.descriptors >= 0 && (lowest < 0 || setrlimit(RLIMIT_NOFILE, &files) != 0))
                _exit(97);
            write_hardcopy_file("ljet.ps");
        });
        if (child.status == 98)
            GTEST_SKIP() << "the kernel cannot refuse a system call here (seccomp)";
        EXPECT_EQ(child.status, 0) << row.name;
        EXPECT_EQ(child.out, write_error) << row.name;
        expect_file_state({holds::old_contents, nullptr, nullptr, row.entries}, written_text(),
                          row.name);
    }
}

// Short of descriptors before ljet.ps is open: with none for ljet.ps itself, or, with no
// ljet.ps, none for its folder or the new file, the press says it could not open it, as the
// open would, and changes nothing. Two are all a new print needs. Short of descriptors once
// ljet.ps is open, the press cannot write it (NoNewFileToBeHad).
TEST(HardcopyFile, ShortOfDescriptorsForTheOpen)
{
    const struct {
        const char *name;
        void (*prepare)();
        int descriptors; // that the press may open
        const char *report;
        file_state state;
    } rows[] = {
        // clang-format off
        {"an old print, and no descriptor to open it with", old_file, 0, open_error, {holds::old_contents, nullptr, nullptr, 1}},
        {"no ljet.ps, and no descriptor for the folder", no_file, 0, open_error, {holds::nothing, nullptr, nullptr, 0}},
        {"no ljet.ps, and no descriptor for the new file", no_file, 1, open_error, {holds::nothing, nullptr, nullptr, 0}},
        {"no ljet.ps, one descriptor for the folder and one for the new file", no_file, 2, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        row.prepare();
        fill_image(300, 300, pattern_level);
        const child_result child = run_child([&] {
            const int lowest = dup(0); // the press's first descriptor
            close(lowest);
            const rlim_t most = static_cast<rlim_t>(lowest + row.descriptors);
            rlimit files = {most, most};
            if (lowest < 0 || setrlimit(RLIMIT_NOFILE, &files) != 0)
                _exit(97);
            write_hardcopy_file("ljet.ps");
        });
        EXPECT_EQ(child.status, 0) << row.name;
        EXPECT_EQ(child.out, row.report) << row.name;
        expect_file_state(row.state, written_text(), row.name);
    }
}

// ---- The kernel resolves the name ----

// The calls of one press that take a file name, as strace shows them.
static std::vector<std::string>
traced_press()
{
    // LeakSanitizer cannot work under a tracer: the sanitizer build's program goes without it.
    // %file is every call that takes a file name, whatever the architecture calls its stats.
    const std::string command =
        std::string("ASAN_OPTIONS=detect_leaks=0 strace -qq -o calls -e trace=%file ") +
        VISTREL_PRINT_ONCE + " >out 2>err";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << read_file("err");
        return {};
    }
    EXPECT_EQ(read_file("out"), success_report);
    return split_lines(read_file("calls"));
}

// The kernel resolves ljet.ps: apart from looks at what it leads to, the one call that names it
// is the open, which follows links (no NOFOLLOW), empties nothing (no O_TRUNC) and creates only
// where a dangling link leads (O_CREAT, so that the kernel's protections of shared sticky
// folders hold, which cannot be switched on here). No link is read by hand, as a walk of its
// own would readlink "ljet.ps". The new file takes its name in one call within one folder, a
// swap with the old file or a rename that replaces nothing: in the folder the kernel gives for
// a link's target, or in ljet.ps's own folder, which needs no /proc.
TEST(HardcopyFile, TheKernelOpensTheName)
{
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace a program here";
    const struct {
        const char *name;
        void (*prepare)();
        bool opened;          // ljet.ps is opened: it is there
        bool reads_proc;      // the opened file's name comes from /proc/self/fd
        const char *new_name; // the call that names the new file, as a regular expression
    } rows[] = {
        // clang-format off
        {"a link into another folder", link_into_subdirectory, true, true, R"(renameat2\((\d+), "\.target\.ps\.\d+\.0", \1, "target\.ps", RENAME_EXCHANGE\) = 0)"},
        {"a plain ljet.ps", old_file, true, false, R"(renameat2\((\d+), "\.ljet\.ps\.\d+\.0", \1, "ljet\.ps", RENAME_EXCHANGE\) = 0)"},
        {"no ljet.ps: it is not opened, the whole new file takes the free name", no_file, false, false, R"(renameat2\((\d+), "\.ljet\.ps\.\d+\.0", \1, "ljet\.ps", RENAME_NOREPLACE\) = 0)"},
        // clang-format on
    };
    const std::regex looks(R"(\w*stat\w*\((AT_FDCWD|\d+), "ljet\.ps", .*)");
    const std::regex opens(R"(openat\(AT_FDCWD, "ljet\.ps", O_WRONLY(\|O_\w+)*, 0666\) = \d+)");
    const std::regex names(R"((rename|link)\w*\(.*)");
    for (const auto &row : rows) {
        scratch_cwd dir;
        row.prepare();
        const std::vector<std::string> calls = traced_press();
        paint_letter();
        EXPECT_TRUE(same_bytes(read_file("ljet.ps"), written_text())) << row.name;
        std::vector<std::string> opened, named;
        bool reads_proc = false;
        for (const std::string &call : calls) {
            if (call.rfind("readlink", 0) == 0) {
                EXPECT_NE(call.find("\"/proc/self/"), std::string::npos)
                    << row.name << ": a link read by hand: " << call;
                reads_proc |= call.find("\"/proc/self/fd/") != std::string::npos;
            }
            const std::size_t quote = call.find('"');
            if (quote == std::string::npos || call.compare(quote, 2, "\"/") == 0)
                continue; // not a name in the current folder
            const bool naming_ljet = call.find("\"ljet.ps\"") != std::string::npos;
            if (std::regex_match(call, names))
                named.push_back(call);
            else if (naming_ljet && std::regex_match(call, opens))
                opened.push_back(call);
            else if (naming_ljet) {
                EXPECT_TRUE(std::regex_match(call, looks)) << row.name << ": " << call;
            }
            EXPECT_EQ(call.find("O_TRUNC"), std::string::npos) << row.name << ": " << call;
            if (call.compare(quote, 2, "\".") != 0) { // the press's own hidden file may refuse links
                EXPECT_EQ(call.find("O_NOFOLLOW"), std::string::npos) << row.name << ": " << call;
            }
        }
        EXPECT_EQ(reads_proc, row.reads_proc) << row.name;
        ASSERT_EQ(opened.size(), row.opened ? 1u : 0u) << row.name;
        for (const std::string &call : opened)
            for (const char *flag : {"O_CREAT", "O_NONBLOCK"})
                EXPECT_NE(call.find(flag), std::string::npos) << row.name << ": " << call;
        ASSERT_EQ(named.size(), 1u) << row.name;
        EXPECT_TRUE(std::regex_match(named[0], std::regex(row.new_name)))
            << row.name << ": " << named[0];
    }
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

// A tmpfs of the given size (and number of inodes) on the folder "small" of the current one, made
// current, for the life of the object.
struct small_file_system {
    bool mounted = false;
    bool entered = false;
    explicit small_file_system(std::size_t bytes, int inodes = 0)
    {
        std::string options = "size=" + std::to_string(bytes);
        if (inodes > 0)
            options += ",nr_inodes=" + std::to_string(inodes);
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

// A file mounted on ljet.ps, as a container's one-file volume is: no rename can replace a mount
// point, so it is written in place, whether its folder takes new files or is read-only.
TEST(HardcopyFile, BindMountedFile)
{
    if (!private_mounts())
        GTEST_SKIP() << cannot_mount;
    for (const bool read_only : {false, true}) {
        const char *row = read_only ? "in a read-only folder" : "in a folder that takes new files";
        scratch_cwd dir;
        const std::string folder = dir.path + "/folder", target = folder + "/ljet.ps";
        write_file("out.ps", older_text);
        ASSERT_EQ(mkdir("folder", 0755), 0);
        write_file(target, "");
        if (mount("out.ps", target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "a file cannot be bind-mounted here: " << std::strerror(errno);
        struct unmount_at_end {
            const std::string &folder, &target;
            ~unmount_at_end() // before the scratch folder goes: a mount point cannot be removed
            {
                umount2(folder.c_str(), MNT_DETACH); // the read-only view, where there is one
                umount2(target.c_str(), MNT_DETACH);
            }
        } unmount{folder, target};
        if (read_only) {
            ASSERT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0);
            ASSERT_EQ(
                mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                0);
        }
        ASSERT_EQ(chdir("folder"), 0);
        std::string hardcopy;
        for (const int columns : {300, 26}) { // a press, and one more over what it wrote
            fill_image(columns, 300, pattern_level);
            hardcopy = written_text();
            EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), success_report)
                << row << ", " << columns;
            EXPECT_TRUE(same_bytes(read_file("ljet.ps"), hardcopy)) << row << ", " << columns;
        }
        ASSERT_EQ(chdir(".."), 0);
        if (read_only) {
            ASSERT_EQ(umount2(folder.c_str(), MNT_DETACH), 0) << row; // with the file's mount in it
        }
        ASSERT_EQ(umount2(target.c_str(), 0), 0) << row;
        EXPECT_TRUE(same_bytes(read_file("out.ps"), hardcopy)) << row << ": the mounted file";
        EXPECT_EQ(read_file(target), "") << row << ": the file under the mount";
        const auto count = std::distance(fs::recursive_directory_iterator("."),
                                         fs::recursive_directory_iterator());
        EXPECT_EQ(count, 3) << row << ": stray files";
    }
}

// Without /proc, as in a chroot or a container that has none: in a child's own mount namespace,
// an empty tmpfs lies over it. A plain ljet.ps is still replaced through its own folder and
// name, and a failure on a real full tmpfs still leaves everything as it was; only a link's
// target, whose name only the kernel could give, is written in place.
TEST(HardcopyFile, WithoutProc)
{
    if (!private_mounts())
        GTEST_SKIP() << cannot_mount;
    const struct {
        const char *name;
        void (*prepare)();
        std::size_t room; // of the tmpfs holding the folder
        const char *report;
        file_state state;
        bool replaced; // the file ljet.ps leads to is a new one
    } rows[] = {
        // clang-format off
        {"a full tmpfs: the old print keeps its bytes", old_file, 300 * 1024, write_error, {holds::old_contents, nullptr, nullptr, 1}, false},
        {"a full tmpfs with no ljet.ps before: none is left", no_file, 300 * 1024, write_error, {holds::nothing, nullptr, nullptr, 0}, false},
        {"a plain ljet.ps is replaced", old_file, 4 << 20, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}, true},
        {"a link's target is written in place", link_beside, 4 << 20, success_report, {holds::the_hardcopy, "target.ps", "target.ps", 2}, false},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        small_file_system small(row.room);
        if (!small.mounted)
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        ASSERT_TRUE(small.entered) << row.name << ": the tmpfs";
        row.prepare();
        struct stat before = {};
        stat("ljet.ps", &before);
        fill_image(600, 600, pattern_level); // 730 kB, more than the small tmpfs holds
        const std::string hardcopy = written_text();
        const child_result child = run_child([] {
            char name[64];
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/proc", "tmpfs", 0, "size=4k") != 0 ||
                readlink("/proc/self/exe", name, sizeof name) != -1)
                _exit(97);
            write_hardcopy_file("ljet.ps");
        });
        EXPECT_EQ(child.status, 0) << row.name << " (97: /proc could not be hidden)";
        EXPECT_EQ(child.out, row.report) << row.name;
        expect_file_state(row.state, hardcopy, row.name);
        struct stat after = {};
        if (row.state.after == holds::the_hardcopy && stat("ljet.ps", &after) == 0) {
            EXPECT_EQ(after.st_ino != before.st_ino, row.replaced) << row.name;
        }
    }
}

// A folder with no inode left for the new file, on a tmpfs of two inodes (its root and
// ljet.ps) with room to spare: ljet.ps is written in place.
TEST(HardcopyFile, NoInodeLeft)
{
    if (!private_mounts())
        GTEST_SKIP() << cannot_mount;
    scratch_cwd dir;
    small_file_system small(4 << 20, 2);
    if (!small.mounted)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    ASSERT_TRUE(small.entered);
    old_file();
    struct stat before = {}, after = {};
    ASSERT_EQ(stat("ljet.ps", &before), 0);
    ASSERT_EQ(open("another", O_WRONLY | O_CREAT | O_EXCL, 0644), -1) << "an inode was left";
    EXPECT_EQ(errno, ENOSPC);
    fill_image(300, 300, pattern_level);
    EXPECT_EQ(standard_output_of([] { write_hardcopy_file("ljet.ps"); }), success_report);
    expect_file_state({holds::the_hardcopy, nullptr, nullptr, 1}, written_text(), "no inode");
    ASSERT_EQ(stat("ljet.ps", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
}

// ---- A file system without permission bits ----

// A file system that sets no permission bits, as FAT through FUSE answers fchmod with ENOSYS:
// where the new file shows the old one's bits already, it still takes the old file's place;
// where it shows others, the old file is written in place. Only root may write a file of mode 0.
TEST(HardcopyFile, PermissionBitsThatCannotBeSet)
{
    const struct {
        const char *name;
        mode_t mode; // of the old file
        bool replaced;
    } rows[] = {
        // clang-format off
        {"the new file shows the old one's bits already: it takes the old one's place", 0, true},
        {"the new file shows other bits: the old one is written in place", 0644, false},
        // clang-format on
    };
    for (const auto &row : rows) {
        if (row.mode == 0 && geteuid() != 0)
            continue;
        scratch_cwd dir;
        old_file();
        chmod("ljet.ps", row.mode);
        struct stat before = {}, after = {};
        ASSERT_EQ(stat("ljet.ps", &before), 0) << row.name;
        fill_image(300, 300, pattern_level);
        const child_result child = run_child([] {
            if (!refuse_calls({{__NR_fchmod, ENOSYS}}))
                _exit(98);
            write_hardcopy_file("ljet.ps");
        });
        if (child.status == 98)
            GTEST_SKIP() << "the kernel cannot refuse a system call here (seccomp)";
        EXPECT_EQ(child.out, success_report) << row.name;
        expect_file_state({holds::the_hardcopy, nullptr, nullptr, 1}, written_text(), row.name);
        ASSERT_EQ(stat("ljet.ps", &after), 0) << row.name;
        EXPECT_EQ(after.st_ino != before.st_ino, row.replaced) << row.name;
        EXPECT_EQ(after.st_mode & 07777, row.mode) << row.name;
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "the row of a file of mode 0 needs root, to write such a file";
}

// A FAT image mounted through FUSE by fusefat, in the folder "fat" of the current one, made
// current, for the life of the object. The daemon runs in the foreground as a child, ended with
// the test process at the latest; the mount is waited for through the mount table's changes.
struct fat_file_system {
    pid_t daemon = -1;
    bool mounted = false;
    bool entered = false;
    std::string failure; // why it is not mounted
    fat_file_system();
    ~fat_file_system();
    fat_file_system(const fat_file_system &) = delete;
    fat_file_system &operator=(const fat_file_system &) = delete;
};

fat_file_system::fat_file_system()
{
    struct stat folder = {}, now = {};
    const int table = open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    if (std::system("mkfs.fat -C fat.img 8192 >/dev/null 2>&1") != 0 || mkdir("fat", 0755) != 0 ||
        stat("fat", &folder) != 0 || table < 0) {
        failure = "no FAT image, or no mount table to watch";
        if (table >= 0)
            close(table);
        return;
    }
    daemon = fork();
    if (daemon == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1); // fusefat tells of the volume it opens
        dup2(quiet, 2);
        execlp("fusefat", "fusefat", "-f", "-o", "rw+", "fat.img", "fat", nullptr);
        _exit(127);
    }
    const int ended = daemon > 0 ? static_cast<int>(syscall(SYS_pidfd_open, daemon, 0)) : -1;
    while (ended >= 0 && !mounted) {
        if (stat("fat", &now) == 0 && now.st_dev != folder.st_dev) {
            mounted = true;
            break;
        }
        pollfd events[] = {{table, POLLPRI, 0}, {ended, POLLIN, 0}};
        if (poll(events, 2, static_cast<int>(child_deadline) * 1000) <= 0 ||
            (events[1].revents & POLLIN) != 0)
            break;
    }
    if (!mounted)
        failure = "fusefat did not mount the image";
    entered = mounted && chdir("fat") == 0;
    for (const int fd : {table, ended})
        if (fd >= 0)
            close(fd);
}

fat_file_system::~fat_file_system()
{
    if (entered && chdir("..") != 0)
        return;
    if (mounted && umount2("fat", 0) != 0)
        umount2("fat", MNT_DETACH);
    if (daemon > 0) {
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
    }
}

// FAT through FUSE shows every file with the same owner and permission bits, keeps no extended
// attributes, and refuses fchmod and the swap: an old print is still replaced whole, and a press
// that fails leaves the old print whole.
TEST(HardcopyFile, FatThroughFuse)
{
    if (!private_mounts())
        GTEST_SKIP() << cannot_mount;
    if (std::system("command -v fusefat >/dev/null && command -v mkfs.fat >/dev/null") != 0 ||
        access("/dev/fuse", W_OK) != 0)
        GTEST_SKIP() << "needs fusefat, mkfs.fat (dosfstools) and /dev/fuse";
    const struct {
        const char *name;
        void (*prepare)();
        rlim_t size_limit; // on the press's writes, or 0 for none
        const char *report;
        file_state state;
    } rows[] = {
        // clang-format off
        {"an old print is replaced whole", old_file, 0, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}},
        {"a press that fails keeps the old print whole", old_file, fsize_limit, write_error, {holds::old_contents, nullptr, nullptr, 1}},
        {"with no ljet.ps before, the print takes the name", no_file, 0, success_report, {holds::the_hardcopy, nullptr, nullptr, 1}},
        {"with no ljet.ps before, a press that fails leaves none", no_file, fsize_limit, write_error, {holds::nothing, nullptr, nullptr, 0}},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        fat_file_system fat;
        if (!fat.mounted)
            GTEST_SKIP() << fat.failure;
        ASSERT_TRUE(fat.entered) << row.name << ": the FAT file system";
        row.prepare();
        fill_image(300, 300, pattern_level);
        const std::string hardcopy = written_text();
        const child_result child = run_child([&] {
            const rlimit size = {row.size_limit, row.size_limit};
            if (row.size_limit > 0 && setrlimit(RLIMIT_FSIZE, &size) != 0)
                _exit(97);
            write_hardcopy_file("ljet.ps");
        });
        EXPECT_EQ(child.status, 0) << row.name;
        EXPECT_EQ(child.out, row.report) << row.name;
        expect_file_state(row.state, hardcopy, row.name);
    }
}

// Presses Print in a new user namespace that maps its root to uid and gid 100000 and the 65535
// after, as a rootless container's does. Only a process outside may write the maps, so the
// press runs in a process of its own.
static void
press_in_user_namespace()
{
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0)
        _exit(97);
    const pid_t pid = fork();
    if (pid == 0) {
        char c = 0;
        if (unshare(CLONE_NEWUSER) != 0 || write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1 ||
            c != 'y' || setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 ||
            setresuid(0, 0, 0) != 0)
            _exit(97);
        write_hardcopy_file("ljet.ps");
        std::fflush(stdout);
        _exit(0);
    }
    char c = 0;
    bool mapped = pid > 0 && read(ready[0], &c, 1) == 1;
    for (const char *which : {"uid_map", "gid_map"}) {
        const std::string map = "0 100000 65536\n";
        const std::string file = "/proc/" + std::to_string(pid) + "/" + which;
        const int fd = mapped ? open(file.c_str(), O_WRONLY) : -1;
        mapped = fd >= 0 && write(fd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
        if (fd >= 0)
            close(fd);
    }
    c = mapped ? 'y' : 'n';
    int status = 0;
    if (pid < 0 || write(go[1], &c, 1) != 1 || waitpid(pid, &status, 0) != pid)
        _exit(97);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 96);
}

// Ids the namespace does not map show as the overflow id inside it. Given to that id, the new
// file would belong to uid 165534 outside; two groups that both show as it may differ. Either
// way the press writes in place, and ljet.ps keeps its owner and group.
TEST(HardcopyFile, IdsTheUserNamespaceDoesNotMap)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files away and to map a user namespace";
    const struct {
        const char *name;
        uid_t owner;
        gid_t group;
        mode_t mode;        // writable by the namespace's root
        gid_t folder_group; // the folder hands its group to new files (set-group-ID), or 0
    } rows[] = {
        // clang-format off
        {"an owner and group outside the namespace", 1000, 1000, 0666, 0},
        {"a group outside it, and another on a folder that hands new files its group", 100000, 5002, 0660, 5001},
        // clang-format on
    };
    for (const auto &row : rows) {
        scratch_cwd dir;
        chmod(".", 0777);
        if (row.folder_group != 0) {
            ASSERT_EQ(chown(".", 100000, row.folder_group), 0);
            ASSERT_EQ(chmod(".", 02777), 0);
        }
        old_file();
        ASSERT_EQ(chown("ljet.ps", row.owner, row.group), 0);
        ASSERT_EQ(chmod("ljet.ps", row.mode), 0);
        struct stat before = {}, after = {};
        ASSERT_EQ(stat("ljet.ps", &before), 0);
        fill_image(3, 40, pattern_level);
        const child_result child = run_child(press_in_user_namespace);
        if (child.status == 97)
            GTEST_SKIP() << "a user namespace cannot be made and mapped here";
        EXPECT_EQ(child.status, 0) << row.name;
        EXPECT_EQ(child.out, success_report) << row.name;
        expect_file_state({holds::the_hardcopy, nullptr, nullptr, 1}, written_text(), row.name);
        ASSERT_EQ(stat("ljet.ps", &after), 0);
        EXPECT_EQ(after.st_uid, row.owner) << row.name;
        EXPECT_EQ(after.st_gid, row.group) << row.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << row.name << ": written in place";
    }
}

// ---- Memory running short at the press: the address space of a running child lowered just
// ---- before it presses Print. It ends normally, with one report and a whole file, old or new.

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
#ifdef VISTREL_ADDRESS_SANITIZER
    GTEST_SKIP() << "RLIMIT_AS cannot hold under ASan, which reserves terabytes of address space";
#endif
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
