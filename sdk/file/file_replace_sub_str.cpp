// Replaces every occurrence of a text in every line of a file, comment
// lines included, scanning each line left to right without overlap (a
// replacement is never scanned again, so the new text may contain the old).
// The whole line is searched, past a NUL byte too, as the rewrite copies it.
#include <climits>
#include <string_view>

#include "file_line_internal.h"
#include "file_line_reader.h"
#include "file_safe_rewrite.h"
#include "slib/file.h"
#include "slib_module.h"

extern "C" int SLIBFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew)
{
    if (szFile == nullptr || szOld == nullptr || szNew == nullptr || szOld[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib_file::SafeRewrite rw;
    if (rw.OpenSource(szFile) < 0 || rw.CreateTemp() < 0) {
        return -1;
    }

    const std::string_view oldText(szOld);
    const std::string_view newText(szNew);
    slib_file::LineReader reader(rw.in());
    long long count = 0;
    while (reader.Next()) {
        const std::string_view line = reader.view();
        size_t done = 0;
        for (size_t hit = line.find(oldText); hit != std::string_view::npos; hit = line.find(oldText, done)) {
            if (rw.Write(line.substr(done, hit - done)) < 0 || rw.Write(newText) < 0) {
                return -1;
            }
            done = hit + oldText.size();
            ++count;
        }
        if (rw.Write(line.substr(done)) < 0) {
            return -1;
        }
    }
    if (reader.Failed()) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    if (count == 0) {
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return 0;  // the temporary file goes with rw
    }
    if (rw.Commit() < 0) {
        return -1;
    }
    // More replacements than an int counts (a file of gigabytes) still
    // read as "many", never as a negative failure.
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}
