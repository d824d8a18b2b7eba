// Reads the key = value pairs of one section of a sectioned file into the
// caller's hash: the lines after the first header of the section, up to the
// next line that begins with "[" (a header or not). Every line there with a
// "=" and a key before it is a pair, comment lines included: "#a=1" gives
// the key "#a". Later lines of a key replace its value.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "file_line_internal.h"
#include "file_line_reader.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib/str.h"
#include "slib/szlist.h"
#include "slib_module.h"

namespace {

struct ListFree {
    void operator()(SLIBSZLIST *p) const noexcept { SLIBSzListFree(p); }
};
using UniqueList = std::unique_ptr<SLIBSZLIST, ListFree>;

}  // namespace

extern "C" int SLIBFileGetSection(const char *szFile, const char *szName, PSLIBSZHASH *ppHash)
{
    // The hash is the caller's: this reads into it and never allocates one.
    if (szFile == nullptr || szName == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    UniqueList pair(PslSLIBSzListAlloc(512));
    if (!pair) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    owner::UniqueFile fp(std::fopen(szFile, "re"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    struct stat st{};
    if (fstat(fileno(fp.get()), &st) != 0) {
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }

    slib_file::LineReader reader(fp.get());
    bool inside = false;
    while (reader.Next()) {
        const char *line = reader.data();
        if (!inside) {
            inside = slib_file::IsHeaderOf(line, szName);
            continue;
        }
        if (line[0] == '[') {
            break;
        }
        if (std::strchr(line, '=') == nullptr) {
            continue;  // no pair; SLIBStrSepPair would refuse it too
        }
        SLIBSzListRemoveAll(pair.get());
        PSLIBSZLIST list = pair.release();
        const int split = SLIBStrSepPair(line, &list);
        pair.reset(list);
        if (split < 0) {
            // An empty key is no pair; a pair that did not fit in memory
            // would be a silent hole in the section.
            if (SLIBErrGet() == SLIB_ERR_OUT_OF_MEMORY) {
                return -1;
            }
            continue;
        }
        if (SLIBSzHashSetValue(ppHash, SLIBSzListGet(pair.get(), 0), SLIBSzListGet(pair.get(), 1)) < 0) {
            return -1;
        }
    }
    // The pairs on lines never read would silently look absent.
    if (reader.Failed()) {
        SLIB_ERR_SET(reader.Error() == ENOMEM ? SLIB_ERR_OUT_OF_MEMORY : SLIB_ERR_READ);
        return -1;
    }
    return static_cast<int>((*ppHash)->nItem);
}
