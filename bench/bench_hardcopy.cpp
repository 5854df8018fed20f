// Benchmarks of hardcopy/: the writer on the largest rendering (1999 by 1999) against the floor,
// one fwrite of the same bytes to the same destination, each opening and closing its file; and
// the Print button's whole path, write_hardcopy_file, into a real file.
#include "hardcopy/hardcopy.h"
#include "render/plot_state.h"
#include "tests/support/hardcopy_fixtures.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The largest rendering, every element's level differing from its neighbours'.
static void
paint_largest()
{
    fill_image(max_extent, max_extent, pattern_level);
}

static std::string
destination(int which)
{
    if (which == 0)
        return "/dev/null";
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/vistrel-bench-ljet.ps";
}

// Argument: 0 writes to /dev/null, 1 to a real file in the temporary directory.
static void
BM_write_hardcopy(benchmark::State &state)
{
    paint_largest();
    const std::string path = destination(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::FILE *out = std::fopen(path.c_str(), "w");
        if (out == nullptr || !write_hardcopy(out))
            state.SkipWithError("write failed");
        if (out != nullptr)
            std::fclose(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(written_text().size()));
}
BENCHMARK(BM_write_hardcopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void
BM_write_same_bytes(benchmark::State &state)
{
    paint_largest();
    const std::string text = written_text();
    const std::string path = destination(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::FILE *out = std::fopen(path.c_str(), "w");
        if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size())
            state.SkipWithError("write failed");
        if (out != nullptr)
            std::fclose(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_write_same_bytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every press after the first replaces the last one's file, as pressing Print again does. The
// reports go to /dev/null, and the file's size at the end tells whether the presses wrote.
static void
BM_write_hardcopy_file(benchmark::State &state)
{
    paint_largest();
    const std::string path = destination(1);
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (auto _ : state)
        write_hardcopy_file(path.c_str());
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    const std::size_t size = written_text().size();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != size)
        state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_write_hardcopy_file)->Unit(benchmark::kMillisecond);
