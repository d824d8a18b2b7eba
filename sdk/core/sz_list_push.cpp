// Appending: an insertion at the end, which a sorted list turns into an
// insertion at the string's sorted place.
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

extern "C" int SLIBSzListPush(PSLIBSZLIST *ppList, const char *sz)
{
    if (ppList == nullptr || *ppList == nullptr || sz == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return slib::sz::InsertString(ppList, static_cast<int>((*ppList)->nItem), sz, std::strlen(sz));
}
