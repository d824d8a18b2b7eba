// The pieces the database-level writers share (user_write_internal.h).
#include <db_185.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib_module.h"
#include "user_write_internal.h"

namespace slib::user {

// Returns true with nothing written when the marker already reads kSyncTimeInvalid; otherwise it
// stores that value and flushes the name store's tree, so the marker is on disk before true comes
// back, and returns false with the code set when either step fails.
bool InvalidateSyncTime(PVEMOUSERDB db)
{
    int32_t current = 0;
    if (slib::bdb::MarkerIntGet(db->pPWDName, SZK_VEMO_BDB_SYNC_TIME, CBK_VEMO_BDB_SYNC_TIME, &current) ==
            slib::bdb::MarkerRead::kValue &&
        current == kSyncTimeInvalid) {
        return true;  // an earlier write of this batch already did it
    }
    if (VEMOBDbConfSyncTimeSet(db->pPWDName, kSyncTimeInvalid) != 0) {
        SLIB_LOG("VEMOBDbConfSyncTimeSet() failed!! vemoerr=0x%04X", SLIBErrGet());
        return false;
    }
    DB *tree = db->pPWDName->pDb;
    if (tree->sync(tree, 0) != 0) {
        SLIB_LOG("db->sync failed. errno=%d/%m", errno);
        SLIB_ERR_SET(slib::bdb::WriteErrorCode(errno, SLIB_ERR_DB_WRITE));
        return false;
    }
    return true;
}

int SystemUidMax()
{
    // The model's defaults do not change while a process runs.
    static const bool guest = [] {
        char value[16] = "";
        const int rc = SLIBFileGetKeyValue(SZF_VEMOINFO_DEFAULTS, "guestsupport", value, sizeof value, 0);
        // Guest access counts as supported unless the key is read (rc > 0) and its value is
        // exactly "no", so a missing file or key gives VEMO_USER_GUEST_UID.
        return !(rc > 0 && std::strcmp(value, "no") == 0);
    }();
    return guest ? VEMO_USER_GUEST_UID : VEMO_USER_UID_FIRST;
}

// Removes the one uid-index record under UidKey(uid) whose value is key; it is true also when
// there is no such record, and false only on a read or delete failure.
bool DeleteUidRecord(PVEMOBDB uids, long uid, const std::string &key)
{
    const std::string idKey = UidKey(uid);
    DB *tree = uids->pDb;
    DBT k{const_cast<char *>(idKey.c_str()), idKey.size() + 1};
    DBT v{};
    // The duplicates of one id sit side by side from the cursor's position.
    int rc = tree->seq(tree, &k, &v, R_CURSOR);
    while (rc == 0) {
        // Leaving the run of this id ends the search; the sizes include the NUL, so a longer key
        // that shares this prefix fails the size check.
        if (k.size != idKey.size() + 1 || std::memcmp(k.data, idKey.c_str(), k.size) != 0) break;
        // The value must start with key and its NUL: for key "AB", the bytes "AB\0" differ from a
        // stored "ABC\0" at the third byte, so only the exact name is deleted.
        if (v.size >= key.size() + 1 && std::memcmp(v.data, key.c_str(), key.size() + 1) == 0) {
            // The compatibility layer reads the key even when the cursor names the record.
            if (tree->del(tree, &k, R_CURSOR) != 0) {
                SLIB_LOG("errno=%d/%m, db->del failed.", errno);
                SLIB_ERR_SET(slib::bdb::WriteErrorCode(errno, SLIB_ERR_DB_DELETE));
                return false;
            }
            return true;
        }
        rc = tree->seq(tree, &k, &v, R_NEXT);
    }
    // seq returns 1 past the last record, which ends the loop with rc > 0 and counts as nothing
    // found; only a negative result is an error.
    if (rc < 0) {
        SLIB_LOG("errno=%d/%m, db->seq failed.", errno);
        SLIB_ERR_SET(slib::bdb::ReadErrorCode(errno));
        return false;
    }
    return true;
}

// Collects every value stored under UidKey(uid) in cursor order; strnlen keeps each name within
// the record's size when its NUL is missing.
bool UidNames(PVEMOBDB uids, long uid, std::vector<std::string> *names)
{
    names->clear();
    const std::string idKey = UidKey(uid);
    DB *tree = uids->pDb;
    DBT k{const_cast<char *>(idKey.c_str()), idKey.size() + 1};
    DBT v{};
    int rc = tree->seq(tree, &k, &v, R_CURSOR);
    while (rc == 0) {
        if (k.size != idKey.size() + 1 || std::memcmp(k.data, idKey.c_str(), k.size) != 0) return true;
        names->emplace_back(static_cast<const char *>(v.data), strnlen(static_cast<const char *>(v.data), v.size));
        rc = tree->seq(tree, &k, &v, R_NEXT);
    }
    if (rc < 0) {
        SLIB_LOG("errno=%d/%m, db->seq failed.", errno);
        SLIB_ERR_SET(slib::bdb::ReadErrorCode(errno));
        return false;
    }
    return true;
}

}  // namespace slib::user

namespace slib::user {

bool AccountUndo::Keep(const std::string &key)
{
    // A key kept once keeps its first snapshot, so later calls cannot overwrite the state from
    // before the first change.
    for (const Named &n : named_) {
        if (n.key == key) return true;
    }
    // Each store's record is noted even when absent (present false), so Restore deletes what a
    // later write adds; a read error other than not-found aborts.
    for (PVEMOBDB store : {db_->pPWDName, db_->pPWDSMB, db_->pPWDVemoser, db_->pPWDShadow}) {
        Named n{store, key, false, {}};
        if (GetText(store, key, &n.value)) {
            n.present = true;
        } else if (SLIBErrGet() != SLIB_ERR_NOT_FOUND) {
            return false;
        }
        if (store == db_->pPWDName && n.present) {
            PSLIBSZLIST rawFields = nullptr;
            if (VEMOUserDBUnpack(n.value.c_str(), &rawFields) == 0) {
                const UniqueList fields(rawFields);
                // Field index 2 is the passwd line's uid; a line that does not unpack into seven
                // fields keeps no uid record.
                if (!KeepUid(std::atol(SLIBSzListGet(fields.get(), 2)), key)) return false;
            }
        }
        named_.push_back(std::move(n));
    }
    return true;
}

bool AccountUndo::KeepUid(long uid, const std::string &key)
{
    for (const UidRecord &u : uids_) {
        if (u.uid == uid && u.key == key) return true;
    }
    std::vector<std::string> names;
    if (!UidNames(db_->pPWDUID, uid, &names)) return false;
    bool present = false;
    for (const std::string &name : names) present = present || name == key;
    uids_.push_back({uid, key, present});
    return true;
}

bool AccountUndo::Restore()
{
    // It is disarmed first so the destructor does not restore a second time.
    armed_ = false;
    // The item's own failure is what its caller reports, not what the
    // putting back ran into.
    const slib::ErrnoKept keep;
    const slib::ErrKept keepCode;
    bool whole = true;
    for (const Named &n : named_) {
        // A not-found delete is no failure, since nothing was there to remove; failures clear
        // whole, but the loop goes on putting back what it can.
        if (VEMOBDbDelete(n.store, n.key.c_str(), static_cast<unsigned>(n.key.size() + 1)) != 0 &&
            SLIBErrGet() != SLIB_ERR_NOT_FOUND) {
            whole = false;
        }
        if (n.present && VEMOBDbSet(n.store, n.key.c_str(), static_cast<unsigned>(n.key.size() + 1), n.value.c_str(),
                                    static_cast<unsigned>(n.value.size() + 1)) != 0) {
            whole = false;
        }
    }
    for (const UidRecord &u : uids_) {
        // Only the pair with this key is removed, so other names under the same id stay, and the
        // pair is re-added if it existed before.
        if (!DeleteUidRecord(db_->pPWDUID, u.uid, u.key)) whole = false;
        if (!u.present) continue;
        const std::string idKey = UidKey(u.uid);
        if (VEMOBDbSet(db_->pPWDUID, idKey.c_str(), static_cast<unsigned>(idKey.size() + 1), u.key.c_str(),
                       static_cast<unsigned>(u.key.size() + 1)) != 0) {
            whole = false;
        }
    }
    if (!whole) SLIB_LOG("putting back the old records failed. vemoerr=0x%04X", SLIBErrGet());
    return whole;
}

AccountUndo::~AccountUndo()
{
    // An undo still armed when it goes out of scope puts the records back, and its result is
    // dropped.
    if (armed_) (void)Restore();
}

}  // namespace slib::user
