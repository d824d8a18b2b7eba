// Replaces the pairs of a section of a sectioned file, optionally renaming
// it; see file_section_editor.h for what stays and what goes.
#include "file_section_editor.h"
#include "slib/file.h"
#include "slib_module.h"

extern "C" int ErrSLIBFileSetSection(const char *szFile, const char *szName, const char *szNewName,
                                     const SLIBSZHASH *pHash, const char *szFormat)
{
    if (pHash == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return slib_file::EditSection(szFile, szName, szNewName, pHash, szFormat);
}
