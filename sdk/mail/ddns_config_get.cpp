// One entry of /etc/ddns.conf: its name, host name, user name and password,
// each cut to its field of the record.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mail_internal.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

constexpr int kSectionHashSize = 1024;

// Copies text into a fixed array, cut to N-1 bytes plus the terminator; a 40-byte value copied
// into char[32] keeps 31 bytes.
template <size_t N>
void CopyCut(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

}  // namespace

// Returns 1 when the section exists and all three keys were read, and 0 when the section has no
// items, leaving pConf untouched. It returns -1 on a null argument, a failed allocation, a failed
// read or any missing key.
extern "C" int VEMODDNSConfigGet(const char *szName, VEMODDNSCONF *pConf)
{
    using slib::mail::kDdnsConf;
    if (szName == nullptr || pConf == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib::mail::UniqueHash section(SLIBSzHashAlloc(kSectionHashSize));
    if (!section) {
        const int err = errno;
        syslog(LOG_ERR, "%s(%s:%d): Failed to allocate hash for name %s in file %s, errno=%s/%d, vemo_error=[%X]\n",
               "VEMODDNSConfigGet", SLIB_MODULE, __LINE__, szName, kDdnsConf, std::strerror(err), err, SLIBErrGet());
        return -1;
    }
    // SLIBFileGetSection takes the hash by address, so ownership leaves the unique_ptr for the
    // call and is taken back from whatever pointer comes back, keeping one owner.
    PSLIBSZHASH hash = section.release();
    const int rc = SLIBFileGetSection(kDdnsConf, szName, &hash);
    section.reset(hash);
    if (rc < 0) {
        const int err = errno;
        syslog(LOG_ERR, "%s(%s:%d): Failed to get section from %s by name %s , ret=%d, errno=%s/%d\n", "VEMODDNSConfigGet",
               SLIB_MODULE, __LINE__, kDdnsConf, szName, rc, std::strerror(err), err);
        return -1;
    }
    if (section->nItem == 0) return 0;

    std::memset(pConf, 0, sizeof *pConf);
    CopyCut(pConf->szName, szName);
    int result = 1;
    // A missing key logs, sets the result to -1 and leaves that field zeroed, but the remaining
    // keys are still read.
    auto take = [&](const char *key, auto &field) {
        const char *value = SzSLIBSzHashGetValue(section.get(), key);
        if (value == nullptr) {
            const int err = errno;
            syslog(LOG_ERR, "%s(%s:%d): Failed to get by key %s by name %s at %s, errno=%s/%d\n", "VEMODDNSConfigGet",
                   SLIB_MODULE, __LINE__, key, szName, kDdnsConf, std::strerror(err), err);
            result = -1;
            return;
        }
        CopyCut(field, value);
    };
    take("hostname", pConf->szHostname);
    take("username", pConf->szUsername);
    take("passwd", pConf->szPasswd);
    return result;
}
