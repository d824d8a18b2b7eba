// Lists the users whose FTP logins are confined to their homes. Domain
// accounts (a name with a backslash) count only while user homes are on.
#include <cerrno>
#include <cstring>
#include <string>

#include "../file/file_line_reader.h"
#include "autoblock_internal.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

// Takes the list by pointer to pointer; VEMOFTPEnumChrootUser releases and resets its owner around
// the call, so whatever pointer the push leaves behind stays owned.
int Push(PSLIBSZLIST *list, const char *name)
{
    if (SLIBSzListPush(list, name) < 0) {
        syslog(LOG_ERR, "%s(%d) SLIBSzListPush failed!! err=[%d]", __func__, __LINE__, SLIBErrGet());
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int VEMOFTPEnumChrootUser(PSLIBSZLIST *ppList)
{
    // Names are appended to the caller's list, so that list must already exist.
    if (ppList == nullptr || *ppList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Domain accounts are kept apart and join the caller's list only at the end, and only while
    // user homes are on.
    slib_autoblock::UniqueList domain(PslSLIBSzListAlloc(512));
    if (!domain) {
        syslog(LOG_ERR, "%s (%d) Failed to malloc for list.", __func__, __LINE__);
        return -1;
    }
    // From here on no path returns before both lists are set back to unsorted below.
    SLIBSzListSortItems(*ppList, SLIB_SZLIST_SORT_NOCASE);
    SLIBSzListSortItems(domain.get(), SLIB_SZLIST_SORT_NOCASE);
    // Any result other than 1, errors included, counts as homes off.
    const bool homes = SLIBFileCheckKeyValue(SZF_VEMOINFO_CONF, "enableduserhome", "yes", 0) == 1;

    int result = 0;
    owner::UniqueFile fp(std::fopen(SZF_FTP_CHROOT_CONF, "re"));
    // A missing list is no error: the caller's list comes back with nothing added.
    if (!fp && errno != ENOENT) {
        syslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", __func__, __LINE__, std::strerror(errno));
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        result = -1;
    }
    if (fp) {
        slib_file::LineReader reader(fp.get());
        while (result == 0 && reader.Next()) {
            // A line ends at its first NUL byte.
            std::string name(reader.data(), std::strlen(reader.data()));
            if (!name.empty() && name.back() == '\n') name.pop_back();
            if (name.empty() || name[0] == '#') continue;
            // "DOMAIN\alice" goes to the domain list, "alice" straight to the caller's.
            if (name.find('\\') == std::string::npos) {
                result = Push(ppList, name.c_str());
            } else if (homes) {
                PSLIBSZLIST list = domain.release();
                result = Push(&list, name.c_str());
                domain.reset(list);
            }
        }
        if (result == 0 && reader.Failed()) {
            SLIB_ERR_SET(SLIB_ERR_READ);
            result = -1;
        }
    }
    // The caller gets its list back unsorted, whatever happened.
    SLIBSzListSortItems(*ppList, SLIB_SZLIST_SORT_NONE);
    SLIBSzListSortItems(domain.get(), SLIB_SZLIST_SORT_NONE);
    if (result != 0) return -1;
    if (homes && domain->nItem > 0 && PslSLIBSzListOr(ppList, domain.get(), 0) == nullptr) return -1;
    // The count covers the caller's own items too: 2 before and 3 from the file give 5.
    return static_cast<int>((*ppList)->nItem);
}
