// The names of a user list that stand for accounts, in their stored
// spelling, and group entries ("@name") as the group database stores them:
// what the group and share files may name.
#include <strings.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "slib/group.h"
#include "slib/share.h"
#include "slib/str.h"
#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

namespace {

constexpr int kDomainNameBuf = 256;
// Group names are looked up as the group database's own lookups do.
constexpr int kGroupKeyBuf = 128;

bool IsDomainName(const std::string &name)
{
    return name.find('\\') != std::string::npos;
}

bool StoreResult(const std::string &joined, char **pszBuf, unsigned int *pcbBuf)
{
    void *buf = *pszBuf;
    const int grown = VEMOCheckAndRealloc(&buf, pcbBuf, static_cast<unsigned int>(joined.size() + 1));
    *pszBuf = static_cast<char *>(buf);
    if (grown != 0) {
        return false;
    }
    std::memcpy(*pszBuf, joined.c_str(), joined.size() + 1);
    return true;
}

}  // namespace

int ValidUserList(const std::vector<std::string> &names, char **pszBuf, unsigned int *pcbBuf,
                  struct _tag_VEMOGROUPDB_ *pGroupDb, PVEMOUSERDB pUserDb)
{
    // The domain state matters only to domain names, and reading it parses
    // the file-sharing configuration and takes a settings lock: a list
    // without domain names (most lists, and every line of a group build)
    // never asks.
    bool domainKnown = false;
    bool usersStale = false;
    bool groupsStale = false;
    bool domainOn = false;
    auto learnDomain = [&] {
        if (domainKnown) return;
        domainKnown = true;
        usersStale = VEMOBDbDomainIsNeedToRebuild(pUserDb->pPWDName) == 1;
        groupsStale = pGroupDb != nullptr && pGroupDb->pGRPName != nullptr &&
                      VEMOBDbDomainIsNeedToRebuild(pGroupDb->pGRPName) == 1;
        char domain[kDomainNameBuf];
        int member = 0;
        int running = 0;
        domainOn = VEMOWinsQuery1(domain, sizeof domain, &member, &running) == 0 && member == 1 && running == 1;
    };
    std::set<std::string> seen;
    std::string joined;
    for (const std::string &name : names) {
        if (strcasecmp(name.c_str(), "nobody") == 0) continue;
        if (IsDomainName(name)) learnDomain();
        if (IsDomainName(name) && !domainOn) continue;
        std::string key;
        if (!UpperKey(name.c_str(), VEMO_USER_KEY_BUF, &key)) {
            // A name that cannot be upper-cased is no account.
            continue;
        }
        if (!seen.insert(key).second) continue;
        std::string taken;
        if (!name.empty() && name[0] == '@') {
            if (pGroupDb == nullptr) {
                SLIB_ERR_SET(SLIB_ERR_FORMAT);
                return -1;
            }
            const std::string group = name.substr(1);
            if (IsDomainName(group) && groupsStale) {
                taken = name;
            } else {
                std::string groupKey;
                std::vector<char> stored(group.size() * 4 + kGroupKeyBuf);
                if (group.empty() || !UpperKey(group.c_str(), kGroupKeyBuf, &groupKey) ||
                    VEMOGroupDBCheckExists(pGroupDb, groupKey.c_str(), static_cast<int>(groupKey.size()),
                                           stored.data(), static_cast<int>(stored.size())) != 1) {
                    continue;
                }
                taken = "@" + std::string(stored.data());
            }
        } else if (IsDomainName(name) && usersStale) {
            taken = name;
        } else {
            std::vector<char> stored(key.size() * 4 + VEMO_USER_KEY_BUF);
            if (key.empty() || VEMOUserDBCheckExists(pUserDb, key.c_str(), static_cast<int>(key.size()),
                                                     stored.data(), static_cast<int>(stored.size())) != 1) {
                continue;
            }
            taken = stored.data();
        }
        if (!joined.empty()) joined += ',';
        joined += taken;
    }
    return StoreResult(joined, pszBuf, pcbBuf) ? 0 : -1;
}

}  // namespace slib::user

extern "C" int VEMOUserGetValidUserList2(const char *szNames, char **pszBuf, unsigned int *pcbBuf,
                                         struct _tag_VEMOGROUPDB_ *pGroupDb, PVEMOUSERDB pUserDb)
{
    if (szNames == nullptr || pszBuf == nullptr || pcbBuf == nullptr || pUserDb == nullptr ||
        pUserDb->pPWDName == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    PSLIBSZLIST raw = nullptr;
    if (SLIBStrSep(szNames, ",", &raw) < 0) {
        return -1;
    }
    const slib::user::UniqueList list(raw);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list->nItem; ++i) {
        names.emplace_back(SLIBSzListGet(list.get(), static_cast<int>(i)));
    }
    return slib::user::ValidUserList(names, pszBuf, pcbBuf, pGroupDb, pUserDb);
}
