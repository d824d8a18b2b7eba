// A group record: one block holding the header, the member array and every
// string, so that a caller keeps, reuses and frees it as one piece.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "group_internal.h"
#include "record_block.h"
#include "slib_module.h"

using slib::block::PointsInto;

extern "C" int VEMOGroupAlloc2(PVEMOGROUP *ppGroup, const char *szName, int gid, const char *const *rgszMembers)
{
    if (ppGroup == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // "nobody" stands for no one, and an empty name for nothing.
    std::vector<const char *> members;
    for (const char *const *p = rgszMembers; p != nullptr && *p != nullptr; ++p) {
        if ((*p)[0] != '\0' && strcasecmp(*p, "nobody") != 0) members.push_back(*p);
    }
    // The block is rewritten from its start: a string inside it would be
    // overwritten while it is copied.
    if (*ppGroup != nullptr) {
        const size_t cbOld = static_cast<size_t>((*ppGroup)->cbAlloc);
        bool inside = PointsInto(szName, *ppGroup, cbOld);
        for (const char *m : members) inside = inside || PointsInto(m, *ppGroup, cbOld);
        if (inside) {
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            return -1;
        }
    }
    size_t cbNeed = sizeof(VEMOGROUP) + (members.size() + 1) * sizeof(char *);
    cbNeed += slib::block::PlacedSize(szName);
    for (const char *m : members) cbNeed += slib::block::PlacedSize(m);
    if (cbNeed > INT32_MAX) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    void *block = *ppGroup;
    unsigned int cbAlloc = *ppGroup == nullptr ? 0 : static_cast<unsigned int>((*ppGroup)->cbAlloc);
    const int grown = VEMOCheckAndRealloc(&block, &cbAlloc, static_cast<unsigned int>(cbNeed));
    // A failed growth has freed the caller's block: it must not keep it.
    *ppGroup = static_cast<PVEMOGROUP>(block);
    if (grown != 0) {
        SLIB_LOG("VEMOCheckAndRealloc failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    PVEMOGROUP group = *ppGroup;
    auto **array = reinterpret_cast<char **>(group + 1);
    slib::block::StringPlacer placer(reinterpret_cast<char *>(array + members.size() + 1));
    group->szName = placer.Place(szName);
    for (size_t i = 0; i < members.size(); ++i) array[i] = placer.Place(members[i]);
    array[members.size()] = nullptr;
    group->gid = gid;
    group->ppszMember = array;
    group->type = szName == nullptr || szName[0] == '\0'   ? VEMO_GROUP_TYPE_NONE
                  : std::strchr(szName, '\\') != nullptr ? VEMO_GROUP_TYPE_DOMAIN
                                                          : VEMO_GROUP_TYPE_LOCAL;
    group->cbAlloc = static_cast<int>(cbAlloc);
    return 0;
}
