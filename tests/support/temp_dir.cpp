/*
 * Gives tests a temporary directory removed with everything in it on destruction, whole-file
 * reading and writing, line splitting, and a cap on the process's address space.
 */
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "brimbox-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the directory with mode 0700.
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line; a last line without one is still kept.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void LimitAddressSpace(unsigned long extra)
{
    unsigned long pages = 0;
    // The first field of /proc/self/statm is the process's total virtual size in pages; if it
    // cannot be read, the limit is extra alone.
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t limit = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + extra;
    const rlimit rl{limit, limit};
    // Soft and hard limits are both set, so the process cannot raise them again without privilege.
    setrlimit(RLIMIT_AS, &rl);
}

}  // namespace testsupport
