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
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

constexpr int new_name_tries = 100;            // names taken by strays of earlier runs are skipped
constexpr uid_t overflow_id = 65534;           // what a user namespace shows for ids it lacks
constexpr ino_t initial_user_ns = 0xEFFFFFFDU; // the kernel's fixed number for the first one

namespace
{

enum class outcome { written, not_opened, not_written };

enum class name_leads { to_it, nowhere, elsewhere };

// The file the kernel opened for the hardcopy's path, and the name that leads to it, once found.
struct opened_file {
    int fd = -1;                  // open for writing; -1 once a stream has taken it
    struct stat st = {};          // of fd: at the open, then again once the new file is whole
    bool created = false;         // the open made it: a dangling link's target
    int dir = -1;                 // the folder that holds its name, or -1 when none is known
    char name[NAME_MAX + 1] = ""; // that name, within dir
};

} // namespace

// Room for the extended attributes of the file replaced and of its replacement, static as the
// scanline buffer is, so that a press needs no memory of its own.
static char old_names[XATTR_LIST_MAX], new_names[XATTR_LIST_MAX];
static char old_value[XATTR_SIZE_MAX], new_value[XATTR_SIZE_MAX];

// Failures that say nothing about the file or its folder, only that the program is short of
// descriptors or memory; writing in place then would risk the old print for no reason.
static bool
short_of_resources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Opens path's folder, for the making and renaming of files in it, and copies the last part of
// path into name; -1 when path ends in a slash or a part is too long (ENAMETOOLONG).
static int
open_folder(const char *path, char (&name)[NAME_MAX + 1])
{
    const char *slash = std::strrchr(path, '/');
    const char *base = slash == nullptr ? path : slash + 1;
    const std::size_t length = std::strlen(base);
    errno = ENAMETOOLONG;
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

static bool
same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where the opened file's name leads now, not following a link; now gets what it leads to.
static name_leads
where_name_leads(const opened_file &f, struct stat *now)
{
    if (fstatat(f.dir, f.name, now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? name_leads::nowhere : name_leads::elsewhere;
    return same_file(*now, f.st) ? name_leads::to_it : name_leads::elsewhere;
}

static bool
named(const opened_file &f)
{
    struct stat now;
    return where_name_leads(f, &now) == name_leads::to_it;
}

// The name of a link's target, as the kernel keeps it for the descriptor: the end of every link,
// the folder through any mount. Leaves f->dir at -1 when there is none that still leads to it
// (no /proc, a path longer than PATH_MAX, a file removed since); false when the press is to
// stop: short of resources, or the link no longer leads to the opened file.
static bool
find_kernel_name(const char *link, opened_file *f)
{
    struct stat now;
    if (stat(link, &now) != 0 || !same_file(now, f->st))
        return false;
    char fd_link[32], path[PATH_MAX];
    std::snprintf(fd_link, sizeof fd_link, "/proc/self/fd/%d", f->fd);
    const ssize_t length = readlink(fd_link, path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path || path[0] != '/')
        return true;
    path[length] = '\0';
    f->dir = open_folder(path, f->name);
    if (f->dir < 0)
        return !short_of_resources(errno);
    if (!named(*f)) {
        close(f->dir);
        f->dir = -1;
    }
    return true;
}

// The name of the opened file: path's own folder and name, which need no /proc, unless path was
// a link (at the look just before the open); then the kernel's name for the link's target. A
// plain ljet.ps moved or replaced since keeps its name here: what it leads to by the time the
// new file is whole decides. False when the press is to stop.
static bool
find_name(const char *path, bool through_link, opened_file *f)
{
    if (through_link)
        return find_kernel_name(path, f);
    f->dir = open_folder(path, f->name);
    return f->dir >= 0 || !short_of_resources(errno);
}

// Makes a file that was not there in dir, named in made after name, with the given permission
// bits (the umask applies, as to any new file); returns its descriptor, or -1.
static int
make_file_beside(int dir, const char *name, mode_t mode, char (&made)[NAME_MAX + 1])
{
    for (int k = 0; k < new_name_tries; ++k) {
        // A long name is cut, so that the new one still fits within NAME_MAX.
        std::snprintf(made, sizeof made, ".%.200s.%ld.%d", name, static_cast<long>(getpid()), k);
        // O_EXCL follows no link: a name planted in a shared folder is skipped, not written.
        const int fd = openat(dir, made, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Whether a folder's refusal of a new file leaves writing in place as the only way: no
// permission to make one there, or no inode left. Anything else (no descriptor, a disk with no
// room, every name taken) gives the write error with nothing changed.
static bool
takes_no_new_file(int error, int dir)
{
    if (error == EACCES || error == EPERM)
        return true;
    // Some file systems (btrfs, FAT) count no inodes, and tell none free.
    struct statvfs fs;
    return (error == ENOSPC || error == EDQUOT) && fstatvfs(dir, &fs) == 0 && fs.f_files > 0 &&
           fs.f_favail == 0;
}

static bool
listed(const char *names, ssize_t size, const char *name)
{
    for (const char *n = names; n < names + size; n += std::strlen(n) + 1)
        if (std::strcmp(n, name) == 0)
            return true;
    return false;
}

// Gives the new file the old one's extended attributes, the access ACL alone or all the others,
// and takes away any the new file has that the old one lacks (an ACL from the folder's default
// ACL). File capabilities are not carried: a write in place takes them away too.
static bool
carry_attributes(int from, int to, bool acl)
{
    constexpr const char *acl_name = "system.posix_acl_access";
    const ssize_t olds = flistxattr(from, old_names, sizeof old_names);
    if (olds < 0)
        return errno == ENOTSUP; // a file system without them gives the new file none either
    const ssize_t news = flistxattr(to, new_names, sizeof new_names);
    if (news < 0)
        return false;
    for (const char *n = new_names; n < new_names + news; n += std::strlen(n) + 1)
        if ((std::strcmp(n, acl_name) == 0) == acl && !listed(old_names, olds, n) &&
            fremovexattr(to, n) != 0)
            return false;
    for (const char *n = old_names; n < old_names + olds; n += std::strlen(n) + 1) {
        if ((std::strcmp(n, acl_name) == 0) != acl || std::strcmp(n, "security.capability") == 0)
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

// Outside any user namespace every id is what it shows. Inside one, an owner or group it does
// not map shows as the overflow id: two such ids may differ, and a chown to that id would give
// the file to whoever the id stands for.
static bool
may_be_unmapped(const struct stat &a, const struct stat &b)
{
    struct stat ns;
    if (stat("/proc/self/ns/user", &ns) == 0 && ns.st_ino == initial_user_ns)
        return false;
    return a.st_uid == overflow_id || a.st_gid == overflow_id || b.st_uid == overflow_id ||
           b.st_gid == overflow_id;
}

// Whether fd shows mode as its permission bits already: a file system without them (FAT) shows
// the same bits for every file, and refuses to set any.
static bool
has_mode(int fd, mode_t mode)
{
    struct stat now;
    return fstat(fd, &now) == 0 && (now.st_mode & 07777) == mode;
}

// Gives the new file, made with no permissions, the opened file's owner, group, access ACL,
// permission bits and other extended attributes, in that order, so that at no step does it let
// anyone do more than the file it replaces. An ACL holds the permission bits itself, read with
// it, not before. Only root may give a file away, and a file written in place stays its owner's
// rather than passing to whoever pressed Print. Set-ID bits are not carried: an ordinary user's
// write in place clears them too.
static bool
take_on_the_old_file(int fd, const opened_file &f)
{
    struct stat now;
    if (fstat(fd, &now) != 0 || may_be_unmapped(now, f.st))
        return false;
    const bool owned = (now.st_uid == f.st.st_uid && now.st_gid == f.st.st_gid) ||
                       fchown(fd, f.st.st_uid, f.st.st_gid) == 0;
    if (!owned || !carry_attributes(f.fd, fd, true))
        return false;
    const bool acl = fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0;
    const mode_t mode = f.st.st_mode & 0777;
    return (acl || fchmod(fd, mode) == 0 || has_mode(fd, mode)) &&
           carry_attributes(f.fd, fd, false);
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

// The hardcopy written into the new file fd, which it closes; fd may be -1, a failed dup.
static bool
write_new_file(int fd)
{
    std::FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (out == nullptr) {
        if (fd >= 0)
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
    if (errno != EINVAL && errno != ENOSYS && errno != EPERM)
        return errno;
    // Without the flag (NFS, many FUSE file systems, sandboxes that refuse the call) a hard link
    // takes a name only if it is free.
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
    f->created = stat(path, &before) != 0 && errno == ENOENT;
    f->fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (f->fd >= 0 && fstat(f->fd, &f->st) == 0)
        return true;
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

// Swaps the whole new file made with whatever the opened file's name leads to, in one step, so
// what came out from under the name can be looked at after: the opened file goes, anything else
// gets the name back, by a second swap or, should the print have been taken from the name
// meanwhile, a rename that replaces nothing; failing both it keeps the hidden name, where it is
// not lost. Returns 0, or the errno of the swap: ENOENT when the name is gone, EEXIST when
// another file has taken it.
static int
swap_in(const opened_file &f, const char *made)
{
    if (renameat2(f.dir, made, f.dir, f.name, RENAME_EXCHANGE) != 0)
        return errno;
    struct stat out;
    if (fstatat(f.dir, made, &out, AT_SYMLINK_NOFOLLOW) == 0 && same_file(out, f.st)) {
        unlinkat(f.dir, made, 0);
        return 0;
    }
    if (renameat2(f.dir, made, f.dir, f.name, RENAME_EXCHANGE) != 0)
        renameat2(f.dir, made, f.dir, f.name, RENAME_NOREPLACE);
    return EEXIST;
}

// Removes the new file's name made, only while it still leads to the new file: another program
// may have put a file of its own there.
static void
remove_new_file(int dir, const char *made, const struct stat &mine)
{
    struct stat now;
    if (fstatat(dir, made, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, mine))
        unlinkat(dir, made, 0);
}

// Without the swap (a file system that lacks it), the name is looked at just before a plain
// rename. Returns 0, or an errno as swap_in does.
static int
rename_in(const opened_file &f, const char *made)
{
    struct stat now;
    switch (where_name_leads(f, &now)) {
    case name_leads::to_it:
        return renameat(f.dir, made, f.dir, f.name) == 0 ? 0 : errno;
    case name_leads::nowhere:
        return ENOENT;
    case name_leads::elsewhere:
        break;
    }
    return EEXIST;
}

// Once the new file is whole, the name decides: still the opened file's, the new file takes its
// place; gone, the print takes the free name; another file's, that file is left alone. A name
// that no rename can take over (a mount point), or a folder that has come to refuse renames,
// has the opened file written in place while the name still leads to it.
static outcome
put_in_place(opened_file *f, const char *made, const struct stat &mine)
{
    int error = swap_in(*f, made);
    if (error == EINVAL || error == ENOSYS || error == EPERM)
        error = rename_in(*f, made); // a refusal of the swap alone, or of any rename, tells
    if (error == ENOENT)
        error = take_free_name(f->dir, made, f->name);
    if (error == 0)
        return outcome::written;
    remove_new_file(f->dir, made, mine);
    const bool refused = error == EBUSY || error == EACCES || error == EPERM;
    return refused && named(*f) ? write_in_place(f) : outcome::not_written;
}

// Starts the whole new file's write-out, without waiting for it, before the file takes the name,
// as ext4 and btrfs start it themselves for a plain rename over a file but not for a swap: a
// system crash soon after then leaves the old print or the new one, not an empty file. Started
// from a reader, once the writer fd is closed, as that rename does: a file still open for
// writing has ext4 set blocks aside for it to grow into, which costs the disk more. A file the
// press may not read has the write-out started through fd. Closes fd.
static void
start_write_out(int dir, const char *made, const struct stat &mine, int fd)
{
    const int reader = openat(dir, made, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat now;
    if (reader >= 0 && fstat(reader, &now) == 0 && same_file(now, mine)) {
        close(fd);
        fd = reader;
    } else if (reader >= 0) {
        close(reader); // another program has put a file of its own there
    }
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); // a refusal leaves only that crash open
    close(fd);
}

// No fsync: the failures a user can be told of (a full disk, a quota, a size limit) come back
// from the writes and the close, and syncing eight megabytes would stall the event loop to guard
// only against a system crash. The new file is written while only its descriptor reaches it,
// then takes on the opened file as that is by then, changes made during the write included; a
// second hard link made meanwhile has the file written in place after all. Written in place
// only while the name still leads to the opened file: one moved or removed keeps what it holds.
static outcome
replace(opened_file *f)
{
    char made[NAME_MAX + 1];
    const int fd = make_file_beside(f->dir, f->name, 0, made);
    if (fd < 0)
        return takes_no_new_file(errno, f->dir) && named(*f) ? write_in_place(f)
                                                             : outcome::not_written;
    struct stat mine = {};
    const bool written = fstat(fd, &mine) == 0 && write_new_file(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    const bool taken =
        written && fstat(f->fd, &f->st) == 0 && f->st.st_nlink <= 1 && take_on_the_old_file(fd, *f);
    if (taken) {
        start_write_out(f->dir, made, mine, fd);
        return put_in_place(f, made, mine);
    }
    close(fd);
    remove_new_file(f->dir, made, mine);
    return written && named(*f) ? write_in_place(f) : outcome::not_written;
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

// Whether the opened file is a mount point of its own (a bind-mounted file, a container's
// one-file volume), which no rename can replace, whatever its folder allows.
static bool
mount_point(const opened_file &f)
{
    struct statx st;
    return statx(f.fd, "", AT_EMPTY_PATH, 0, &st) == 0 &&
           (st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

static outcome
write_existing(const char *path)
{
    struct stat there;
    const bool through_link = lstat(path, &there) == 0 && S_ISLNK(there.st_mode);
    opened_file f;
    if (!open_target(path, &f))
        return outcome::not_opened;
    // Written in place: a FIFO or a device, which no new file can stand for, a file with a
    // second hard link, which would keep the old contents under that name, and a mount point.
    // A file with no link left lost its name just after the open: what the name leads to by the
    // time the new file is whole decides, as for a file removed during the write.
    outcome result = outcome::not_written;
    if (!S_ISREG(f.st.st_mode) || f.st.st_nlink > 1 || mount_point(f))
        result = write_in_place(&f);
    else if (find_name(path, through_link, &f))
        result = f.dir >= 0 ? replace(&f) : write_in_place(&f);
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
    struct stat mine = {};
    const bool known = fd >= 0 && fstat(fd, &mine) == 0;
    int error = 0;
    if (fd >= 0 && write_new_file(fd) && known && (error = take_free_name(dir, made, name)) == 0)
        result = outcome::written;
    else if (fd >= 0)
        remove_new_file(dir, made, mine);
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
