// Seccomp filters for test children: a write held in the kernel while the test acts, and calls
// refused with an errno.
#include "tests/support/syscall_gate.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <future>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

static int
install(const program &p, unsigned flags)
{
    sock_fprog prog = {static_cast<unsigned short>(p.size()), const_cast<sock_filter *>(p.data())};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &prog));
}

// Answers the notifications of the listener it is given (none if it is -1): the k-th after
// running actions[k - 1], where there is one, all others at once.
static void
supervise(std::future<int> fd, std::vector<std::function<void()>> actions)
{
    int listener = fd.get();
    for (std::size_t k = 0; listener >= 0;) {
        seccomp_notif req;
        std::memset(&req, 0, sizeof req); // RECV fails on a struct that is not zeroed
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) {
            if (errno == EINTR || errno == ENOENT) // ENOENT: the caller went away meanwhile
                continue;
            break;
        }
        if (k < actions.size())
            actions[k]();
        ++k;
        seccomp_notif_resp resp;
        std::memset(&resp, 0, sizeof resp);
        resp.id = req.id;
        resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp); // ENOENT: the caller was killed
    }
    if (listener >= 0)
        close(listener);
}

// Holds the calls that p sends to the listener while their actions run, as at_calls says.
static bool
hold(const program &p, std::vector<std::function<void()>> actions)
{
    __u32 notify = SECCOMP_RET_USER_NOTIF;
    seccomp_notif_sizes sizes;
    if (this_arch == 0 || syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &notify) != 0 ||
        syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0 ||
        sizes.seccomp_notif > sizeof(seccomp_notif) ||
        sizes.seccomp_notif_resp > sizeof(seccomp_notif_resp))
        return false;
    // The thread must exist before the filter, or it would inherit it and trap its own calls.
    std::promise<int> listener;
    std::thread supervisor(supervise, listener.get_future(), std::move(actions));
    // Killable-only waits keep a signal from ending the held call early; the flag also tells
    // that the kernel (5.19) knows SECCOMP_USER_NOTIF_FLAG_CONTINUE (5.5).
    int fd = install(p, SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV);
    listener.set_value(fd);
    if (fd < 0) {
        supervisor.join();
        return false;
    }
    supervisor.detach(); // blocks in the kernel until the child's _exit
    return true;
}

bool
at_first_write(std::function<void()> action)
{
    const __u32 writes[] = {__NR_write, __NR_writev, __NR_pwrite64, __NR_pwritev, __NR_pwritev2};
    const std::size_t n = sizeof writes / sizeof writes[0];
    program p = prologue();
    for (std::size_t i = 0; i < n; i++)
        p.push_back(jump(BPF_JEQ, writes[i], static_cast<__u8>(n - i), 0));
    p.push_back(ret(SECCOMP_RET_ALLOW));
    p.push_back(load(low_word_of(0)));
    p.push_back(jump(BPF_JSET, 0x80000000u, 2, 0)); // a negative descriptor fails anyway
    p.push_back(jump(BPF_JGE, 3, 0, 1));            // standard output and error stay free
    p.push_back(ret(SECCOMP_RET_USER_NOTIF));
    p.push_back(ret(SECCOMP_RET_ALLOW));
    return hold(p, {std::move(action)});
}

bool
at_calls(long number, std::vector<std::function<void()>> actions)
{
    program p = prologue();
    p.push_back(jump(BPF_JEQ, static_cast<__u32>(number), 0, 1));
    p.push_back(ret(SECCOMP_RET_USER_NOTIF));
    p.push_back(ret(SECCOMP_RET_ALLOW));
    return hold(p, std::move(actions));
}

bool
refuse_calls(std::initializer_list<refused_call> calls)
{
    if (this_arch == 0)
        return false;
    program p = prologue();
    for (const refused_call &c : calls) {
        sock_filter refuse =
            ret(SECCOMP_RET_ERRNO | (static_cast<__u32>(c.error) & SECCOMP_RET_DATA));
        if (c.flag_arg < 0) {
            p.push_back(jump(BPF_JEQ, static_cast<__u32>(c.number), 0, 1));
            p.push_back(refuse);
        } else if (c.flag_arg < 6) {
            p.push_back(jump(BPF_JEQ, static_cast<__u32>(c.number), 0, 3));
            p.push_back(load(low_word_of(c.flag_arg)));
            p.push_back(jump(BPF_JSET, static_cast<__u32>(c.flags), 0, 1));
            p.push_back(refuse);
            p.push_back(load(offsetof(seccomp_data, nr)));
        } else {
            return false;
        }
    }
    p.push_back(ret(SECCOMP_RET_ALLOW));
    return install(p, 0) == 0;
}
