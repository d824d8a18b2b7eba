// A hash is one block: freeing it frees every key and value.
#include <cstdlib>

#include "slib_module.h"
#include "slib/szlist.h"

extern "C" void SLIBSzHashFree(PSLIBSZHASH pHash)
{
    std::free(pHash);
}
