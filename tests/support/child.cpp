// Test pieces run in a child process, with its output captured and its memory limited.
#include "tests/support/child.h"

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The address space the process has mapped, in bytes.
static std::size_t
address_space_in_use()
{
    // The first field of statm is the total program size in pages. If the file cannot be opened or
    // read, the count stays 0, so the limit set later is room alone.
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

static void
run_as_program(const std::function<void()> &body) noexcept
{
    // Because of noexcept, an exception that escapes body calls std::terminate inside the child.
    // It never unwinds into the child's forked copy of the test's frames.
    body();
}

static std::string
text_of(std::FILE *f)
{
    std::string text;
    // Parent and child share the file offset through the inherited descriptor, so the offset sits
    // at the end of what the child wrote.
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

child_result
run_child(const std::function<void()> &body, std::size_t room)
{
    // Both files are made before the fork so that the child inherits them and the parent can read
    // them back afterwards.
    std::FILE *out = std::tmpfile(), *err = std::tmpfile();
    if (out == nullptr || err == nullptr)
        return {-1, "", "no temporary file for the child's output"};
    // Flushing before the fork keeps buffered output from being copied into the child and written
    // twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        std::setvbuf(stderr, nullptr, _IONBF, 0); // "terminate called ..." must outlive an abort
        alarm(child_deadline);
        if (room > 0) {
            rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            // The limit is counted from what is already mapped. For example, with 50 MB mapped and
            // room at 10 MB, the child may grow to 60 MB.
            limit.rlim_cur = address_space_in_use() + room;
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(98);
        }
        run_as_program(body);
        // _exit skips the flushing done at exit, so stdout is flushed here; stderr has no buffer.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    child_result r = {-1, "", ""};
    // The status stays -1 when fork failed or waitpid did not report this child.
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    r.out = text_of(out);
    r.err = text_of(err);
    return r;
}
