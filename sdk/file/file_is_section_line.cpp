// Whether a line opens a section: "[" first, "]" last before any trailing
// white space. What lies between is not looked at, so "[]" and "[a b]" are
// headers too; whether a header is the one of a given section is
// SLIBFileMatchSection's question.
#include "file_line_internal.h"
#include "slib/file.h"
#include "slib_module.h"

namespace slib_file {

bool IsSectionLine(std::string_view line)
{
    if (line.empty() || line[0] != '[') {
        return false;
    }
    size_t end = line.size();
    while (end > 0 && IsBlank(line[end - 1])) {
        --end;
    }
    // A lone "[" is its own last character: no header.
    return end > 1 && line[end - 1] == ']';
}

}  // namespace slib_file

extern "C" int SLIBFileIsSectionLine(const char *szLine, int cchLine)
{
    if (szLine == nullptr || cchLine < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    return slib_file::IsSectionLine(std::string_view(szLine, static_cast<size_t>(cchLine))) ? 1 : 0;
}
