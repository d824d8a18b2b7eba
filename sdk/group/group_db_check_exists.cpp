// Whether an upper-cased name is a group, and its stored spelling.
#include <cstring>

#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupDBCheckExists(PVEMOGROUPDB pDb, const char *szKey, int cbKey, char *szName, int cbName)
{
    if (pDb == nullptr || pDb->pGRPName == nullptr || szKey == nullptr || cbKey <= 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    // The stored key carries its NUL.
    const std::string key(szKey, static_cast<size_t>(cbKey));
    std::string line;
    if (!slib::user::GetText(pDb->pGRPName, key, &line)) {
        return 0;
    }
    if (szName != nullptr && cbName > 0) {
        const std::string name = slib::user::NameOfLine(line.c_str());
        const size_t cch = name.size() < static_cast<size_t>(cbName) ? name.size() : static_cast<size_t>(cbName) - 1;
        std::memcpy(szName, name.data(), cch);
        szName[cch] = '\0';
    }
    return 1;
}
