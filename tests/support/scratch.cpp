// Scratch folders and whole-file reads and writes for the tests and benchmarks.
#include "tests/support/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

scratch_dir::scratch_dir(const char *prefix)
{
    std::string name = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp writes the generated name over XXXXXX in place, so name then holds the folder it
    // created.
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder " + name);
    path = name;
}

scratch_dir::~scratch_dir()
{
    std::error_code ignored;
    // Errors are ignored so the destructor cannot throw. Folders get write permission back so
    // remove_all can delete their entries, and symlinks are skipped so chmod never follows one out
    // of the tree.
    for (fs::recursive_directory_iterator it(path, ignored), end; it != end; it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            chmod(it->path().c_str(), 0755);
    chmod(path.c_str(), 0755);
    fs::remove_all(path, ignored);
}

std::string
scratch_dir::file(const std::string &name) const
{
    return path + "/" + name;
}

// Members initialise in the order they are declared: home is read before dir creates the folder,
// and path copies dir.path once it exists.
scratch_cwd::scratch_cwd() : home(fs::current_path().string()), dir("vistrel-cwd"), path(dir.path)
{
    fs::current_path(path);
}

scratch_cwd::~scratch_cwd()
{
    std::error_code ignored;
    // This body runs before dir's destructor, so the process leaves the folder before it is
    // removed.
    fs::current_path(home, ignored);
}

void
write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string
read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
