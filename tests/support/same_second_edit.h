// Another writer's edit of a text file the account caches are built from,
// made so that the file's modification time keeps its seconds: the change
// the caches must notice by more than the seconds. Run from outside the
// appliance on the root's files; every time is set explicitly (utimensat),
// nothing waits for the clock.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "temp_dir.h"

namespace testsupport {

enum class SameSecondEdit {
    kNone,             // only the times set again to what they were
    kInPlaceOtherNs,   // same file, same size, other nanoseconds
    kRenamedSameTime,  // a new file of the same size renamed over it, same seconds and nanoseconds
    kLongerSameTime,   // same file grown, same seconds and nanoseconds
};

inline const char *Describe(SameSecondEdit edit)
{
    switch (edit) {
    case SameSecondEdit::kNone: return "untouched";
    case SameSecondEdit::kInPlaceOtherNs: return "rewritten in place, same size, other nanoseconds";
    case SameSecondEdit::kRenamedSameTime: return "replaced by rename, same size and time";
    case SameSecondEdit::kLongerSameTime: return "rewritten in place, longer, same time";
    }
    return "?";
}

// Replaces from by to in the file at path (to must be as long as from,
// unless the edit grows the file) the way edit says, then gives the file
// back the seconds of its modification time. "" when done, else what went
// wrong.
inline std::string EditKeepingSeconds(const std::string &path, const std::string &from, const std::string &to,
                                      SameSecondEdit edit)
{
    struct stat before{};
    if (::stat(path.c_str(), &before) != 0) return "cannot stat " + path;
    std::string text = ReadFile(path);
    const size_t at = text.find(from);
    if (edit != SameSecondEdit::kNone) {
        if (at == std::string::npos) return "no \"" + from + "\" in " + path;
        if ((to.size() == from.size()) == (edit == SameSecondEdit::kLongerSameTime)) return "wrong length of \"" + to + "\"";
        text.replace(at, from.size(), to);
    }
    timespec mtime = before.st_mtim;
    switch (edit) {
    case SameSecondEdit::kNone: break;
    case SameSecondEdit::kInPlaceOtherNs:
        mtime.tv_nsec = mtime.tv_nsec == 999999999 ? mtime.tv_nsec - 1 : mtime.tv_nsec + 1;
        [[fallthrough]];
    case SameSecondEdit::kLongerSameTime: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return "cannot open " + path;
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (::close(fd) != 0 || !written) return "cannot write " + path;
        break;
    }
    case SameSecondEdit::kRenamedSameTime: {
        const std::string fresh = path + ".edited";
        WriteFile(fresh, text);
        if (::chmod(fresh.c_str(), before.st_mode & 07777) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
            return "cannot replace " + path;
        }
        break;
    }
    }
    const timespec times[2] = {before.st_atim, mtime};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return "cannot date " + path;
    struct stat after{};
    if (::stat(path.c_str(), &after) != 0 || after.st_mtim.tv_sec != before.st_mtim.tv_sec) {
        return "the seconds of " + path + " moved";
    }
    // The edit must be what it claims, or the test proves nothing.
    const bool sameInode = after.st_ino == before.st_ino;
    const bool sameSize = after.st_size == before.st_size;
    const bool sameNs = after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    bool as = false;
    switch (edit) {
    case SameSecondEdit::kNone: as = sameInode && sameSize && sameNs; break;
    case SameSecondEdit::kInPlaceOtherNs: as = sameInode && sameSize && !sameNs; break;
    case SameSecondEdit::kRenamedSameTime: as = !sameInode && sameSize && sameNs; break;
    case SameSecondEdit::kLongerSameTime: as = sameInode && !sameSize && sameNs; break;
    }
    return as ? "" : std::string("the edit is not ") + Describe(edit);
}

}  // namespace testsupport
