// Reads one key of a settings file: the first line of the key counts, or
// with OP_MATCH_LAST the last one that has a value.
#include <cerrno>
#include <climits>
#include <cstring>

#include "file_key_value_internal.h"
#include "file_line_reader.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib/str.h"
#include "slib_module.h"

extern "C" int SLIBFileGetKeyValue(const char *szFile, const char *szKey, char *szBuf, int cbBuf, int flags)
{
    if (szFile == nullptr || szKey == nullptr || flags < 0 || (szBuf == nullptr && cbBuf != 0)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    owner::UniqueFile fp(std::fopen(szFile, "re"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }

    slib_file::LineReader reader(fp.get());
    int result = 0;
    while (reader.Next()) {
        if (!slib_file::MayHoldKey(reader.data(), szKey)) {
            continue;
        }
        char *value = nullptr;
        const int match = slib_file::LineKeyMatchAt(reader.data(), szKey, &value);
        if (match < 0) {
            return -1;
        }
        if (match == 0) {
            continue;
        }
        if (slib_file::HasValue(value)) {
            const int cchValue = SLIBStrTrimSpace(value, nullptr);
            if (cchValue < 0) {
                return -1;
            }
            if (cchValue == INT_MAX) {
                // Its length + 1 would not fit the result.
                SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
                return -1;
            }
            result = cchValue + 1;
            if (szBuf != nullptr && result <= cbBuf) {
                std::memcpy(szBuf, value, static_cast<size_t>(result));
            }
        }
        if ((flags & OP_MATCH_LAST) == 0) {
            break;
        }
    }
    // A read error is not the end of the file: the key may be on the lines
    // that were never read.
    if (reader.Failed()) {
        SLIB_ERR_SET(reader.Error() == ENOMEM ? SLIB_ERR_OUT_OF_MEMORY : SLIB_ERR_READ);
        return -1;
    }
    if (szBuf != nullptr && result > cbBuf) {
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    if (result == 0) {
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return 0;
    }
    return result;
}
