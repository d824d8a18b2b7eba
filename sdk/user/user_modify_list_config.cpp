// One user list of a group or a share with the renames of a batch carried
// into it. Entries are matched by their upper-cased text, so "Bob" and
// "bob" both follow a rename of the account; group entries ("@name") never
// match, as no account key begins with "@".
#include <cstring>
#include <string>

#include "slib/unicode.h"
#include "slib/user.h"
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserModifyListConfig(const char *szList, char *szOut, int cbOut, const SLIBSZHASH *pRename)
{
    if (szList == nullptr || szOut == nullptr || cbOut <= 0 || pRename == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string out;
    bool renamed = false;
    const char *p = szList;
    for (;;) {
        const char *comma = std::strchr(p, ',');
        const std::string entry = comma != nullptr ? std::string(p, static_cast<size_t>(comma - p)) : std::string(p);
        if (!entry.empty()) {
            // Upper-casing can lengthen a character up to three times.
            std::string key;
            if (!slib::user::UpperKey(entry.c_str(), static_cast<int>(entry.size() * 3 + 4), &key)) {
                SLIB_LOG("SLIBUnicodeUTF8StrUpper [%s] failed", entry.c_str());
                return -1;
            }
            const char *to = SzSLIBSzHashGetValue(pRename, key.c_str());
            if (!out.empty()) out += ',';
            if (to != nullptr) {
                out += to;
                renamed = true;
            } else {
                out += entry;
            }
        }
        if (comma == nullptr) break;
        p = comma + 1;
    }
    if (!renamed) return 0;
    if (out.size() >= static_cast<size_t>(cbOut)) {
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    std::memcpy(szOut, out.c_str(), out.size() + 1);
    return 1;
}
