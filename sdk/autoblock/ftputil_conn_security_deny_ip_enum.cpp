// Lists the IPv4 host addresses that the host deny list blocks.
#include <cerrno>
#include <cstring>
#include <string>

#include "../file/file_line_reader.h"
#include "autoblock_internal.h"
#include "owner/owner.h"
#include "slib/net.h"
#include "slib_module.h"

// Appends the client field of each deny line whose client VEMONetIsIPAddr accepts to the caller's
// list, and returns the list's item count or -1.
extern "C" int ConnSecurityDenyIPEnum(PSLIBSZLIST *ppList)
{
    // The list must already be allocated: pushes go through ppList, and the count returned is read
    // from *ppList.
    if (ppList == nullptr || *ppList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    owner::UniqueFile fp(std::fopen(SZF_HOSTS_DENY, "re"));
    if (!fp) {
        syslog(LOG_ERR, "%s: %s(%d) - fopen(%s) failed!! err=[%s]\n", SLIB_MODULE, __func__, __LINE__,
               SZF_HOSTS_DENY, std::strerror(errno));
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    slib_file::LineReader reader(fp.get());
    std::string client;
    while (reader.Next()) {
        // Comments, blank lines, lines without a colon and clients that are not an address are
        // skipped, not treated as errors.
        if (!slib_autoblock::HostsDenyClient(std::string_view(reader.data(), std::strlen(reader.data())), client) ||
            VEMONetIsIPAddr(client.c_str()) != 1) {
            continue;
        }
        if (SLIBSzListPush(ppList, client.c_str()) < 0) {
            syslog(LOG_ERR, "%s: %s(%d) - SLIBSzListPush(%s) failed!! err=[%d]\n", SLIB_MODULE, __func__, __LINE__,
                   client.c_str(), SLIBErrGet());
            // Items pushed before the failure stay in the caller's list.
            return -1;
        }
    }
    // A read error returns -1 rather than a count of only the lines read so far.
    if (reader.Failed()) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    // The count includes any items the list held before the call.
    return static_cast<int>((*ppList)->nItem);
}
