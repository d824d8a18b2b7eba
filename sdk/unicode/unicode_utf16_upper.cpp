// The upper-casing step of the UTF-8 operations, in RAII form over the
// malloc'd buffer that SLIBUnicodeUTF16StrUpper grows.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "owner/owner.h"
#include "slib_module.h"
#include "unicode_internal.h"

namespace slib::unicode {

bool Utf16Upper(const std::u16string &text, std::u16string &out)
{
    // Room for every letter to double; the rare longer mapping grows the buffer.
    if (text.size() > static_cast<size_t>(INT32_MAX / 2 - 1)) {
        throw std::bad_alloc();
    }
    const int32_t cch = static_cast<int32_t>(text.size() * 2 + 1);
    UChar *raw = static_cast<UChar *>(std::malloc(sizeof(UChar) * static_cast<size_t>(cch)));
    if (raw == nullptr) {
        throw std::bad_alloc();
    }
    const int len = SLIBUnicodeUTF16StrUpper(text.c_str(), &raw, cch);
    const owner::UniqueMalloc<UChar> owned(raw);  // grown or not, it is ours to free
    if (len < 0) {
        return false;
    }
    out.assign(owned.get(), static_cast<size_t>(len));
    return true;
}

}  // namespace slib::unicode
