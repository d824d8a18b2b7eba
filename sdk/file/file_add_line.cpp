// Adds one line to a text file: before the first line that matches a
// pattern (the last one with OP_MATCH_LAST), after it with OP_INSERT_AFTER,
// at the top without a pattern, or at the end without a pattern and with
// OP_INSERT_AFTER. The end needs no rewrite: the line is appended in place.
// A file that does not exist is created with the line, pattern or not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "file_line_internal.h"
#include "file_line_reader.h"
#include "file_safe_rewrite.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

constexpr int kMissing = -2;

int Append(int fd, off_t cbOld, const char *szNewLine)
{
    char last = '\n';
    if (cbOld > 0 && pread(fd, &last, 1, cbOld - 1) != 1) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    slib_file::Buffer buf;
    std::string_view bytes;
    if (!slib_file::LineBytes(buf, szNewLine, last != '\n', &bytes)) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return slib_file::AppendInPlace(fd, cbOld, bytes) < 0 ? -1 : 1;
}

int Insert(const char *szFile, const char *szPattern, const char *szNewLine, int flags)
{
    slib_file::SafeRewrite rw;
    if (rw.OpenSource(szFile) < 0) {
        return -1;
    }
    long target = 1;
    if (szPattern != nullptr) {
        target = slib_file::FindMatchingLine(rw.in(), szPattern, flags);
        if (target < 0) {
            return -1;
        }
        if (target == 0) {
            SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
            return 0;
        }
        if ((flags & OP_INSERT_AFTER) != 0) {
            ++target;
        }
        std::rewind(rw.in());
    }
    if (rw.CreateTemp() < 0) {
        return -1;
    }

    slib_file::Buffer buf;
    std::string_view added;
    if (!slib_file::LineBytes(buf, szNewLine, false, &added)) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    slib_file::LineReader reader(rw.in());
    bool written = false;
    while (reader.Next()) {
        if (reader.Lines() == target) {
            if (rw.Write(added) < 0) {
                return -1;
            }
            written = true;
        }
        if (rw.Write(reader.view()) < 0) {
            return -1;
        }
    }
    if (reader.Failed()) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    // Fewer lines than the target (a match on the last line with
    // OP_INSERT_AFTER, or an empty file): the line goes at the end.
    if (!written && ((reader.LastLineUnterminated() && rw.Write("\n") < 0) || rw.Write(added) < 0)) {
        return -1;
    }
    return rw.Commit() < 0 ? -1 : 1;
}

// 1, 0 or -1 as SLIBFileAddLine; kMissing when the file does not exist.
int AddToExisting(const char *szFile, const char *szPattern, const char *szNewLine, int flags)
{
    // Read and write access, as the append needs; a file this process may
    // not write is refused even where a rewrite could replace it.
    owner::UniqueFd fd(open(szFile, O_RDWR | O_CLOEXEC));
    if (!fd) {
        // Only a file that is not there is made anew: one that exists but
        // cannot be opened (no permission, a directory) keeps its content.
        if (errno == ENOENT) {
            return kMissing;
        }
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    struct stat st{};
    if (fstat(fd.get(), &st) != 0) {
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    if (szPattern == nullptr && (flags & OP_INSERT_AFTER) != 0) {
        return Append(fd.get(), st.st_size, szNewLine);
    }
    fd.reset();
    return Insert(szFile, szPattern, szNewLine, flags);
}

}  // namespace

extern "C" int SLIBFileAddLine(const char *szFile, const char *szPattern, const char *szNewLine, int flags)
{
    if (szFile == nullptr || szNewLine == nullptr || flags < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Twice at most: a file that appears between the two looks is edited.
    for (int round = 0; round < 2; ++round) {
        const int rc = AddToExisting(szFile, szPattern, szNewLine, flags);
        if (rc != kMissing) {
            return rc;
        }
        slib_file::Buffer buf;
        std::string_view bytes;
        if (!slib_file::LineBytes(buf, szNewLine, false, &bytes)) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        const int created = slib_file::CreateWithBytes(szFile, bytes);
        if (created != 0) {
            return created;
        }
    }
    SLIB_ERR_SET(SLIB_ERR_OPEN);
    return -1;
}
