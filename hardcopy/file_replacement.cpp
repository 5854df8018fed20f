// Putting the hardcopy into ljet.ps. The kernel opens the name, with its own rules for links,
// loops and link protections; a regular file with one name then gets a new file beside it,
// renamed over it once every byte is written, so a failure leaves the last print. What cannot be
// replaced that way is emptied and written where it is. Start at write_hardcopy_file().
#include "hardcopy/hardcopy.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr int new_name_tries = 100; // names taken by strays of earlier runs are skipped

enum class outcome { written, not_opened, not_written };

namespace
{

// The file the kernel opened for the hardcopy's path, and its own name, once found.
struct opened_file {
    int fd = -1;                  // open for writing; -1 once a stream has taken it
    struct stat st = {};          // of fd, at the open
    bool created = false;         // the open made it, so a failed print takes it away again
    int dir = -1;                 // the folder that holds its name, or -1 when no name leads to it
    char name[NAME_MAX + 1] = ""; // that name, within dir
};

} // namespace

// Opens path for writing as fopen's mode "w" would, with the kernel following its links and
// applying its protections, but without emptying it, and without waiting: a FIFO with no reader
// gives ENXIO at once instead of holding the program.
static bool
open_target(const char *path, opened_file *f)
{
    struct stat before;
    const bool missing = stat(path, &before) != 0 && errno == ENOENT;
    f->fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    f->created = missing && f->fd >= 0;
    if (f->fd >= 0 && fstat(f->fd, &f->st) == 0)
        return true;
    if (f->fd >= 0)
        close(f->fd);
    return false;
}

// Whether the name found for the opened file still leads to it, and not through a link.
static bool
still_named(const opened_file &f)
{
    struct stat now;
    return fstatat(f.dir, f.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == f.st.st_dev &&
           now.st_ino == f.st.st_ino;
}

// The opened file's own name, as the kernel keeps it for the descriptor: the end of every link,
// the folder through any mount. Leaves f->dir at -1 when there is none that still leads to it
// (no /proc, a file removed since).
static void
find_name(opened_file *f)
{
    char link[32], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", f->fd);
    const ssize_t length = readlink(link, path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path || path[0] != '/')
        return;
    path[length] = '\0';
    char *slash = std::strrchr(path, '/');
    const std::size_t base = std::strlen(slash + 1);
    if (base == 0 || base >= sizeof f->name)
        return;
    std::memcpy(f->name, slash + 1, base + 1);
    if (slash == path)
        path[1] = '\0'; // a file in the root folder
    else
        *slash = '\0';
    f->dir = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (f->dir >= 0 && !still_named(*f)) {
        close(f->dir);
        f->dir = -1;
    }
}

// Makes a file that was not there beside the opened one, with its owner, group and permission
// bits, and names it in made; returns its descriptor, or -1. Only root may give a file away,
// and a file written in place stays its owner's rather than passing to whoever pressed Print.
// Set-ID bits are not carried: an ordinary user's write in place clears them too.
static int
make_replacement(const opened_file &f, char (&made)[NAME_MAX + 1])
{
    for (int k = 0; k < new_name_tries; ++k) {
        const int n =
            std::snprintf(made, sizeof made, ".%s.%ld.%d", f.name, static_cast<long>(getpid()), k);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof made)
            return -1; // a name this long leaves no room for the new one
        // O_EXCL follows no link: a name planted in a shared folder is skipped, not written.
        const int fd = openat(f.dir, made, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                              S_IRUSR | S_IWUSR);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        struct stat now;
        const bool owned =
            fstat(fd, &now) == 0 && ((now.st_uid == f.st.st_uid && now.st_gid == f.st.st_gid) ||
                                     fchown(fd, f.st.st_uid, f.st.st_gid) == 0);
        if (owned && fchmod(fd, f.st.st_mode & 0777) == 0)
            return fd;
        close(fd);
        unlinkat(f.dir, made, 0);
        return -1;
    }
    return -1;
}

// Writes the hardcopy to out and closes it: the close sends the last buffer, where a full disk
// often shows first. A FIFO's reader that leaves early, or a limit on the file's size, makes a
// write fail (EPIPE, EFBIG) instead of ending the program with SIGPIPE or SIGXFSZ.
static bool
write_and_close(std::FILE *out)
{
    struct sigaction ignore = {}, pipe_action = {}, size_action = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &pipe_action);
    sigaction(SIGXFSZ, &ignore, &size_action);
    const bool written = write_hardcopy(out);
    const bool closed = std::fclose(out) == 0;
    sigaction(SIGXFSZ, &size_action, nullptr);
    sigaction(SIGPIPE, &pipe_action, nullptr);
    return written && closed;
}

// The opened file written where it is: emptied first when it is a regular file, so the print
// replaces it rather than overwriting its start.
static outcome
write_in_place(opened_file *f)
{
    const int flags = fcntl(f->fd, F_GETFL);
    if (flags == -1 || fcntl(f->fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return outcome::not_written;
    std::FILE *out = fdopen(f->fd, "w");
    if (out == nullptr)
        return outcome::not_written;
    f->fd = -1;
    if (S_ISREG(f->st.st_mode) && ftruncate(fileno(out), 0) != 0) {
        std::fclose(out);
        return outcome::not_written;
    }
    return write_and_close(out) ? outcome::written : outcome::not_written;
}

// No fsync: the failures a user can be told of (a full disk, a quota, a size limit) come back
// from the writes and the close, and syncing eight megabytes would stall the event loop to guard
// only against a system crash. A rename that is refused once the new file is whole (the opened
// file is a mount point, say a bind-mounted file or a container's one-file volume), or a name
// that no longer leads to the opened file, leaves the opened file to be written in place.
static outcome
replace(opened_file *f)
{
    char made[NAME_MAX + 1];
    const int fd = make_replacement(*f, made);
    if (fd < 0)
        return write_in_place(f);
    std::FILE *out = fdopen(fd, "w");
    if (out == nullptr)
        close(fd);
    if (out == nullptr || !write_and_close(out)) {
        unlinkat(f->dir, made, 0);
        return outcome::not_written;
    }
    if (still_named(*f) && renameat(f->dir, made, f->dir, f->name) == 0)
        return outcome::written;
    unlinkat(f->dir, made, 0);
    return write_in_place(f);
}

static outcome
write_target(const char *path)
{
    opened_file f;
    if (!open_target(path, &f))
        return outcome::not_opened;
    // Written in place: a FIFO or a device, which no new file can stand for, and a file with a
    // second hard link, which would keep the old contents under that name.
    const bool replaceable = S_ISREG(f.st.st_mode) && f.st.st_nlink == 1;
    if (replaceable)
        find_name(&f);
    const outcome result = f.dir >= 0 ? replace(&f) : write_in_place(&f);
    if (result == outcome::not_written && f.created && f.dir >= 0 && still_named(f))
        unlinkat(f.dir, f.name, 0);
    if (f.fd >= 0)
        close(f.fd);
    if (f.dir >= 0)
        close(f.dir);
    return result;
}

void
write_hardcopy_file(const char *path)
{
    switch (write_target(path)) {
    case outcome::not_opened:
        std::printf("ERROR: Could not open %s for writing.\n", path);
        break;
    case outcome::not_written:
        std::printf("ERROR: Could not write %s.\n", path);
        break;
    case outcome::written:
        std::printf("Your plot was written to file %s\nThank you.\n", path);
        break;
    }
}
