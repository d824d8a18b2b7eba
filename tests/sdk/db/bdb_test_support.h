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

// What db5.3_dump made of a file.
struct Dump {
    int exitStatus = -1;
    std::map<std::string, std::string> header;            // "type" -> "btree", "duplicates" -> "1"
    std::vector<std::pair<std::string, std::string>> records;  // in file order
};

inline std::string Unhex(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Runs "db5.3_dump path" and parses its default (bytevalue) output: header
// lines up to HEADER=END, then one line per key and one per value, each a
// space followed by the bytes in hex, up to DATA=END.
inline Dump RunDump(const std::string &path)
{
    Dump d;
    int fds[2];
    if (pipe(fds) != 0) return d;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char arg0[] = "db5.3_dump";
    std::string p = path;
    char *argv[] = {arg0, p.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "db5.3_dump", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (spawned != 0) return d;
    int status = 0;
    waitpid(pid, &status, 0);
    d.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    bool inData = false;
    std::vector<std::string> data;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        if (!inData) {
            if (line == "HEADER=END") {
                inData = true;
            } else if (const size_t eq = line.find('='); eq != std::string::npos) {
                d.header[line.substr(0, eq)] = line.substr(eq + 1);
            }
        } else if (line == "DATA=END") {
            break;
        } else if (!line.empty() && line[0] == ' ') {
            data.push_back(Unhex(line.substr(1)));
        }
    }
    for (size_t i = 0; i + 1 < data.size(); i += 2) d.records.emplace_back(data[i], data[i + 1]);
    return d;
}

// Records under key, as the independent reader sees them.
inline std::vector<std::string> DumpValues(const Dump &d, const std::string &key)
{
    std::vector<std::string> out;
    for (const auto &r : d.records) {
        if (r.first == key) out.push_back(r.second);
    }
    return out;
}

}  // namespace bdbtest
