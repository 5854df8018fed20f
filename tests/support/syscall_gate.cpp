// Seccomp filters for test children: a call held in the kernel while the test acts, and calls
// refused with an errno. A held call is looked at by a supervisor thread before it counts.
#include "tests/support/syscall_gate.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/limits.h>
#include <linux/seccomp.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) && !defined(__ILP32__)
static constexpr unsigned this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__) && !defined(__ILP32__)
static constexpr unsigned this_arch = AUDIT_ARCH_AARCH64;
#else
static constexpr unsigned this_arch = 0; // unknown: the filters would check the wrong numbers
#endif

using program = std::vector<sock_filter>;

static sock_filter
load(std::size_t offset)
{
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(offset));
}

static sock_filter
jump(__u16 test, __u32 k, __u8 yes, __u8 no)
{
    return BPF_JUMP(BPF_JMP | test | BPF_K, k, yes, no);
}

static sock_filter
ret(__u32 action)
{
    return BPF_STMT(BPF_RET | BPF_K, action);
}

// Where the low 32 bits of a 64-bit argument lie.
static std::size_t
low_word_of(int arg)
{
    std::size_t at = offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(arg);
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? at + 4 : at;
}

// Calls made under another ABI go through; then the call number is loaded.
static program
prologue()
{
    return {load(offsetof(seccomp_data, arch)), jump(BPF_JEQ, this_arch, 1, 0),
            ret(SECCOMP_RET_ALLOW), load(offsetof(seccomp_data, nr))};
}

// Appends: calls of number, or with flag_arg >= 0 only those with a bit of flags in that
// argument, end with action; the others go on to what follows, the call number loaded.
static bool
match(program *p, long number, int flag_arg, unsigned long flags, __u32 action)
{
    if (flag_arg < 0) {
        p->push_back(jump(BPF_JEQ, static_cast<__u32>(number), 0, 1));
        p->push_back(ret(action));
    } else if (flag_arg < 6) {
        p->push_back(jump(BPF_JEQ, static_cast<__u32>(number), 0, 3));
        p->push_back(load(low_word_of(flag_arg)));
        p->push_back(jump(BPF_JSET, static_cast<__u32>(flags), 0, 1));
        p->push_back(ret(action));
        p->push_back(load(offsetof(seccomp_data, nr)));
    } else {
        return false;
    }
    return true;
}

static int
install(const program &p, unsigned flags)
{
    sock_fprog prog = {static_cast<unsigned short>(p.size()), const_cast<sock_filter *>(p.data())};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &prog));
}

// ---- Whether a held call is one on the current folder's files ----

// Where a call names its files: one descriptor argument, and up to two pairs of a folder
// descriptor argument and the name argument that follows it.
struct call_files {
    long number;
    int descriptor; // argument number, or -1
    int at[2];      // argument numbers of the folders, or -1
};

static const call_files known_calls[] = {
    // clang-format off
    {__NR_write, 0, {-1, -1}},
    {__NR_writev, 0, {-1, -1}},
    {__NR_pwrite64, 0, {-1, -1}},
    {__NR_pwritev, 0, {-1, -1}},
    {__NR_pwritev2, 0, {-1, -1}},
    {__NR_fchmod, 0, {-1, -1}},
    {__NR_fchown, 0, {-1, -1}},
    {__NR_flistxattr, 0, {-1, -1}},
    {__NR_fgetxattr, 0, {-1, -1}},
    {__NR_fsetxattr, 0, {-1, -1}},
    {__NR_fremovexattr, 0, {-1, -1}},
    {__NR_openat, -1, {0, -1}},
    {__NR_newfstatat, -1, {0, -1}},
    {__NR_statx, -1, {0, -1}},
    {__NR_unlinkat, -1, {0, -1}},
    {__NR_renameat2, -1, {0, 2}},
    {__NR_linkat, -1, {0, 2}},
    // clang-format on
};

static const call_files *
files_of(long number)
{
    for (const call_files &c : known_calls)
        if (c.number == number)
            return &c;
    return nullptr;
}

static int
descriptor_in(std::uint64_t arg)
{
    return static_cast<int>(static_cast<std::uint32_t>(arg));
}

// Copies the NUL-ended name at address into name; false when it cannot be read or is longer.
// The caller is a thread of this process, held in the kernel, so the memory is ours; read with
// process_vm_readv, a bad address fails instead of faulting. Read a page at most at a time, as
// a name may end just before an unmapped one (no page is smaller than 4096 bytes).
static bool
read_name(std::uint64_t address, char (&name)[PATH_MAX])
{
    constexpr std::uint64_t page = 4096;
    for (std::size_t got = 0; got < sizeof name;) {
        const std::uint64_t at = address + got;
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(page - at % page, sizeof name - got));
        iovec to = {name + got, size}, from = {reinterpret_cast<void *>(at), size};
        if (process_vm_readv(getpid(), &to, 1, &from, 1, 0) != static_cast<ssize_t>(size))
            return false;
        if (std::memchr(name + got, '\0', size) != nullptr)
            return true;
        got += size;
    }
    return false;
}

static bool
same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static bool
is_current_folder(int fd)
{
    struct stat it, here;
    return fstat(fd, &it) == 0 && stat(".", &here) == 0 && same_file(it, here);
}

// Whether fd is open on a file with a name in the current folder. Only system calls and the
// stack: the held thread may be holding a lock of the allocator's or of stdio's.
static bool
named_in_current_folder(int fd)
{
    struct stat file;
    const int folder = fstat(fd, &file) == 0 ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (folder < 0)
        return false;
    alignas(dirent64) char entries[8192];
    bool found = false;
    for (ssize_t size; !found && (size = getdents64(folder, entries, sizeof entries)) > 0;)
        for (ssize_t at = 0; !found && at < size;) {
            const dirent64 *e = reinterpret_cast<const dirent64 *>(entries + at);
            struct stat entry;
            found = std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
                    fstatat(folder, e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                    same_file(entry, file);
            at += e->d_reclen;
        }
    close(folder);
    return found;
}

// Whether the name in the argument after folder_arg, taken from the folder descriptor in
// folder_arg, is one name in the current folder, or empty for a descriptor's file named there.
static bool
names_in_current_folder(const seccomp_data &call, int folder_arg)
{
    char name[PATH_MAX];
    if (!read_name(call.args[folder_arg + 1], name))
        return false;
    const int folder = descriptor_in(call.args[folder_arg]);
    if (name[0] == '\0')
        return folder != AT_FDCWD && named_in_current_folder(folder);
    if (std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return false;
    return folder == AT_FDCWD || is_current_folder(folder);
}

static bool
counts(const seccomp_data &call)
{
    const call_files *c = files_of(call.nr);
    return c != nullptr &&
           (c->descriptor < 0 ||
            named_in_current_folder(descriptor_in(call.args[c->descriptor]))) &&
           (c->at[0] < 0 || names_in_current_folder(call, c->at[0])) &&
           (c->at[1] < 0 || names_in_current_folder(call, c->at[1]));
}

// ---- Holding ----

// The listener's descriptor on its way from the filtered thread to its supervisor, and the word
// back that it has arrived. A plain lock and condition, with no shared state to drop and no
// virtual call, so that past the filter the filtered thread runs nothing else: a sanitizer's
// check of such a call may make system calls of its own.
struct handover {
    std::mutex lock;
    std::condition_variable changed;
    int listener = -2; // -2 until the filter is in, then its descriptor, or -1
    bool taken = false;
};

// Answers the notifications of the listener that h brings (none if it is -1): the k-th call
// that counts after running actions[k - 1], where there is one, all others at once.
static void
supervise(handover *h, std::vector<std::function<void()>> actions)
{
    int listener;
    {
        std::unique_lock<std::mutex> hold(h->lock);
        h->changed.wait(hold, [h] { return h->listener != -2; });
        listener = h->listener;
        h->taken = true;
        h->changed.notify_all();
    } // h is not touched again: it goes with hold's frame
    for (std::size_t k = 0; listener >= 0;) {
        seccomp_notif req;
        std::memset(&req, 0, sizeof req); // RECV fails on a struct that is not zeroed
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) {
            if (errno == EINTR || errno == ENOENT) // ENOENT: the caller went away meanwhile
                continue;
            break;
        }
        if (k < actions.size() && counts(req.data))
            actions[k++]();
        seccomp_notif_resp resp;
        std::memset(&resp, 0, sizeof resp);
        resp.id = req.id;
        resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp); // ENOENT: the caller was killed
    }
    if (listener >= 0)
        close(listener);
}

// Whether this thread can read its own memory as the supervisor reads a held call's names.
static bool
names_readable()
{
    char name[PATH_MAX];
    static const char probe[] = "ljet.ps";
    return read_name(reinterpret_cast<std::uintptr_t>(probe), name) &&
           std::strcmp(name, probe) == 0;
}

// Holds the calls of the listed numbers (each with its flag test) that count, while their
// actions run, as at_calls says.
static bool
hold(const std::vector<held_call> &calls, std::vector<std::function<void()>> actions)
{
    program p = prologue();
    for (const held_call &c : calls) {
        if (files_of(c.number) == nullptr) {
            std::fprintf(stderr, "syscall_gate: no rule for system call %ld\n", c.number);
            std::abort();
        }
        if (!match(&p, c.number, c.flag_arg, c.flags, SECCOMP_RET_USER_NOTIF))
            return false;
    }
    p.push_back(ret(SECCOMP_RET_ALLOW));
    __u32 notify = SECCOMP_RET_USER_NOTIF;
    seccomp_notif_sizes sizes;
    if (this_arch == 0 || syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &notify) != 0 ||
        syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0 ||
        sizes.seccomp_notif > sizeof(seccomp_notif) ||
        sizes.seccomp_notif_resp > sizeof(seccomp_notif_resp) || !names_readable())
        return false;
    // The thread must exist before the filter, or it would inherit it and trap its own calls.
    handover h;
    std::thread(supervise, &h, std::move(actions)).detach(); // blocks in the kernel until _exit
    // Killable-only waits keep a signal from ending the held call early; the flag also tells
    // that the kernel (5.19) knows SECCOMP_USER_NOTIF_FLAG_CONTINUE (5.5).
    const int fd =
        install(p, SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV);
    std::unique_lock<std::mutex> handing(h.lock);
    h.listener = fd;
    h.changed.notify_all();
    h.changed.wait(handing, [&h] { return h.taken; });
    return fd >= 0;
}

bool
at_first_write(std::function<void()> action)
{
    return hold({__NR_write, __NR_writev, __NR_pwrite64, __NR_pwritev, __NR_pwritev2},
                {std::move(action)});
}

bool
at_calls(held_call call, std::vector<std::function<void()>> actions)
{
    return hold({call}, std::move(actions));
}

bool
refuse_calls(std::initializer_list<refused_call> calls)
{
    if (this_arch == 0)
        return false;
    program p = prologue();
    for (const refused_call &c : calls)
        if (!match(&p, c.number, c.flag_arg, c.flags,
                   SECCOMP_RET_ERRNO | (static_cast<__u32>(c.error) & SECCOMP_RET_DATA)))
            return false;
    p.push_back(ret(SECCOMP_RET_ALLOW));
    return install(p, 0) == 0;
}
