// Pieces shared by the line operations and the sectioned-file modules.
//
// How these modules see a line: the reader hands over every byte of it
// (file_line_reader.h). Matching, section headers, pairs and the line that
// SLIBFileGetLine copies out treat the line as a C string, so a NUL byte ends
// its text there. The rewriting modules copy every line they keep byte for
// byte, NUL bytes and CR LF endings included.
#ifndef SLIB_FILE_LINE_INTERNAL_H
#define SLIB_FILE_LINE_INTERNAL_H

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "file_key_value_internal.h"
#include "owner/owner.h"

namespace slib_file {

// White space of a section line: what SLIBStrTrimSpace trims.
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A section header: first byte "[", last byte other than white space "]".
bool IsSectionLine(std::string_view line);

// The header of section szName: "[" szName "]" and then only white space.
bool IsHeaderOf(std::string_view line, const char *szName);

// The descriptors of these modules.
using owner::UniqueFd;

// szLine and a newline, after a newline of its own when newlineFirst (the
// file's last line lacks one). false when memory ran out; the caller
// records 0x0200.
inline bool LineBytes(Buffer &out, const char *szLine, bool newlineFirst, std::string_view *pBytes)
{
    const size_t cch = std::strlen(szLine);
    const size_t lead = newlineFirst ? 1 : 0;
    if (!out.Reserve(lead + cch + 1)) {
        return false;
    }
    out.data()[0] = '\n';
    std::memcpy(out.data() + lead, szLine, cch);
    out.data()[lead + cch] = '\n';
    *pBytes = std::string_view(out.data(), lead + cch + 1);
    return true;
}

// A line pattern made ready once for a whole file: with OP_MATCH_NOCASE the
// pattern is upper-cased here, not again for every line.
class LinePattern {
public:
    // 0, or -1 when memory ran out (0x0200). A pattern that cannot be
    // upper-cased (not UTF-8) is ready too: it matches no line.
    int Prepare(const char *szPattern, int flags);

    // 1 when the line matches, 0 when not, -1 when memory ran out (0x0200).
    // A line that cannot be upper-cased does not match.
    int Match(const char *szLine);

private:
    const char *pattern_ = nullptr;
    size_t cchPattern_ = 0;
    int flags_ = 0;
    bool never_ = false;
    Buffer upperPattern_;
    Buffer upperLine_;  // reused for every line
};

// Upper-cases szText into out (zero-terminated) with the library's UTF-8
// mapping. 1 on success; 0 when the text does not convert (its code is
// recorded); -1 when memory ran out (0x0200).
int UpperInto(const char *szText, Buffer &out, size_t *pcch);

// Number (from 1) of the first line of fp that matches, of the last one with
// OP_MATCH_LAST; 0 when none matches. -1 on a failure: 0x0A00 when reading
// stopped before the end, 0x0200 when memory ran out. Reads fp to the match
// (to the end with OP_MATCH_LAST); the caller rewinds it.
long FindMatchingLine(FILE *fp, const char *szPattern, int flags);

// ---- writes that do not go through the safe rewrite ----

// Creates szFile, which must not exist yet, holding bytes; flushed and
// synced. 1 when made; 0 when the file exists after all (someone else made
// it in the meantime: the caller then edits it as an existing file); -1 with
// 0x0900 when it cannot be created, 0x0B00 when it cannot be written (it is
// then removed again, so the failure leaves no half file behind).
int CreateWithBytes(const char *szFile, std::string_view bytes);

// Appends bytes at offset cbOld of the open descriptor fd (the file's
// current end), then syncs it. 0 on success; -1 with 0x0B00 when writing or
// syncing failed: the file is then cut back to cbOld bytes, so a failed
// append leaves the old content and not a part of the new lines.
int AppendInPlace(int fd, off_t cbOld, std::string_view bytes);

}  // namespace slib_file

#endif
