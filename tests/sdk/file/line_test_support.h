// Helpers of the line and section tests: the files live in a temporary
// directory of this machine (these operations use no appliance path and log
// nothing); what needs an unprivileged user or a file system of its own runs
// in a child process.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_test_support.h"
#include "slib/err.h"
#include "slib/szlist.h"
#include "temp_dir.h"

namespace linetest {

using Map = std::map<std::string, std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Error code set before a call that must leave it alone.
constexpr unsigned kUntouched = 0xFFFF;
constexpr uid_t kNobody = 65534;

struct HashFree {
    void operator()(SLIBSZHASH *p) const { SLIBSzHashFree(p); }
};
using UniqueHash = std::unique_ptr<SLIBSZHASH, HashFree>;

inline UniqueHash HashOf(const Pairs &pairs)
{
    PSLIBSZHASH hash = SLIBSzHashAlloc(0);
    for (const auto &[k, v] : pairs) SLIBSzHashSetValue(&hash, k.c_str(), v.c_str());
    return UniqueHash(hash);
}

inline Map Contents(const SLIBSZHASH *hash)
{
    Map out;
    PSLIBSZLIST keys = PslSLIBSzListAlloc(0);
    const int n = SLIBSzHashEnumKey(hash, &keys);
    for (int i = 0; i < n; ++i) {
        const char *k = SLIBSzListGet(keys, i);
        out[k] = SzSLIBSzHashGetValue(hash, k);
    }
    SLIBSzListFree(keys);
    return out;
}

inline ino_t Inode(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A temporary directory with one file in it, "f.conf".
class FileDir {
public:
    FileDir() : path_(dir_.file("f.conf")) {}
    const std::string &path() const { return path_; }
    const char *c_path() const { return path_.c_str(); }
    const std::string &dir() const { return dir_.path(); }
    std::string Content() const { return testsupport::ReadFile(path_); }
    bool Exists() const { return access(path_.c_str(), F_OK) == 0; }
    // nullopt: no file.
    void Put(const std::optional<std::string> &content) const
    {
        unlink(path_.c_str());
        if (content) testsupport::WriteFile(path_, *content);
    }
    std::vector<std::string> Leftovers() const { return filetest::TempFilesOf(dir_.path(), "f.conf"); }

private:
    testsupport::TempDir dir_;
    std::string path_;
};

// Runs call in a child process as the unprivileged user nobody; its result
// and the library error code after it.
inline filetest::CallResult AsNobody(const std::function<int()> &call)
{
    filetest::Shared<filetest::CallResult> result;
    result->rc = -12345;
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
        result->rc = call();
        result->err = SLIBErrGet();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
    return *result;
}

}  // namespace linetest
