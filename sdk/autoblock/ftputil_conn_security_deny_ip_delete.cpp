// Takes addresses off the host deny list: every line whose client is one of
// them goes; every other line stays byte for byte. A list without such a
// line is not rewritten at all.
#include <cstring>
#include <string>

#include "../file/file_line_reader.h"
#include "../file/file_safe_rewrite.h"
#include "autoblock_internal.h"
#include "slib_module.h"

extern "C" int ConnSecurityDenyIPDelete(const SLIBSZLIST *pList)
{
    if (pList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib_autoblock::UniqueHash addrs(SLIBSzHashAlloc(512));
    if (!addrs) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (uint32_t i = 0; i < pList->nItem; ++i) {
        const char *addr = SLIBSzListGet(pList, static_cast<int>(i));
        if (addr == nullptr || *addr == '\0') continue;
        PSLIBSZHASH hash = addrs.release();
        const int rc = SLIBSzHashSetValue(&hash, addr, "");
        addrs.reset(hash);
        if (rc < 0) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    slib_file::SafeRewrite rw;
    if (rw.OpenSource(SZF_HOSTS_DENY) < 0 || rw.CreateTemp() < 0) {
        SLIB_LOG("Fail to open [%s], errno=[%d/%m]", SZF_HOSTS_DENY, SLIBErrErrnoGet());
        return -1;
    }
    int removed = 0;
    slib_file::LineReader reader(rw.in());
    std::string client;
    while (reader.Next()) {
        if (slib_autoblock::HostsDenyClient(std::string_view(reader.data(), std::strlen(reader.data())), client) &&
            SzSLIBSzHashGetValue(addrs.get(), client.c_str()) != nullptr) {
            ++removed;
            continue;
        }
        if (rw.Write(reader.view()) < 0) {
            SLIB_LOG("fputs(szBuf, pfStreamOut) failed; [szBuf] == [%s]", reader.data());
            return -1;
        }
    }
    if (reader.Failed()) {
        SLIB_LOG("Fail to read [%s], errno=[%d]", SZF_HOSTS_DENY, reader.Error());
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    // Nothing matched: the temporary file goes, the list stays as it is.
    if (removed == 0) return 0;
    if (rw.Commit() < 0) {
        SLIB_LOG("Fail to replace [%s], vemoerr=[0x%04X]", SZF_HOSTS_DENY, SLIBErrGet());
        return -1;
    }
    return removed;
}
