// The section editor; see file_section_editor.h.
#include "file_section_editor.h"

#include "file_line_internal.h"
#include "file_line_reader.h"
#include "file_safe_rewrite.h"
#include "slib/file.h"
#include "slib_module.h"

namespace slib_file {

int EditSection(const char *szFile, const char *szName, const char *szNewName, const SLIBSZHASH *pHash,
                const char *szFormat)
{
    if (szFile == nullptr || szName == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    SafeRewrite rw;
    if (rw.OpenSource(szFile) < 0 || rw.CreateTemp() < 0) {
        return -1;
    }

    LineReader reader(rw.in());
    bool found = false;
    bool inside = false;
    while (reader.Next()) {
        const char *line = reader.data();
        // A matching header is replaced by the new header and pairs, written at once in its place;
        // a second section with the same name gets them again.
        if (IsHeaderOf(line, szName)) {
            found = true;
            inside = true;
            if (SLIBSzHashToFile(rw.out(), szNewName != nullptr ? szNewName : szName, pHash, szFormat) < 0) {
                // Returning before Commit() leaves the destructor to remove the temporary file, so
                // the original stays as it was.
                return -1;
            }
            continue;
        }
        // Any line starting with "[" ends the section, so the next header is copied like any
        // outside line.
        if (line[0] == '[') {
            inside = false;
        }
        // Inside the section only comment lines survive; pairs and blank lines are dropped.
        if (inside && line[0] != '#' && line[0] != ';') {
            continue;
        }
        if (rw.Write(reader.view()) < 0) {
            return -1;
        }
    }
    if (reader.Failed()) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    if (rw.Commit() < 0) {
        return -1;
    }
    if (!found) {
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return 0;
    }
    return 1;
}

}  // namespace slib_file
