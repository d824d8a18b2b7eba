// Whether a settings line is the line of a key: the text before the first
// "=" (the first non-empty piece when the line starts with "="), trimmed of
// blanks and of one pair of enclosing quotes, equals the key byte for byte.
#include <cstring>

#include "file_key_value_internal.h"
#include "slib/file.h"
#include "slib/str.h"
#include "slib_module.h"

namespace slib_file {

int LineKeyMatchAt(char *szLine, const char *szKey, char **pszValue)
{
    *pszValue = nullptr;
    // Only the very first character makes a comment: "  # x=1" is the key "# x".
    if (szLine[0] == '#' || szLine[0] == ';') {
        return 0;
    }
    char *cursor = szLine;
    char *piece = SLIBStrSepNonEmpty(&cursor, "=");
    if (piece == nullptr) {
        return 0;
    }
    // The trimmed key goes to a buffer of its own: the caller's line keeps
    // its key text as written.
    const size_t cbPiece = std::strlen(piece) + 1;
    char small[256];
    Buffer large;
    char *trimmed = small;
    if (cbPiece > sizeof small) {
        if (!large.Reserve(cbPiece)) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        trimmed = large.data();
    }
    if (SLIBStrTrimSpace(piece, trimmed) < 0) {
        return -1;
    }
    if (std::strcmp(trimmed, szKey) != 0) {
        return 0;
    }
    *pszValue = cursor;
    return 1;
}

}  // namespace slib_file

extern "C" int SLIBFileLineKeyMatch(char *szLine, const char *szKey)
{
    if (szLine == nullptr || szKey == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    char *value = nullptr;
    return slib_file::LineKeyMatchAt(szLine, szKey, &value) == 1 ? 1 : 0;
}
