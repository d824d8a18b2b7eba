// Writes that must survive a power cut: the backup of the partitions and the
// record of the run that proves it. A file reaches the storage with its data
// and its name only after an fsync of the file and of its directory.
#pragma once

#include <cstddef>
#include <string>

// Replaces path with bytes: a temporary file in the same directory, fsync,
// rename, fsync of the directory. Never follows a symlink at path. Returns
// false (errno set) when any step failed; the old file is then untouched.
bool UPDTWriteFileDurably(const std::string &path, const void *bytes, size_t length);

// Makes a file written by someone else (a copy made by dd) durable: fsync of
// the file, opened without following a link. Returns false on failure.
bool UPDTSyncFile(const std::string &path);

// fsync of a directory, so that the names created or renamed in it last.
bool UPDTSyncDirectory(const std::string &dir);
