// The section editor behind ErrSLIBFileSetSection.
#ifndef SLIB_FILE_SECTION_EDITOR_H
#define SLIB_FILE_SECTION_EDITOR_H

#include "slib/szlist.h"

namespace slib_file {

// Rewrites szFile (safe rewrite) with every section headed "[szName]"
// replaced by the header of szNewName (of szName when null) and the pairs of
// pHash in slot order, written with szFormat ("%s=%s\n" when null). The old
// lines of the section go, except comment lines ("#" or ";" first), which
// stay and so follow the new pairs. A section ends at the next line that
// begins with "[", header or not, as SLIBFileGetSection reads it.
//
// 1 when the section was there; 0 with 0x2000 when not (the file is
// rewritten all the same, with its content unchanged); -1 on failure, the
// file left as it was: 0x0D00 (null file or name, a format the hash writer
// refuses), 0x0900, 0x2700, 0x0A00, 0x0B00, 0x2800.
int EditSection(const char *szFile, const char *szName, const char *szNewName, const SLIBSZHASH *pHash,
                const char *szFormat);

}  // namespace slib_file

#endif
