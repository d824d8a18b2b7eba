// Storing a section's string list under its marker key.
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace {

// The C locale's upper case, whatever locale the process runs in: the key
// is part of the file format.
char UpperC(char c)
{
    // Only ASCII a to z are shifted; any other byte, including non-ASCII ones, passes unchanged.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

extern "C" int VEMOListDBSet(PVEMOBDB pBdb, const char *szSection, const SLIBSZLIST *pList)
{
    if (pBdb == nullptr || szSection == nullptr || pList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // "#" + name + NUL.
    const size_t cbName = std::strlen(szSection);
    // The key length cbName + 2 is later passed as unsigned int, so longer names are refused
    // rather than wrapped.
    if (cbName > UINT32_MAX - 2) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    owner::UniqueMalloc<char> key(static_cast<char *>(std::malloc(cbName + 2)));
    if (!key) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    key.get()[0] = '#';
    // The loop runs up to cbName so the terminating NUL is copied too, and UpperC leaves it 0:
    // section "smb" becomes the 5-byte key "#SMB\0".
    for (size_t i = 0; i <= cbName; ++i) {
        key.get()[i + 1] = UpperC(szSection[i]);
    }

    // Passing cbTotal satisfies Pack's size check, so this fails only on a zero cbTotal or an
    // allocation failure.
    const owner::UniqueMalloc<void> record(VEMOListDBPack(pList, pList->cbTotal));
    if (!record) {
        syslog(LOG_ERR, "%s (%d): errno=%d, VEMOListDBPack() failed, section[%s]\n", SLIB_MODULE, __LINE__,
               static_cast<int>(SLIBErrGet()), szSection);
        return -1;
    }
    // The key length counts the NUL, so the stored key includes its terminator.
    if (VEMOBDbSet(pBdb, key.get(), static_cast<unsigned int>(cbName + 2), record.get(), pList->cbTotal) != 0) {
        syslog(LOG_ERR, "%s (%d): errno=%d, VEMOBDbSet() failed, section[%s]\n", SLIB_MODULE, __LINE__,
               static_cast<int>(SLIBErrGet()), szSection);
        return -1;
    }
    return 0;
}
