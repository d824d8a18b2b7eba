// A string list as a record. The list's block already holds offsets from
// its own start where a pointer-based list would hold addresses, which is
// exactly the stored layout: the record is a copy of the block.
#include <cstdlib>
#include <cstring>

#include "bdb_internal.h"
#include "slib_module.h"

extern "C" void *VEMOListDBPack(const SLIBSZLIST *pList, unsigned int cbSize)
{
    // The record's length is its first word: a copy of any other size would
    // read past the block or store a record that contradicts itself.
    if (pList == nullptr || cbSize == 0 || cbSize != pList->cbTotal) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    void *record = std::malloc(cbSize);
    if (record == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(record, pList, cbSize);
    return record;
}
