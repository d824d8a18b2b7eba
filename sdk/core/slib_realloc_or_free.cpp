// A resize after which the caller never holds a stale pointer: on failure the
// old block is gone too.
#include <cstdlib>

#include "slib_module.h"

extern "C" void *SLIBReallocOrFree(void *block, size_t size)
{
    if (size == 0) {
        // A zero-size request returns null; free the block so the "null
        // result means the block is gone" rule holds here too.
        std::free(block);
        return nullptr;
    }
    void *grown = block ? std::realloc(block, size) : std::malloc(size);
    if (grown == nullptr) {
        std::free(block);
    }
    return grown;
}
