// Reads the first line of a file that matches a pattern (the last one with
// OP_MATCH_LAST) into the caller's buffer, without its newline.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "file_line_internal.h"
#include "file_line_reader.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib_module.h"

extern "C" int SLIBFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags)
{
    if (szFile == nullptr || szPattern == nullptr || szBuf == nullptr || cbBuf <= 0 || flags < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    owner::UniqueFile fp(std::fopen(szFile, "re"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    struct stat st{};
    if (fstat(fileno(fp.get()), &st) != 0) {
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    slib_file::LinePattern pattern;
    if (pattern.Prepare(szPattern, flags) < 0) {
        return -1;
    }

    slib_file::LineReader reader(fp.get());
    const size_t cbRoom = static_cast<size_t>(cbBuf);
    size_t result = 0;  // the line's length + 1, kept wide: a line may be longer than an int counts
    while (reader.Next()) {
        const int match = pattern.Match(reader.data());
        if (match < 0) {
            return -1;
        }
        if (match == 0) {
            continue;
        }
        std::memset(szBuf, 0, cbRoom);
        size_t cch = std::strlen(reader.data());
        if (cch > 0 && reader.data()[cch - 1] == '\n') {
            --cch;
        }
        result = cch + 1;
        if (result <= cbRoom) {
            std::memcpy(szBuf, reader.data(), cch);
        }
        if ((flags & OP_MATCH_LAST) == 0) {
            break;
        }
    }
    // Not "no such line": the line may be among those never read.
    if (reader.Failed()) {
        SLIB_ERR_SET(reader.Error() == ENOMEM ? SLIB_ERR_OUT_OF_MEMORY : SLIB_ERR_READ);
        return -1;
    }
    if (result > cbRoom) {
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    if (result == 0) {
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return 0;
    }
    return static_cast<int>(result);
}
