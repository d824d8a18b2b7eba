// What the auto-block and FTP list modules share: owners of the library's
// containers, the cleared file-creation mask, the walk over an already
// locked list descriptor, and the split of a host deny line.
#ifndef SLIB_AUTOBLOCK_INTERNAL_H
#define SLIB_AUTOBLOCK_INTERNAL_H

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "slib/autoblock.h"
#include "slib/szlist.h"

namespace slib_autoblock {

struct ListFree {
    void operator()(SLIBSZLIST *p) const noexcept { SLIBSzListFree(p); }
};
using UniqueList = std::unique_ptr<SLIBSZLIST, ListFree>;

struct HashFree {
    void operator()(SLIBSZHASH *p) const noexcept { SLIBSzHashFree(p); }
};
using UniqueHash = std::unique_ptr<SLIBSZHASH, HashFree>;

// The list file and its copies are made 0666 whatever the caller's mask:
// the network services that read the list run as other users.
class MaskCleared {
public:
    MaskCleared() : saved_(::umask(0)) {}
    ~MaskCleared() { ::umask(saved_); }
    MaskCleared(const MaskCleared &) = delete;
    MaskCleared &operator=(const MaskCleared &) = delete;

private:
    mode_t saved_;
};

// Mode of the list file.
inline constexpr mode_t kListMode = 0666;

// The walk of AutoBlockIMmapProcess over fd, a descriptor of the list that
// the caller has opened and locked (the arguments' path, open flags and lock
// operation are not used). It covers the file as it is now (its size read
// from fd), so a file replaced since the caller measured it is never mapped
// past its end. 1 at a hit, 0 at the end, -1 with the error code set.
int WalkLocked(int fd, const AUTOBLOCKMMAPARG &arg, int outFd, const void *pAddr);

// A copy of list that this code may change (searches and removals), left
// unsorted so that the case-insensitive search is allowed whatever the
// caller's list was sorted by. Null with 0x0200.
UniqueList CopyUnsorted(const SLIBSZLIST *list);

// The client field of a hosts.deny line (the text between the first and the
// second ":"), trimmed as SLIBStrTrimSpace trims, or false when the line has
// no such field. Comment lines (empty, or "#" first once trimmed) have none.
bool HostsDenyClient(std::string_view line, std::string &client);

}  // namespace slib_autoblock

#endif
