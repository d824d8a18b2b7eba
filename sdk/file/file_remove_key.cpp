// Removes every line of a key from a settings file.
#include "file_key_value_internal.h"
#include "file_key_line_finder.h"
#include "file_safe_rewrite.h"
#include "slib/file.h"
#include "slib_module.h"

// Copies every line that is not a line of szKey to a temporary file, and renames it over szFile
// only when at least one line was dropped; returns that count.
extern "C" int SLIBFileRemoveKey(const char *szFile, const char *szKey)
{
    if (szFile == nullptr || szKey == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib_file::SafeRewrite rw;
    if (rw.OpenSource(szFile) < 0 || rw.CreateTemp() < 0) {
        return -1;
    }

    slib_file::KeyLineFinder finder(rw, szKey);
    slib_file::Buffer copy;  // matching cuts the line; the original is what gets copied
    int removed = 0;
    while (finder.Next()) {
        const std::string_view line = finder.line();
        // LineKeyMatchAt cuts its line at the "=", so it works on a copy and the untouched line is
        // what gets written.
        if (!copy.Assign(line.data(), line.size())) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        char *value = nullptr;
        // Comment lines and lines without key text give 0, so they are kept.
        const int match = slib_file::LineKeyMatchAt(copy.data(), szKey, &value);
        if (match < 0) {
            return -1;
        }
        if (match == 1) {
            ++removed;
        } else if (rw.Write(line) < 0) {
            return -1;
        }
    }
    if (finder.WriteFailed()) {
        return -1;
    }
    if (finder.ReadFailed()) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    // With no commit, szFile is never replaced.
    if (removed == 0) {
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return 0;  // the temporary file goes with rw
    }
    // A failed commit leaves szFile untouched.
    return rw.Commit() < 0 ? -1 : removed;
}
