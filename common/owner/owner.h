// The resource owners of the whole code base: a descriptor, a stdio stream,
// a directory stream, a malloc'd block and a memory mapping, each released
// on every way out of its scope. Header-only, so that every program of the
// project (the library, the updater, the virtual appliance, the CGI) uses
// the same ones without linking anything.
#ifndef BRIMBOX_OWNER_H
#define BRIMBOX_OWNER_H

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace owner {

// A file descriptor; -1 owns nothing.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the close, which can be where a write error
    // shows (errno set on false). Owns nothing afterwards either way.
    bool close()
    {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

struct FileCloser {
    void operator()(std::FILE *fp) const noexcept { std::fclose(fp); }
};
// A stdio stream. To learn whether buffered data reached the file, close it
// with CloseFile() rather than letting it go.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fclose of an owned stream, reported (errno set on false).
inline bool CloseFile(UniqueFile &fp)
{
    std::FILE *raw = fp.release();
    return raw == nullptr || std::fclose(raw) == 0;
}

struct DirCloser {
    void operator()(DIR *dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
// A block from malloc, calloc, realloc or a C library call that hands one
// over (backtrace_symbols, ICU's and libc's own allocations): T, or T[] for
// an array.
template <class T = void>
using UniqueMalloc = std::unique_ptr<T, FreeDeleter>;

// A memory mapping of length bytes; null owns nothing (MAP_FAILED is taken
// as null).
class UniqueMapping {
public:
    UniqueMapping() = default;
    UniqueMapping(void *addr, size_t length) : addr_(addr == MAP_FAILED ? nullptr : addr), length_(length) {}
    ~UniqueMapping() { reset(); }
    UniqueMapping(UniqueMapping &&other) noexcept
        : addr_(std::exchange(other.addr_, nullptr)), length_(std::exchange(other.length_, 0))
    {
    }
    UniqueMapping &operator=(UniqueMapping &&other) noexcept
    {
        if (this != &other) {
            reset();
            addr_ = std::exchange(other.addr_, nullptr);
            length_ = std::exchange(other.length_, 0);
        }
        return *this;
    }
    UniqueMapping(const UniqueMapping &) = delete;
    UniqueMapping &operator=(const UniqueMapping &) = delete;

    void *get() const { return addr_; }
    size_t size() const { return length_; }
    explicit operator bool() const { return addr_ != nullptr; }
    void reset()
    {
        if (addr_ != nullptr) ::munmap(addr_, length_);
        addr_ = nullptr;
        length_ = 0;
    }

private:
    void *addr_ = nullptr;
    size_t length_ = 0;
};

}  // namespace owner

#endif
