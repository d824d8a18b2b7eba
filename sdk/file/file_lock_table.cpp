// State of the process's settings locks; see file_lock_table.h.
#include "file_lock_table.h"

#include <sys/file.h>

#include "slib/file.h"

namespace slib_file {

namespace {

// Order matters: every process takes several locks in this same order, so
// two multi-lock requests cannot each hold what the other waits for.
LockEntry g_table[kLockEntryCount] = {
    {SLIB_LOCK_VEMOINFO, SLIB_LOCK_DIR "lock_vemoinfo", {}, 0, 0},
    {SLIB_LOCK_PW, SLIB_LOCK_DIR "lock_pw", {}, 0, 0},
    {SLIB_LOCK_GR, SLIB_LOCK_DIR "lock_gr", {}, 0, 0},
    {SLIB_LOCK_RC, SLIB_LOCK_DIR "lock_rc", {}, 0, 0},
    {SLIB_LOCK_HOST, SLIB_LOCK_DIR "lock_host", {}, 0, 0},
    {SLIB_LOCK_SMB, SLIB_LOCK_DIR "lock_smb", {}, 0, 0},
    {SLIB_LOCK_EXPORTS, SLIB_LOCK_DIR "lock_exports", {}, 0, 0},
    {SLIB_LOCK_NW, SLIB_LOCK_DIR "lock_nw", {}, 0, 0},
    {SLIB_LOCK_APPLE, SLIB_LOCK_DIR "lock_apple", {}, 0, 0},
    {SLIB_LOCK_SNMP, SLIB_LOCK_DIR "lock_snmp", {}, 0, 0},
    {SLIB_LOCK_WIN, SLIB_LOCK_DIR "lock_win", {}, 0, 0},
    {SLIB_LOCK_TAPEBKP, SLIB_LOCK_DIR "lock_tapebkp", {}, 0, 0},
    {SLIB_LOCK_CONNECT, SLIB_LOCK_DIR "lock_connect", {}, 0, 0},
    {SLIB_LOCK_USBIDMAP, SLIB_LOCK_DIR "lock_usbidmap", {}, 0, 0},
    {SLIB_LOCK_DUSERUID, SLIB_LOCK_DIR "lock_duseruid", {}, 0, 0},
    {SLIB_LOCK_DUSERGID, SLIB_LOCK_DIR "lock_dusergid", {}, 0, 0},
    {SLIB_LOCK_FSTAB, SLIB_LOCK_DIR "lock_fstab", {}, 0, 0},
    {SLIB_LOCK_HOTSWAP, SLIB_LOCK_DIR "lock_hotswap", {}, 0, 0},
};

}  // namespace

LockEntry *LockTable()
{
    return g_table;
}

int CloseLockEntry(LockEntry &entry, bool unlock)
{
    int rc = 0;
    if (unlock && flock(entry.fd.get(), LOCK_UN) != 0) {
        rc = -1;
    }
    if (!entry.fd.close()) {
        rc = -1;
    }
    entry.refs = 0;
    entry.mode = 0;
    return rc;
}

}  // namespace slib_file
