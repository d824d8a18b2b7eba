// Reads many keys of a settings file into a hash in one pass: all of them, or
// only those of a filter list (then the first line of each counts and the
// reading stops once every filtered key has been seen).
#include <cerrno>
#include <memory>

#include "file_key_value_internal.h"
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

extern "C" int SLIBFileGetKeys(const char *szFile, const SLIBSZLIST *pFilter, PSLIBSZHASH *ppHash, const char *szSep)
{
    // The hash is the caller's: this reads into it and never allocates one.
    if (szFile == nullptr || ppHash == nullptr || *ppHash == nullptr || szSep == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    UniqueList wanted(PslSLIBSzListAlloc(512));
    if (!wanted) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    owner::UniqueFile fp(std::fopen(szFile, "re"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    // An empty filter is no filter: nothing to copy.
    if (pFilter != nullptr && pFilter->nItem > 0) {
        PSLIBSZLIST list = wanted.release();
        PSLIBSZLIST merged = PslSLIBSzListOr(&list, pFilter, 0);
        wanted.reset(list);
        if (merged == nullptr) {
            SLIB_LOG("PslSLIBSzListOr() failed!! vemoerr=[0x%04X]", SLIBErrGet());
            return -1;
        }
    }
    const bool filtered = wanted->nItem > 0;

    slib_file::LineReader reader(fp.get());
    while (reader.Next()) {
        char *line = reader.data();
        if (line[0] == '#' || line[0] == ';') {
            continue;
        }
        char *cursor = line;
        char *name = SLIBStrSepNonEmpty(&cursor, szSep);
        // The rest of the line after the separator, newline included, is the value.
        if (name == nullptr || cursor == nullptr) {
            continue;
        }
        if (SLIBStrTrimSpace(name, nullptr) <= 0) {
            continue;  // a name of blanks only is no name
        }
        if (SLIBStrTrimSpace(cursor, nullptr) < 0) {
            return -1;
        }
        if (filtered) {
            const int idx = SLIBSzListFind(wanted.get(), name);
            if (idx < 0) {
                continue;
            }
            SzSLIBSzListRemove(wanted.get(), idx);
        }
        if (SLIBSzHashSetValue(ppHash, name, cursor) < 0) {
            return -1;
        }
        if (filtered && wanted->nItem == 0) {
            break;
        }
    }
    // Keys on lines that were never read would silently look absent.
    if (reader.Failed()) {
        SLIB_ERR_SET(reader.Error() == ENOMEM ? SLIB_ERR_OUT_OF_MEMORY : SLIB_ERR_READ);
        return -1;
    }
    return static_cast<int>((*ppHash)->nItem);
}
