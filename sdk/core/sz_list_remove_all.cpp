// Emptying a list keeps its block and sort mode; all string space is free.
#include "slib_module.h"
#include "szlist_internal.h"

extern "C" int SLIBSzListRemoveAll(PSLIBSZLIST pList)
{
    if (pList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    pList->nItem = 0;
    pList->offStrTop = pList->cbTotal;
    pList->cbFree = pList->cbTotal - SLIB_SZLIST_HEADER_SIZE;
    slib::sz::Base(pList)[pList->offEmpty] = '\0';
    return 0;
}
