// Whether a line matches a pattern: anywhere in it, at its start
// (OP_MATCH_PREFIX) or at the end of its text before the newline
// (OP_MATCH_SUFFIX), optionally ignoring case (OP_MATCH_NOCASE). A comment
// line ("#" or ";" first) never matches, so the line editors cannot hit a
// commented-out copy of the line they look for.
#include <climits>
#include <cstring>

#include "file_line_internal.h"
#include "file_line_reader.h"
#include "slib/file.h"
#include "slib/unicode.h"
#include "slib_module.h"

namespace slib_file {

int UpperInto(const char *szText, Buffer &out, size_t *pcch)
{
    const size_t cch = std::strlen(szText);
    // The case mapping takes an int size. Upper-casing seldom grows UTF-8
    // text, and by three times at most for a whole text of "ΐ"; a larger
    // result is measured by the first try and made by the second.
    if (cch > static_cast<size_t>(INT_MAX - 1) / 3) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    size_t cb = cch * 3 + 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!out.Reserve(cb)) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        const int n = SLIBUnicodeUTF8StrUpper(szText, out.data(), static_cast<int>(cb));
        if (n < 0) {
            return SLIBErrGet() == SLIB_ERR_OUT_OF_MEMORY ? -1 : 0;
        }
        if (static_cast<size_t>(n) < cb) {
            *pcch = static_cast<size_t>(n);
            return 1;
        }
        if (n == INT_MAX) {
            break;
        }
        cb = static_cast<size_t>(n) + 1;
    }
    SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
    return -1;
}

int LinePattern::Prepare(const char *szPattern, int flags)
{
    flags_ = flags;
    pattern_ = szPattern;
    cchPattern_ = std::strlen(szPattern);
    if ((flags & OP_MATCH_NOCASE) != 0) {
        const int rc = UpperInto(szPattern, upperPattern_, &cchPattern_);
        if (rc < 0) {
            return -1;
        }
        never_ = rc == 0;
        pattern_ = upperPattern_.data();
    }
    return 0;
}

int LinePattern::Match(const char *szLine)
{
    if (szLine[0] == '#' || szLine[0] == ';' || never_) {
        return 0;
    }
    const char *line = szLine;
    if ((flags_ & OP_MATCH_NOCASE) != 0) {
        size_t cch = 0;
        const int rc = UpperInto(szLine, upperLine_, &cch);
        if (rc <= 0) {
            return rc;
        }
        line = upperLine_.data();
    }
    if ((flags_ & OP_MATCH_PREFIX) != 0) {
        return std::strncmp(line, pattern_, cchPattern_) == 0 ? 1 : 0;
    }
    if ((flags_ & OP_MATCH_SUFFIX) != 0) {
        const char *newline = std::strchr(line, '\n');
        const size_t cchText = newline != nullptr ? static_cast<size_t>(newline - line) : std::strlen(line);
        return cchText >= cchPattern_ && std::memcmp(line + cchText - cchPattern_, pattern_, cchPattern_) == 0 ? 1
                                                                                                              : 0;
    }
    return std::strstr(line, pattern_) != nullptr ? 1 : 0;
}

long FindMatchingLine(FILE *fp, const char *szPattern, int flags)
{
    LinePattern pattern;
    if (pattern.Prepare(szPattern, flags) < 0) {
        return -1;
    }
    LineReader reader(fp);
    long found = 0;
    while (reader.Next()) {
        const int match = pattern.Match(reader.data());
        if (match < 0) {
            return -1;
        }
        if (match == 1) {
            found = reader.Lines();
            if ((flags & OP_MATCH_LAST) == 0) {
                return found;
            }
        }
    }
    // The match looked for may be on a line that was never read.
    if (reader.Failed()) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    return found;
}

}  // namespace slib_file

extern "C" int SLIBFileLineMatch(const char *szLine, const char *szPattern, int flags)
{
    if (szLine == nullptr || szPattern == nullptr || flags < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    slib_file::LinePattern pattern;
    if (pattern.Prepare(szPattern, flags) < 0) {
        return 0;
    }
    return pattern.Match(szLine) == 1 ? 1 : 0;
}
