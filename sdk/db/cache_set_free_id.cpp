// A free id for a new user or group: the first one after the id handed out
// last, within the range of the entries users create, wrapping round once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cache_set.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace slib::cache {
namespace {

// The id after the one handed out last, or after the highest indexed id
// when none was handed out yet (first when the index is empty); -1 with
// the code.
long StartId(PVEMOBDB index, const char *currentKey, unsigned int cbCurrentKey, long first)
{
    void *value = nullptr;
    unsigned int cbValue = 0;
    const int rc = VEMOBDbGet(index, currentKey, cbCurrentKey, &value, &cbValue);
    const owner::UniqueMalloc<void> ownValue(value);
    if (rc == 0 && cbValue >= sizeof(int32_t)) {
        int32_t current = 0;
        std::memcpy(&current, value, sizeof current);
        return static_cast<long>(current) + 1;
    }
    if (rc == 0 || SLIBErrGet() != SLIB_ERR_NOT_FOUND) {
        SLIB_ERR_SET(SLIB_ERR_DB_READ);
        return -1;
    }
    int32_t lastId = 0;
    bool empty = false;
    if (!LastIndexId(index, &lastId, &empty)) {
        if (empty) return first;
        SLIB_ERR_SET(SLIB_ERR_DB_READ);
        return -1;
    }
    return static_cast<long>(lastId) + 1;
}

}  // namespace

long FreeIndexId(PVEMOBDB index, const char *currentKey, unsigned int cbCurrentKey, long first, long last,
                 unsigned int noneFree)
{
    long start = StartId(index, currentKey, cbCurrentKey, first);
    if (start < 0) return -1;
    if (start <= first || start > last) start = first;
    long id = start;
    do {
        const std::string key = IndexIdKey(id);
        void *value = nullptr;
        unsigned int cbValue = 0;
        const int rc = VEMOBDbGet(index, key.c_str(), static_cast<unsigned>(key.size() + 1), &value, &cbValue);
        std::free(value);
        if (rc != 0) {
            if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) return id;
            return -1;
        }
        id = id == last ? first : id + 1;
    } while (id != start);
    SLIB_ERR_SET(noneFree);
    return -1;
}

}  // namespace slib::cache
