// What a power cut leaves of the root's files, as both sides see it: the
// preloaded library records every durability point of a run (an fsync of a
// file or a directory, a sync) into a store under the root's ".vemosim/",
// and the host side (sim/power.h) takes the state at power-on and, after a
// cut, rebuilds the files from the two. docs/appliance.md, "The power cut
// and the files", describes the model. Header-only and free of the C++
// runtime, because the preloaded library may not pull it in.
//
// The store, ".vemosim/power/":
//   lock              flock'ed by whoever changes the store; its first 8
//                     bytes count the run's durability points
//   trees             the writable trees besides "/" (folders bound into the
//                     appliance writable, such as "/usr/vemo"), one a line
//   poweron/K         an empty mark for every regular file of the trees as
//                     the run found it (no link: a second name would change
//                     what programs see of the file, its link count)
//   poweron/K.dir     every folder's entries at power-on
//   saved/K           the bytes a file had at power-on, copied when a program
//                     first opens it for writing, truncates or removes it
//   synced/K          a file's bytes at its last sync, with its mode and owner
//   synced/K.dir      a folder's entries at its last sync
//   cut               present once the power has failed
// K is "DEV-INO-BIRTH" of the file or folder (KeyAt): the birth time tells a
// file from a later one that got the inode number of a removed one.
//
// A folder's entries: one line per entry (never "." or ".."), a first line
// ". MODE UID GID" with the folder's own attributes:
//   TYPE KEY MODE UID GID NAME [TARGET]
// TYPE f (regular file), d, l (symbolic link, TARGET its text), p (fifo),
// o (anything else); MODE octal st_mode; NAME and TARGET with every byte up
// to the blank, a backslash and 0x7F written as \xHH.
//
// The journal ".vemosim/points" has a line per durability point:
// "N PROGRAM: CALL KIND PATH".
#pragma once

#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "config.h"

namespace vemosim::power {

inline constexpr char kStoreDir[] = "/.vemosim/power";
inline constexpr char kLockPath[] = "/.vemosim/power/lock";
inline constexpr char kTreesPath[] = "/.vemosim/power/trees";
inline constexpr char kPowerOnDir[] = "/.vemosim/power/poweron";
inline constexpr char kSavedDir[] = "/.vemosim/power/saved";
inline constexpr char kSyncedDir[] = "/.vemosim/power/synced";
inline constexpr char kCutPath[] = "/.vemosim/power/cut";
inline constexpr char kJournalPath[] = "/.vemosim/points";

// The runner's capture of the system log: the test's window on a run, not
// the appliance's storage, so a cut leaves it as it is.
inline constexpr char kMessagesPath[] = "/var/log/messages";

// Top-level names of the root that are no part of the appliance's writable
// storage: the simulation's own folders, the kernel's, and the fixed
// program folders (read-only inside; writable folders of "/usr" are trees of
// their own, listed in kTreesPath).
inline constexpr const char *kOutsideTop[] = {".vemosim", ".sim", "dev",   "proc",  "sys",   "bin",
                                              "sbin",     "usr",  "lib",   "lib32", "lib64", "libx32"};

// Is the top-level name (the first component of a path, without the slash,
// length n) one of the above?
inline bool OutsideTop(const char *name, size_t n)
{
    for (const char *outside : kOutsideTop) {
        if (strlen(outside) == n && memcmp(outside, name, n) == 0) return true;
    }
    return false;
}

// Is path (absolute, as the appliance sees it) within the writable trees
// rooted at "/"? The extra trees are judged by the caller.
inline bool InTopTree(const char *path)
{
    if (path[0] != '/') return false;
    const char *name = path + 1;
    if (*name == '\0') return true;
    const char *slash = strchr(name, '/');
    const size_t n = slash == nullptr ? strlen(name) : static_cast<size_t>(slash - name);
    if (OutsideTop(name, n)) return false;
    return strcmp(path, kMessagesPath) != 0;
}

// Does the run record its durability points? "power.record=yes", or a cut
// that the settings ask for (either kind: both end in the same rebuild).
inline bool RecordingAsked(const Config &settings)
{
    long long n = 0;
    const char *record = settings.Get("power.record");
    return (record != nullptr && strcmp(record, "yes") == 0) ||
           (settings.Integer("power.cut_at_point", &n) && n > 0) ||
           (settings.Integer("flash.power_cut_after", &n) && n >= 0);
}

// What the store keeps of the file at path (relative to dirfd; flags as
// for statx: AT_EMPTY_PATH, AT_SYMLINK_NOFOLLOW) in st (type and mode,
// owner, device, inode), and its key. A file system that does not tell the
// birth time gives 0 for it.
inline bool KeyAt(int dirfd, const char *path, int flags, struct stat *st, char *key, size_t size)
{
    struct statx x;
    memset(&x, 0, sizeof x);
    if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &x) != 0) return false;
    memset(st, 0, sizeof *st);
    st->st_mode = x.stx_mode;
    st->st_uid = x.stx_uid;
    st->st_gid = x.stx_gid;
    st->st_ino = x.stx_ino;
    st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    const bool born = (x.stx_mask & STATX_BTIME) != 0;
    snprintf(key, size, "%llu-%llu-%lld.%09u", static_cast<unsigned long long>(st->st_dev),
             static_cast<unsigned long long>(x.stx_ino), born ? static_cast<long long>(x.stx_btime.tv_sec) : 0LL,
             born ? x.stx_btime.tv_nsec : 0u);
    return true;
}

inline constexpr size_t kKeySize = 96;

// A byte that the listings write as \xHH.
inline bool Escaped(unsigned char c)
{
    return c <= ' ' || c == '\\' || c == 0x7F;
}

}  // namespace vemosim::power
