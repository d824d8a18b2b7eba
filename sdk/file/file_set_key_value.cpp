// Sets one key of a settings file: the key's first line gets the new value,
// later lines of the same key go, and a key not there yet is appended.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_key_value_internal.h"
#include "file_line_format.h"
#include "file_key_line_finder.h"
#include "file_safe_rewrite.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

constexpr int kMissing = 0;

// A file that does not exist yet gets the one line directly: there is no
// old content a reader could lose. Exclusive creation, so that a file made
// by someone else in the meantime is rewritten instead of truncated.
// Returns 1, -1, or kMissing when the file appeared after all.
int CreateWithLine(const char *szFile, const slib_file::LineFormat &format, const char *szKey, const char *szValue)
{
    owner::UniqueFile fp(std::fopen(szFile, "wxe"));
    if (!fp) {
        if (errno == EEXIST) {
            return kMissing;
        }
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    const bool written = format.Write(fp.get(), szKey, szValue) && std::fflush(fp.get()) == 0 &&
                         fsync(fileno(fp.get())) == 0;
    const bool closed = owner::CloseFile(fp);
    if (!written || !closed) {
        // Half a line is worse than no file: the caller sees the failure
        // and finds the file as it was, absent.
        unlink(szFile);
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    return 1;
}

int Rewrite(const char *szFile, const slib_file::LineFormat &format, const char *szKey, const char *szValue)
{
    slib_file::SafeRewrite rw;
    const int opened = rw.OpenSource(szFile, true);
    if (opened <= 0) {
        return opened < 0 ? -1 : kMissing;
    }
    if (rw.CreateTemp() < 0) {
        return -1;
    }

    slib_file::KeyLineFinder finder(rw, szKey);
    slib_file::Buffer copy;  // matching cuts the line; the original is what gets copied
    bool written = false;
    while (finder.Next()) {
        const std::string_view line = finder.line();
        if (!copy.Assign(line.data(), line.size())) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        char *value = nullptr;
        const int match = slib_file::LineKeyMatchAt(copy.data(), szKey, &value);
        if (match < 0) {
            return -1;
        }
        if (match == 0) {
            if (rw.Write(line) < 0) {
                return -1;
            }
            continue;
        }
        if (written) {
            continue;  // a later line of the key would contradict the new value
        }
        // The line's key text stays as it was written (blanks and quotes included).
        const size_t cchKeyText = value != nullptr ? static_cast<size_t>(value - copy.data() - 1)
                                                   : slib_file::LineTextLength(line);
        if (!format.Write(rw.out(), line.substr(0, cchKeyText), szValue)) {
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return -1;
        }
        written = true;
    }
    if (finder.WriteFailed()) {
        return -1;
    }
    if (finder.ReadFailed()) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    if (!written) {
        if ((finder.LastLineUnterminated() && rw.Write("\n") < 0)) {
            return -1;
        }
        if (!format.Write(rw.out(), szKey, szValue)) {
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return -1;
        }
    }
    return rw.Commit() < 0 ? -1 : 1;
}

}  // namespace

extern "C" int SLIBFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat)
{
    slib_file::LineFormat format;
    if (szFile == nullptr || szKey == nullptr || szValue == nullptr || slib_file::HasLineBreak(szKey) ||
        slib_file::HasLineBreak(szValue) || !format.Parse(szFormat)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Twice at most: a file that appears between the two looks is rewritten.
    for (int round = 0; round < 2; ++round) {
        int rc = Rewrite(szFile, format, szKey, szValue);
        if (rc == kMissing) {
            rc = CreateWithLine(szFile, format, szKey, szValue);
        }
        if (rc != kMissing) {
            return rc;
        }
    }
    SLIB_ERR_SET(SLIB_ERR_OPEN);
    return -1;
}
