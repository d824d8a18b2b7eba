// An integer key of a backup set, as the set readers take it.
#include <climits>
#include <cstdlib>

#include "backup_internal.h"

namespace slib_backup {

int IntOf(const SLIBSZHASH *pHash, const char *szKey, int fallback)
{
    const char *sz = SzSLIBSzHashGetValue(pHash, szKey);
    if (sz == nullptr) return fallback;
    const long value = std::strtol(sz, nullptr, 10);
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace slib_backup
