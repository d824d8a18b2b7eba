// Counts the section headers of a sectioned file (the sets of a set file).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../file/file_line_reader.h"
#include "owner/owner.h"
#include "slib/backup.h"
#include "slib/file.h"
#include "slib_module.h"

extern "C" int VEMOBackupConfSectionCount(const char *szFile)
{
    if (szFile == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    owner::UniqueFile fp(std::fopen(szFile, "re"));
    if (!fp) {
        if (errno == ENOENT) return 0;
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    slib_file::LineReader reader(fp.get());
    int count = 0;
    while (reader.Next()) {
        if (SLIBFileIsSectionLine(reader.data(), static_cast<int>(std::strlen(reader.data()))) == 1) ++count;
    }
    // A count of the lines read so far would pass for the whole file.
    if (reader.Failed()) {
        SLIB_ERR_SET(reader.Error() == ENOMEM ? SLIB_ERR_OUT_OF_MEMORY : SLIB_ERR_READ);
        return -1;
    }
    return count;
}
