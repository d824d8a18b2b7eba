// A list is one block: freeing it frees every string it holds.
#include <cstdlib>

#include "slib_module.h"
#include "slib/szlist.h"

extern "C" void SLIBSzListFree(PSLIBSZLIST pList)
{
    std::free(pList);
}
