// The caller's buffer either gets the whole result or an empty string, never
// a cut one: a cut UTF-8 name could end inside a character, or name another
// account.
#include <cstring>

#include "slib_module.h"
#include "unicode_internal.h"

namespace slib::unicode {

int StoreResult(std::string_view result, char *out, int cbOut)
{
    if (cbOut > 0) {
        if (result.size() < static_cast<size_t>(cbOut)) {
            if (!result.empty()) {  // an empty view may carry a null pointer, which memcpy must not get
                std::memcpy(out, result.data(), result.size());
            }
            out[result.size()] = '\0';
        } else {
            out[0] = '\0';
        }
    }
    return static_cast<int>(result.size());
}

}  // namespace slib::unicode
