// A hash as lines of a settings file, keys in slot order.
//
// The line format comes from the caller but is applied here, not handed to
// printf: only "%s" (twice, key then value) and "%%" are accepted, so a
// format with another conversion cannot read arguments that were never
// passed.
#include <cstring>
#include <new>
#include <string>

#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

namespace {

// The format split around its two "%s": text before the key, between key and
// value, after the value, with "%%" already turned into "%".
struct LineFormat {
    std::string text[3];
};

// The described shape: "%s", later "=", later "%s", later a newline.
bool HasKeyValueShape(const char *fmt)
{
    const char *key = std::strstr(fmt, "%s");
    const char *eq = key ? std::strchr(key + 2, '=') : nullptr;
    const char *value = eq ? std::strstr(eq + 1, "%s") : nullptr;
    return value != nullptr && std::strchr(value + 2, '\n') != nullptr;
}

bool Parse(const char *fmt, LineFormat *out)
{
    if (!HasKeyValueShape(fmt)) {
        return false;
    }
    int part = 0;
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') {
            out->text[part] += *p;
        } else if (p[1] == '%') {
            out->text[part] += '%';
            ++p;
        } else if (p[1] == 's' && part < 2) {
            ++part;
            ++p;
        } else {
            return false;
        }
    }
    return part == 2;
}

bool Put(FILE *fp, const std::string &s)
{
    return std::fwrite(s.data(), 1, s.size(), fp) == s.size();
}

bool Put(FILE *fp, const char *s)
{
    return std::fputs(s, fp) >= 0;
}

}  // namespace

extern "C" int SLIBSzHashToFile(FILE *fp, const char *szSection, const SLIBSZHASH *pHash, const char *szFormat)
{
    LineFormat line;
    bool valid = false;
    if (fp != nullptr && pHash != nullptr) {
        try {
            valid = Parse(szFormat ? szFormat : "%s=%s\n", &line);
        } catch (const std::bad_alloc &) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    if (!valid) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (szSection != nullptr && std::fprintf(fp, "[%s]\n", szSection) < 0) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    const SLIBSZHASH_SLOT *slots = Slots(pHash);
    for (uint32_t i = 0; i < pHash->nSlot; ++i) {
        if (slots[i].offKey == 0) {
            continue;
        }
        if (!Put(fp, line.text[0]) || !Put(fp, Base(pHash) + slots[i].offKey) || !Put(fp, line.text[1]) ||
            !Put(fp, Base(pHash) + slots[i].offValue) || !Put(fp, line.text[2])) {
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return -1;
        }
    }
    return 0;
}
