// System calls of a test child held back or refused by the real kernel (seccomp): to change the
// file system while the code under test is inside a call, or to act as a file system that
// lacks a feature.
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

// The calls to hold: those of the system call number (__NR_...), or with flag_arg >= 0 only
// those whose argument number flag_arg (0-based, low 32 bits) has any bit of flags set. Of
// these, a call counts only when every file it names lies in the current folder: a descriptor
// open on a file named there, or one name within it, taken from AT_FDCWD or a descriptor of the
// folder (an empty name stands for its descriptor's file). Any other call, such as a sanitizer's
// write into a pipe, goes on at once, uncounted; so does every call while the process has no
// descriptor free for the look at the folder. Known for the write calls, openat, newfstatat,
// statx, renameat2, linkat, unlinkat, fchmod, fchown and the f...xattr calls; any other number
// is a mistake in the test, which ends the child with SIGABRT.
struct held_call {
    long number;
    int flag_arg;
    unsigned long flags;
    constexpr held_call(long n, int arg = -1, unsigned long f = 0)
        : number(n), flag_arg(arg), flags(f)
    {
    }
};

// Called in the child, on its main thread, before the code under test, with the folder the code
// works in as the current one. From then on the calling thread's first write, writev, pwrite64,
// pwritev or pwritev2 that counts waits in the kernel while action runs on another thread
// (started before the filter, so it is free to write, files included); once action returns,
// that call and every later one go on as normal. action runs once and must not throw. Returns
// false, having started nothing, when the kernel cannot do this (no seccomp user notification,
// or older than Linux 5.19), so the test can skip; the thread may then be left with
// PR_SET_NO_NEW_PRIVS set.
bool at_first_write(std::function<void()> action);

// The same for the calling thread's calls that count of call: the k-th waits while
// actions[k - 1] runs; calls past the last action go on at once.
bool at_calls(held_call call, std::vector<std::function<void()>> actions);

// A system call to refuse: every call, or with flag_arg >= 0 only those whose argument number
// flag_arg (0-based, low 32 bits) has any bit of flags set.
struct refused_call {
    long number;       // __NR_...
    int error;         // errno the call fails with
    int flag_arg = -1; // which argument to test, or -1 for every call
    unsigned long flags = 0;
};

// Called in the child. From then on, for the calling thread and those it starts, each listed
// call fails with its errno instead of running. Returns false when the filter cannot be
// installed.
bool refuse_calls(std::initializer_list<refused_call> calls);
