// Replaces the first line of a text file that matches a pattern (the last
// one with OP_MATCH_LAST) by a new line, or deletes it when there is no new
// line. Exactly one line changes. A file that does not exist is created
// holding just the new line (empty without one).
#include <cstdio>

#include "file_line_internal.h"
#include "file_line_reader.h"
#include "file_safe_rewrite.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

constexpr int kMissing = -2;

// 1, 0 or -1 as SLIBFileSetLine; kMissing when the file does not exist.
int SetInExisting(const char *szFile, const char *szPattern, const char *szNewLine, int flags)
{
    slib_file::SafeRewrite rw;
    const int opened = rw.OpenSource(szFile, true);
    if (opened <= 0) {
        return opened < 0 ? -1 : kMissing;
    }
    const long target = slib_file::FindMatchingLine(rw.in(), szPattern, flags);
    if (target < 0) {
        return -1;
    }
    if (target == 0) {
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return 0;
    }
    std::rewind(rw.in());
    if (rw.CreateTemp() < 0) {
        return -1;
    }

    slib_file::Buffer buf;
    std::string_view replacement;
    if (szNewLine != nullptr && !slib_file::LineBytes(buf, szNewLine, false, &replacement)) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    slib_file::LineReader reader(rw.in());
    while (reader.Next()) {
        if (rw.Write(reader.Lines() == target ? replacement : reader.view()) < 0) {
            return -1;
        }
    }
    if (reader.Failed()) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    return rw.Commit() < 0 ? -1 : 1;
}

}  // namespace

extern "C" int SLIBFileSetLine(const char *szFile, const char *szPattern, const char *szNewLine, int flags)
{
    if (szFile == nullptr || szPattern == nullptr || flags < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Twice at most: a file that appears between the two looks is edited.
    for (int round = 0; round < 2; ++round) {
        const int rc = SetInExisting(szFile, szPattern, szNewLine, flags);
        if (rc != kMissing) {
            return rc;
        }
        slib_file::Buffer buf;
        std::string_view bytes;
        if (szNewLine != nullptr && !slib_file::LineBytes(buf, szNewLine, false, &bytes)) {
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
