// A throwaway directory removed with everything in it when the test ends.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);

// The lines of a text, without their newlines (a last line without one
// counts too).
std::vector<std::string> Lines(const std::string &text);

// Caps this process's address space at what it uses now plus extra bytes, so
// that a large allocation really fails (for out-of-memory paths; call it in
// a child process).
void LimitAddressSpace(unsigned long extra);

}  // namespace testsupport
