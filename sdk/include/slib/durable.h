// Writes that must survive a power cut. A file's data reaches the storage
// with an fsync of the file; its name (a new file, or one renamed over
// another) only with an fsync of the directory that holds it. Everything of
// the code base that must still be there after a power cut (the settings
// files, the event logs, the updater's partition backup and its record)
// goes through these.
//
// Every operation returns true on success, or false with errno set to the
// failing step's error.
#ifndef SLIB_DURABLE_H
#define SLIB_DURABLE_H

#include <sys/types.h>

#include <cstddef>

namespace slib {

// fsync of an open descriptor (a file or a directory), repeated when a
// signal interrupts it.
bool SyncDescriptor(int fd);

// fsync of the file at path, a file written by someone else (a copy made by
// another program). A symbolic link at path is never followed (ELOOP): what
// it points to is not the file the caller named. A file the process may
// only write is opened for writing instead of reading.
bool SyncFile(const char *path);

// fsync of the directory dir, so that names created, renamed or removed in
// it last. A link to a directory is followed: the names live in its target.
bool SyncDirectory(const char *dir);

// fsync of the directory that holds path's last component ("." for a bare
// name).
bool SyncParentDirectory(const char *path);

enum class RenameOutcome {
    kDone,                 // renamed, and the directory synced
    kNotRenamed,           // rename failed (errno): nothing changed
    kDirectoryNotSynced,   // renamed, but the directory's fsync failed (errno):
                           // the new name is in place for every reader, yet
                           // a power cut may still bring the old one back
};

// The atomic replace: renames from over to (same directory as from, or at
// least the same file system), then fsyncs to's directory. from must be
// complete and synced already.
RenameOutcome RenameDurably(const char *from, const char *to);

// Replaces path with length bytes: they go to a new temporary file
// "<path>.XXXXXX" in the same directory (mkostemp), which is fsynced,
// closed (a close that fails fails the write), renamed over path, and the
// directory fsynced. A symbolic link at path is replaced, never written
// through. The new file has the given mode (set before the fsync, so that
// it reaches the storage with the bytes).
//
// false (errno set) before the rename: the temporary file is removed and
// path is as it was. false after it (only the directory's fsync failed):
// path has the new content, but a power cut may still bring the old back.
bool WriteFileDurably(const char *path, const void *bytes, size_t length, mode_t mode = 0600);

}  // namespace slib

#endif
