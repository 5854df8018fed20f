// A piece of a test run in a forked child process, as the program would run it: with its own
// standard output and error, an optional limit on its address space, and a deadline.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Address space limits cannot hold under ASan, which reserves terabytes of it at start.
#if defined(__SANITIZE_ADDRESS__)
#define VISTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VISTREL_ADDRESS_SANITIZER 1
#endif
#endif

struct child_result {
    int status;      // exit status; 128 + the signal that ended it; -1 when no child ran
    std::string out; // its standard output
    std::string err; // its standard error
};

constexpr unsigned child_deadline = 120; // seconds: SIGALRM ends a child that hangs

// Runs body in a child that exits with status 0 when body returns. An exception that escapes
// body reaches std::terminate, as in the program. With room > 0 the child may map only room
// bytes more than it has when body starts. body must not use the test macros: a failure in the
// child would not reach the test.
child_result run_child(const std::function<void()> &body, std::size_t room = 0);
