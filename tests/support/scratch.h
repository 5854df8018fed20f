// Scratch folders and files for the tests and benchmarks: each folder goes, with everything in
// it, when its owner does, so a run leaves nothing under the temporary directory.
#pragma once

#include <string>

// A fresh folder under the temporary directory, removed with its contents by the destructor
// (also when the test that made it fails). Write permission is given back first, so a test may
// take it away.
struct scratch_dir {
    std::string path;
    explicit scratch_dir(const char *prefix = "vistrel");
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string file(const std::string &name) const; // path + "/" + name
};

// A scratch folder made the current one for the life of the object, for code that writes
// relative to the current folder (the Print button). The old current folder comes back first.
struct scratch_cwd {
    std::string home;
    scratch_dir dir;
    std::string path; // dir.path
    scratch_cwd();
    ~scratch_cwd();
};

void write_file(const std::string &path, const std::string &text);
std::string read_file(const std::string &path); // "" when it cannot be read
