// Shared by the record-store tests: owners for handles and grow-only
// buffers, and the independent reader of the files (Berkeley DB's own
// db5.3_dump, run as a real process).
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db_dump.h"

#include "slib/bdb.h"
#include "slib/err.h"

extern char **environ;

namespace bdbtest {

// An open store, closed when the test ends unless close() was called.
class Store {
public:
    Store(const std::string &path, int flags, int allowDup) : h_(VEMOBDbOpen(path.c_str(), flags, allowDup)) {}
    ~Store()
    {
        if (h_ != nullptr) VEMOBDbClose(h_);
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    PVEMOBDB get() const { return h_; }
    PVEMOBDB operator->() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    int close() { return VEMOBDbClose(std::exchange(h_, nullptr)); }

private:
    PVEMOBDB h_;
};

// A grow-only out-buffer as the operations take it.
struct Buf {
    void *p = nullptr;
    unsigned int cb = 0;
    Buf() = default;
    explicit Buf(const std::string &initial) : p(std::malloc(initial.size())), cb(static_cast<unsigned int>(initial.size()))
    {
        std::memcpy(p, initial.data(), initial.size());
    }
    ~Buf() { std::free(p); }
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    std::string str() const { return std::string(static_cast<const char *>(p), cb); }
};

inline std::string Bytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

inline std::string Int32Bytes(int32_t v) { return Bytes(&v, sizeof v); }

inline int Set(PVEMOBDB h, const std::string &key, const std::string &value)
{
    return VEMOBDbSet(h, key.data(), static_cast<unsigned int>(key.size()), value.data(),
                      static_cast<unsigned int>(value.size()));
}

// The value under key, or "<code 0x....>" when the get fails.
inline std::string Get(PVEMOBDB h, const std::string &key)
{
    Buf b;
    if (VEMOBDbGet(h, key.data(), static_cast<unsigned int>(key.size()), &b.p, &b.cb) != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "<code 0x%04X>", SLIBErrGet());
        return text;
    }
    return b.str();
}

inline mode_t ModeOf(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

// Sets the umask for a scope.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t old_;
};

using Dump = testsupport::DbDump;
inline Dump RunDump(const std::string &path) { return testsupport::ReadDbFile(path); }

// Records under key, as the independent reader sees them.
inline std::vector<std::string> DumpValues(const Dump &d, const std::string &key) { return d.values(key); }

}  // namespace bdbtest
