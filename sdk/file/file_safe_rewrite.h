// The one way this library changes an existing text file: write the new
// content to "<file>.XXXXXX" in the same directory, flush and fsync it, give
// it the old file's owner, group and low twelve mode bits, and rename it over
// the file. A reader therefore opens either the old file or the complete new
// one; a writer killed at any moment leaves the file as it was.
//
// Use (every step returns 0, or -1 with the library error code recorded):
//
//     slib_file::SafeRewrite rw;
//     if (rw.OpenSource(szFile) < 0) return -1;         // 0x0900, 0x2700
//     if (rw.CreateTemp() < 0) return -1;               // 0x0900
//     slib_file::LineReader reader(rw.in());
//     while (reader.Next()) {
//         if (rw.Write(reader.view()) < 0) return -1;   // 0x0B00
//     }
//     if (reader.Failed()) { SLIB_ERR_SET(...); return -1; }  // the caller's code
//     return rw.Commit() < 0 ? -1 : n;                  // 0x0B00, 0x2800
//
// Any return before a successful Commit() (an error, or nothing to change)
// leaves the destructor to close both streams and remove the temporary file.
// Commit() removes it too when one of its own steps fails. The object keeps
// a pointer to the path given to OpenSource(): the path must outlive it.
//
// A caller that must look at the file before deciding to change it may read
// in() first and rewind it (std::rewind) before copying.
//
// Stale temporary files. A writer killed between CreateTemp() and the rename
// leaves its temporary file behind; nothing here removes such files, because
// the name alone does not prove one: "<file>.backup" fits the pattern too.
// A leftover of this code is recognised by all of:
//   - it is in the same directory as <file>, named "<file>." followed by
//     exactly six characters of [A-Za-z0-9] (mkstemp's replacement);
//   - it is a regular file owned by the writer's user;
//   - its mode is 0600 (mkstemp's), except when the writer died in the last
//     steps of Commit() (after the mode was restored, before the rename): the
//     file then carries <file>'s mode and owner and its content is complete;
//   - no process has it open, and the lock that guards <file> is free.
// Whoever removes one (an operator, a boot-time clean-up) should check all
// of these while holding that lock; a file that fails any check is someone
// else's.
#ifndef SLIB_FILE_SAFE_REWRITE_H
#define SLIB_FILE_SAFE_REWRITE_H

#include <sys/types.h>

#include <cstdio>
#include <string_view>

namespace slib_file {

class SafeRewrite {
public:
    // Size of the buffer the temporary name is built in; a path whose
    // temporary name does not fit is refused (0x0900) rather than cut short.
    static constexpr size_t kTempNameSize = 4096;

    SafeRewrite() = default;
    ~SafeRewrite();
    SafeRewrite(const SafeRewrite &) = delete;
    SafeRewrite &operator=(const SafeRewrite &) = delete;

    // Opens szFile for reading and reads its owner, group and mode through
    // the open stream. Returns 1 when opened; -1 with 0x0900 when it cannot
    // be opened or is a directory, 0x2700 when its status cannot be read.
    // With missingIsNew, a file that does not exist (ENOENT only: a file
    // that exists but cannot be read is never replaced) returns 0 and no
    // code: the rewrite then creates it with mode 0644 and the process's
    // real user and group ids, and in() is null.
    int OpenSource(const char *szFile, bool missingIsNew = false);

    // Creates the temporary file next to the file. 0, or -1 with 0x0900.
    int CreateTemp();

    FILE *in() const { return in_; }
    FILE *out() const { return out_; }
    const char *TempPath() const { return tempPath_; }

    // Writes bytes to the temporary file. 0, or -1 with 0x0B00.
    int Write(std::string_view bytes);
    int Write(const char *p, size_t n) { return Write(std::string_view(p, n)); }

    // Flush, fsync, owner and group, mode bits, close (0x0B00 each), rename
    // over the file (0x2800). 0 on success; on failure the temporary file is
    // gone and the file untouched.
    int Commit();

    // Drops the temporary file now (the destructor does the same).
    void Abandon();

private:
    const char *path_ = nullptr;
    FILE *in_ = nullptr;
    FILE *out_ = nullptr;
    bool tempExists_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    mode_t mode_ = 0;
    char tempPath_[kTempNameSize] = {};
};

}  // namespace slib_file

#endif
