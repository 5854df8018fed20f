// libFuzzer target for the data input: each input becomes a data file that loadxyz detects,
// reads, grids and hands to the real plot_data, painting into a small image.
// Built and run by scripts/fuzz.sh.
#include "input/data_input.h"
#include "render/plot_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

static char data_path[] = "/tmp/vistrel-fuzz-XXXXXX";

static void
remove_data_file()
{
    unlink(data_path);
}

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
    int fd = mkstemp(data_path);
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    close(fd);
    std::atexit(remove_data_file);
    // The readers talk a lot on standard output; libFuzzer reports on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::exit(1);
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FILE *f = std::fopen(data_path, "wb");
    if (f == nullptr || std::fwrite(bytes, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    // One input in three also runs with a clamp range, so both paths of the rule are fuzzed.
    hard_min_z = size % 3 == 0 ? -2.0f : 1e10f;
    hard_max_z = size % 3 == 0 ? 3.0f : -1e10f;
    prepare_plot(48, 64); // small extents keep every rendering cheap
    loadxyz(data_path);
    return 0;
}
