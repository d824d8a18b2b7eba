// Whether a line is the header of one section: "[" name "]" and then only
// white space. Names compare byte for byte and nothing inside the brackets
// is trimmed, so "[ global]" and " [global]" are not the header of "global".
#include <cstring>

#include "file_line_internal.h"
#include "slib/file.h"
#include "slib_module.h"

namespace slib_file {

bool IsHeaderOf(std::string_view line, const char *szName)
{
    const size_t cchName = std::strlen(szName);
    if (line.size() < cchName + 2 || line[0] != '[' || line.compare(1, cchName, szName) != 0 ||
        line[cchName + 1] != ']') {
        return false;
    }
    for (const char c : line.substr(cchName + 2)) {
        if (!IsBlank(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace slib_file

extern "C" int SLIBFileMatchSection(const char *szLine, int cchLine, const char *szName)
{
    if (szLine == nullptr || szName == nullptr || cchLine < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return slib_file::IsHeaderOf(std::string_view(szLine, static_cast<size_t>(cchLine)), szName) ? 1 : 0;
}
