// Releasing a list of VEMOLocalUserInfoEnum.
#include <cstdlib>

#include "slib_module.h"
#include "user_internal.h"

extern "C" void VEMOLocalUserInfoFree(PVEMOLOCALUSERINFO *ppHead)
{
    // A null ppHead is ignored; afterwards *ppHead is null, so a second call frees nothing.
    if (ppHead == nullptr) return;
    PVEMOLOCALUSERINFO node = *ppHead;
    while (node != nullptr) {
        // next is read first because node is freed below.
        PVEMOLOCALUSERINFO next = node->next;
        std::free(node->szName);
        std::free(node);
        node = next;
    }
    *ppHead = nullptr;
}
