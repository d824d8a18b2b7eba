// The one way this library changes an existing text file: write the new
// content to "<file>.XXXXXX" in the same directory, flush and fsync it, give
// it the old file's owner, group and low twelve mode bits, rename it over
// the file and fsync the directory (slib/durable.h). A reader therefore
// opens either the old file or the complete new one; a writer killed at any
// moment leaves the file as it was, and a power cut after Commit() returned
// cannot bring the old content back.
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
// leaves its temporary file behind. The name alone does not prove a leftover
// ("<file>.backup" fits the pattern too, and an administrator's copy of a
// 0600 file is 0600 as well), so a rewrite marks its temporary file and
// holds a lock on it while it may be found marked:
//   - the file is born with mode kTempMode (write-only for its owner, which
//     no one gives a copy he wants to read again): mkstemp runs under a
//     umask that leaves only that bit of its 0600;
//   - right after, the writer takes flock(LOCK_EX) on it and checks that the
//     file still has its name (a clean-up may have caught it unlocked);
//   - the lock goes with the temporary file's descriptor, after Commit() has
//     given the file its final mode (or, for a file whose own mode is
//     kTempMode, after the rename), or after the file has been removed. The
//     kernel drops it when the writer dies.
// CreateTemp() then removes, in the same directory as <file>, every entry
// that is all of:
//   - named "<file>." followed by exactly six characters of [A-Za-z0-9]
//     (mkstemp's replacement), and not this rewrite's own;
//   - a regular file (never followed through a symbolic link), with one
//     link, owned by this process's effective user;
//   - of mode kTempMode exactly;
//   - not locked: this process gets flock(LOCK_EX | LOCK_NB) on it, and it is
//     still marked, with one link and under that name once the lock is held.
// Such a file's writer is gone, whatever lock its caller held over <file>.
// Two live writers of the same file never remove each other's temporary
// file: each holds its lock whenever its file is marked, except in the
// instant between its creation and its lock, which the writer's check after
// locking covers (it then makes a new one). Nothing else is removed, and a
// failing clean-up fails no rewrite. A writer killed between its final chmod
// and the rename leaves a complete copy with <file>'s mode and owner: that
// one is not recognisable and stays.
#ifndef SLIB_FILE_SAFE_REWRITE_H
#define SLIB_FILE_SAFE_REWRITE_H

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "owner/owner.h"

namespace slib_file {

class SafeRewrite {
public:
    // Size of the buffer the temporary name is built in; a path whose
    // temporary name does not fit is refused (0x0900) rather than cut short.
    static constexpr size_t kTempNameSize = 4096;
    // Mode of a temporary file until the rewrite restores the file's own
    // (see above).
    static constexpr mode_t kTempMode = 0200;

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

    // Creates the marked temporary file next to the file and locks it, then
    // removes stale temporary files of the same file (see above). 0, or -1
    // with 0x0900.
    int CreateTemp();

    FILE *in() const { return in_; }
    // Size of the file when OpenSource() opened it (0 for a new file).
    off_t SourceSize() const { return size_; }
    FILE *out() const { return out_; }
    const char *TempPath() const { return tempPath_; }

    // Writes bytes to the temporary file; a large span goes to it directly,
    // after what stdio holds. 0, or -1 with 0x0B00.
    int Write(std::string_view bytes);
    int Write(const char *p, size_t n) { return Write(std::string_view(p, n)); }

    // Flush, fsync, owner and group, mode bits, close (0x0B00 each), rename
    // over the file (0x2800), fsync of the file's directory. 0 on success; on
    // failure the temporary file is gone and the file untouched.
    //
    // A directory fsync that fails after the rename is logged, and Commit()
    // still returns 0 with no error code: the file has been replaced, and
    // every reader sees the new content, so the change did happen; only its
    // surviving a power cut is not assured. A failure would make the caller
    // report, retry or undo a change that is in place.
    int Commit();

    // Drops the temporary file now (the destructor does the same).
    void Abandon();

private:
    void RemoveStaleTemps() const;

    const char *path_ = nullptr;
    FILE *in_ = nullptr;
    FILE *out_ = nullptr;
    bool tempExists_ = false;
    bool ownerRight_ = false;  // the temporary file has the file's owner and group already
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    mode_t mode_ = 0;
    off_t size_ = 0;
    char tempPath_[kTempNameSize] = {};
    owner::UniqueMalloc<char> outBuffer_;  // out_'s; outlives it
};

}  // namespace slib_file

#endif
