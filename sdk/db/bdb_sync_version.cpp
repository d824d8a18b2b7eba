// Which version of its text file a store answers for, beyond the seconds.
//
// The sync time holds whole seconds. Another writer that edits a text file
// within the second the cache recorded leaves those seconds as they were:
// the cache would keep answering with the old records, and the next dump
// would write them back over the edit. So the store also records, under its
// own marker, what else of the file's state changes with an edit:
//
//  - the inode: every writer of these files that replaces a file by rename
//    (the library's own dumps, editors, vipw) gives it a new one. A freed
//    inode can be handed out again at once, so this alone is not enough;
//  - the size: most edits of a line change it, also in place;
//  - the nanoseconds of the modification time: any write moves them on a
//    file system that keeps them (at the kernel's clock tick).
//
// Only an edit in place that keeps the size, made within one clock tick of
// the recorded write, slips past all three. The device number is left out
// on purpose: device numbers are handed out afresh at boot (md arrays,
// disks found in another order), and a cache that outlived a reboot would
// then be rebuilt for nothing; a text file never moves to another device
// without a new inode anyway.
//
// The value is 20 bytes, big-endian whatever the host: inode (8), size (8),
// nanoseconds (4). Its length is its format: a value of another length is
// not one this library wrote, and the store is built again.
#include <array>
#include <cstdint>
#include <cstring>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace slib::bdb {

namespace {

using Version = std::array<unsigned char, 20>;

void PutBigEndian(unsigned char *p, uint64_t value, size_t bytes)
{
    for (size_t i = bytes; i > 0; --i) {
        p[i - 1] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

Version VersionOf(const struct stat &st)
{
    Version v{};
    PutBigEndian(v.data(), static_cast<uint64_t>(st.st_ino), 8);
    PutBigEndian(v.data() + 8, static_cast<uint64_t>(st.st_size), 8);
    PutBigEndian(v.data() + 16, static_cast<uint64_t>(st.st_mtim.tv_nsec), 4);
    return v;
}

}  // namespace

int SyncVersionSet(PVEMOBDB pBdb, const struct stat &st)
{
    if (VEMOBDbConfSyncTimeSet(pBdb, st.st_mtime) != 0) {
        return -1;
    }
    const Version v = VersionOf(st);
    return VEMOBDbSet(pBdb, kSyncVersionKey, kCbSyncVersionKey, v.data(), static_cast<unsigned int>(v.size()));
}

int IsNeedToRebuildFor(PVEMOBDB pBdb, const struct stat &st)
{
    const int seconds = VEMOBDbIsNeedToRebuild(pBdb, st.st_mtime);
    if (seconds != 0) {
        return seconds;
    }
    void *buf = nullptr;
    unsigned int cb = 0;
    const int rc = VEMOBDbGet(pBdb, kSyncVersionKey, kCbSyncVersionKey, &buf, &cb);
    const owner::UniqueMalloc<void> owned(buf);
    if (rc != 0) {
        const unsigned int code = SLIBErrGet();
        // A store an older library wrote has only the seconds to go by.
        if (code == SLIB_ERR_NOT_FOUND) return 0;
        return ReadMayRecover(code) ? -1 : 1;
    }
    const Version v = VersionOf(st);
    return cb != v.size() || std::memcmp(buf, v.data(), v.size()) != 0 ? 1 : 0;
}

}  // namespace slib::bdb
