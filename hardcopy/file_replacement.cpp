// Putting the hardcopy into ljet.ps. The print is written whole into a new file beside the file
// the name leads to, then given that file's name, so a failed press leaves everything as it was.
// The kernel opens an existing name, with its own rules for links, loops and link protections.
// What cannot be replaced that way is written in place. Start at write_hardcopy_file().
#include "hardcopy/hardcopy.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

constexpr int new_name_tries = 100; // names taken by strays of earlier runs are skipped

namespace
{

enum class outcome { written, not_opened, not_written };

enum class name_leads { to_it, nowhere, elsewhere };

// The file the kernel opened for the hardcopy's path, and the name that leads to it, once found.
struct opened_file {
    int fd = -1;                  // open for writing; -1 once a stream has taken it
    struct stat st = {};          // of fd, at the open
    bool created = false;         // the open may have made it: a dangling link's target
    int dir = -1;                 // the folder that holds its name, or -1 when none is known
    char name[NAME_MAX + 1] = ""; // that name, within dir
};

} // namespace

// Room for the extended attributes of the file replaced and of its replacement, static as the
// scanline buffer is, so that a press needs no memory of its own.
static char old_names[XATTR_LIST_MAX], new_names[XATTR_LIST_MAX];
static char old_value[XATTR_SIZE_MAX], new_value[XATTR_SIZE_MAX];

// Opens path's folder, for the making and renaming of files in it, and copies the last part of
// path into name; -1 when path ends in a slash or a part is too long.
static int
open_folder(const char *path, char (&name)[NAME_MAX + 1])
{
    const char *slash = std::strrchr(path, '/');
    const char *base = slash == nullptr ? path : slash + 1;
    const std::size_t length = std::strlen(base);
    if (length == 0 || length >= sizeof name || base - path >= PATH_MAX)
        return -1;
    std::memcpy(name, base, length + 1);
    char folder[PATH_MAX] = ".";
    if (slash == path)
        folder[0] = '/';
    else if (slash != nullptr) {
        std::memcpy(folder, path, static_cast<std::size_t>(slash - path));
        folder[slash - path] = '\0';
    }
    return open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Where the opened file's name leads now, not following a link; now gets what it leads to.
static name_leads
where_name_leads(const opened_file &f, struct stat *now)
{
    if (fstatat(f.dir, f.name, now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? name_leads::nowhere : name_leads::elsewhere;
    const bool same = now->st_dev == f.st.st_dev && now->st_ino == f.st.st_ino;
    return same ? name_leads::to_it : name_leads::elsewhere;
}

static bool
named(const opened_file &f)
{
    struct stat now;
    return where_name_leads(f, &now) == name_leads::to_it;
}

// The opened file's own name, as the kernel keeps it for the descriptor: the end of every link,
// the folder through any mount. Leaves f->dir at -1 when there is none that still leads to it
// (no /proc, a file removed since).
static void
find_kernel_name(opened_file *f)
{
    char link[32], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", f->fd);
    const ssize_t length = readlink(link, path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path || path[0] != '/')
        return;
    path[length] = '\0';
    f->dir = open_folder(path, f->name);
    if (f->dir >= 0 && !named(*f)) {
        close(f->dir);
        f->dir = -1;
    }
}

// The name that leads to the opened file: path itself when it names the file, not through a
// link, which needs no /proc; otherwise, for a link's target, the kernel's name for it.
static void
find_name(const char *path, opened_file *f)
{
    f->dir = open_folder(path, f->name);
    if (f->dir >= 0 && named(*f))
        return;
    if (f->dir >= 0)
        close(f->dir);
    f->dir = -1;
    find_kernel_name(f);
}

// Makes a file that was not there in dir, named in made after name, with the given permission
// bits (the umask applies, as to any new file); returns its descriptor, or -1.
static int
make_file_beside(int dir, const char *name, mode_t mode, char (&made)[NAME_MAX + 1])
{
    for (int k = 0; k < new_name_tries; ++k) {
        const int n =
            std::snprintf(made, sizeof made, ".%s.%ld.%d", name, static_cast<long>(getpid()), k);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof made)
            return -1; // a name this long leaves no room for the new one
        // O_EXCL follows no link: a name planted in a shared folder is skipped, not written.
        const int fd = openat(dir, made, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

static bool
listed(const char *names, ssize_t size, const char *name)
{
    for (const char *n = names; n < names + size; n += std::strlen(n) + 1)
        if (std::strcmp(n, name) == 0)
            return true;
    return false;
}

// Gives the new file the extended attributes of the old one, its access ACL among them, and
// takes away any the new file has that the old one lacks (an ACL from the folder's default ACL).
// File capabilities are not carried: a write in place takes them away too.
static bool
carry_attributes(int from, int to)
{
    const ssize_t olds = flistxattr(from, old_names, sizeof old_names);
    if (olds < 0)
        return errno == ENOTSUP; // a file system without them gives the new file none either
    const ssize_t news = flistxattr(to, new_names, sizeof new_names);
    if (news < 0)
        return false;
    for (const char *n = new_names; n < new_names + news; n += std::strlen(n) + 1)
        if (!listed(old_names, olds, n) && fremovexattr(to, n) != 0)
            return false;
    for (const char *n = old_names; n < old_names + olds; n += std::strlen(n) + 1) {
        if (std::strcmp(n, "security.capability") == 0)
            continue;
        const ssize_t size = fgetxattr(from, n, old_value, sizeof old_value);
        if (size < 0)
            return false;
        // An equal value is left as it is: setting a security label needs rights that keeping
        // one does not.
        const ssize_t had = fgetxattr(to, n, new_value, sizeof new_value);
        if (had == size && std::memcmp(new_value, old_value, static_cast<std::size_t>(size)) == 0)
            continue;
        if (fsetxattr(to, n, old_value, static_cast<std::size_t>(size), 0) != 0)
            return false;
    }
    return true;
}

// Gives the new file the opened file's owner, group, permission bits and extended attributes,
// so that it lets no one do more, or less, than the file it replaces. Only root may give a file
// away, and a file written in place stays its owner's rather than passing to whoever pressed
// Print. Set-ID bits are not carried: an ordinary user's write in place clears them too.
static bool
take_on_the_old_file(int fd, const opened_file &f)
{
    struct stat now;
    const bool owned =
        fstat(fd, &now) == 0 && ((now.st_uid == f.st.st_uid && now.st_gid == f.st.st_gid) ||
                                 fchown(fd, f.st.st_uid, f.st.st_gid) == 0);
    return owned && fchmod(fd, f.st.st_mode & 0777) == 0 && carry_attributes(f.fd, fd);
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

// The hardcopy written into the new file fd, which it closes.
static bool
write_new_file(int fd)
{
    std::FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        return false;
    }
    return write_and_close(out);
}

// Gives the whole new file made the name, unless something has taken the name meanwhile.
// Returns 0, or the errno: EEXIST when the name is taken.
static int
take_free_name(int dir, const char *made, const char *name)
{
    if (renameat2(dir, made, dir, name, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // Without the flag (NFS, many FUSE file systems) a hard link takes a name only if it is free.
    if (linkat(dir, made, dir, name, 0) == 0) {
        unlinkat(dir, made, 0);
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Without hard links either, the name is looked at just before a plain rename.
    struct stat there;
    if (fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return renameat(dir, made, dir, name) == 0 ? 0 : errno;
}

// Opens path for writing as fopen's mode "w" would, with the kernel following its links and
// applying its protections, but without emptying it, and without waiting: a FIFO with no reader
// gives ENXIO at once instead of holding the program.
static bool
open_target(const char *path, opened_file *f)
{
    struct stat before;
    const bool there = stat(path, &before) == 0;
    f->fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (f->fd >= 0 && fstat(f->fd, &f->st) == 0) {
        f->created = !there || before.st_dev != f->st.st_dev || before.st_ino != f->st.st_ino;
        return true;
    }
    if (f->fd >= 0)
        close(f->fd);
    return false;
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
// only against a system crash. Once the new file is whole, the name decides: still the opened
// file's, it is replaced (or, where no rename can, a mount point, written in place); gone, the
// print takes it; another file's, that file is left alone.
static outcome
replace(opened_file *f)
{
    char made[NAME_MAX + 1];
    int fd = make_file_beside(f->dir, f->name, S_IRUSR | S_IWUSR, made);
    if (fd >= 0 && !take_on_the_old_file(fd, *f)) {
        close(fd);
        unlinkat(f->dir, made, 0);
        fd = -1;
    }
    if (fd < 0)
        return write_in_place(f);
    if (!write_new_file(fd)) {
        unlinkat(f->dir, made, 0);
        return outcome::not_written;
    }
    struct stat now;
    switch (where_name_leads(*f, &now)) {
    case name_leads::to_it:
        if (renameat(f->dir, made, f->dir, f->name) == 0)
            return outcome::written;
        unlinkat(f->dir, made, 0);
        return write_in_place(f);
    case name_leads::nowhere:
        if (take_free_name(f->dir, made, f->name) == 0)
            return outcome::written;
        break;
    case name_leads::elsewhere:
        break;
    }
    unlinkat(f->dir, made, 0);
    return outcome::not_written;
}

// A file the open made goes again after a failed press, but only while it is empty: another
// program may have written into it since.
static void
remove_if_empty(const opened_file &f)
{
    struct stat now;
    if (where_name_leads(f, &now) == name_leads::to_it && now.st_size == 0)
        unlinkat(f.dir, f.name, 0);
}

static outcome
write_existing(const char *path)
{
    opened_file f;
    if (!open_target(path, &f))
        return outcome::not_opened;
    // Written in place: a FIFO or a device, which no new file can stand for, and a file with a
    // second hard link, which would keep the old contents under that name.
    if (S_ISREG(f.st.st_mode) && f.st.st_nlink == 1)
        find_name(path, &f);
    const outcome result = f.dir >= 0 ? replace(&f) : write_in_place(&f);
    if (result == outcome::not_written && f.created && f.dir >= 0)
        remove_if_empty(f);
    if (f.fd >= 0)
        close(f.fd);
    if (f.dir >= 0)
        close(f.dir);
    return result;
}

// No ljet.ps, not even a link: the print is written whole under a hidden name and then given
// the name, so that nothing under it holds a print cut short, and so that a file another
// program makes there meanwhile is neither written into nor removed.
static outcome
write_new(const char *path)
{
    char name[NAME_MAX + 1], made[NAME_MAX + 1];
    const int dir = open_folder(path, name);
    const int fd = dir >= 0 ? make_file_beside(dir, name, 0666, made) : -1;
    outcome result = fd >= 0 ? outcome::not_written : outcome::not_opened;
    int error = 0;
    if (fd >= 0 && write_new_file(fd) && (error = take_free_name(dir, made, name)) == 0)
        result = outcome::written;
    if (fd >= 0 && result != outcome::written)
        unlinkat(dir, made, 0);
    if (dir >= 0)
        close(dir);
    // Another program's ljet.ps took the name meanwhile: it is replaced as any other is.
    return error == EEXIST ? write_existing(path) : result;
}

static outcome
write_target(const char *path)
{
    struct stat there;
    const bool nothing_there = lstat(path, &there) != 0 && errno == ENOENT;
    return nothing_there ? write_new(path) : write_existing(path);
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
