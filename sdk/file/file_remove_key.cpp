// Removes every line of a key from a settings file.
#include "file_key_value_internal.h"
#include "file_line_reader.h"
#include "file_safe_rewrite.h"
#include "slib/file.h"
#include "slib_module.h"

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

    slib_file::LineReader reader(rw.in());
    slib_file::Buffer copy;  // matching cuts the line; the original is what gets copied
    int removed = 0;
    while (reader.Next()) {
        int match = 0;
        char *value = nullptr;
        if (slib_file::MayHoldKey(reader.data(), szKey)) {
            if (!copy.Assign(reader.data(), reader.size())) {
                SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
                return -1;
            }
            match = slib_file::LineKeyMatchAt(copy.data(), szKey, &value);
            if (match < 0) {
                return -1;
            }
        }
        if (match == 1) {
            ++removed;
        } else if (rw.Write(reader.view()) < 0) {
            return -1;
        }
    }
    if (reader.Failed()) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    if (removed == 0) {
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return 0;  // the temporary file goes with rw
    }
    return rw.Commit() < 0 ? -1 : removed;
}
