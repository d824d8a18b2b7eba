// What the database-level writers of the user cache share: the guard that
// keeps an interrupted batch from being taken for a current cache, the
// system-account bound, and the removal of one name's uid index record.
#ifndef SLIB_USER_WRITE_INTERNAL_H
#define SLIB_USER_WRITE_INTERNAL_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "user_internal.h"

namespace slib::user {

// The sync time an interrupted batch leaves in the name store: no text file
// carries it, so the next check rebuilds the set from the files.
inline constexpr int32_t kSyncTimeInvalid = INT32_MIN;

// Called before the first in-place write of a batch: records kSyncTimeInvalid
// as the name store's sync time and puts it on the disk before any record
// changes, so that a batch cut short before the dump (which records the real
// times) is never taken for a cache that agrees with the files.
bool InvalidateSyncTime(PVEMOUSERDB db);

// The highest id of the appliance's own accounts: 1025 while the model
// offers guest access (guest is one of them), else 1024.
int SystemUidMax();

// Removes the record uid -> key (with its NUL) from the uid index and no
// other: two names may share an id. A record that is not there is no
// failure.
bool DeleteUidRecord(PVEMOBDB uids, long uid, const std::string &key);

// The names (upper-cased) the uid index holds under uid; false with the
// store's code when the index cannot be read.
bool UidNames(PVEMOBDB uids, long uid, std::vector<std::string> *names);

// The dump's record of its renames (new file -> account file), written
// durably once all four new files are complete and before the first rename,
// removed after the last. False (code set) when it could not be written.
bool RecordDumpRenames(const std::vector<std::pair<std::string, std::string>> &renames);
void ForgetDumpRenames();
// Carries out the renames a dump that was cut off left recorded; called
// before the account files are read.
void FinishInterruptedDump();

// The records of some accounts as they were before a change, put back when
// the change fails part-way: without it an item that failed after its old
// records were removed would drop the account from the files the rest of
// its batch writes. Restores on destruction unless Commit was called.
class AccountUndo {
public:
    explicit AccountUndo(PVEMOUSERDB db) : db_(db) {}
    ~AccountUndo();
    AccountUndo(const AccountUndo &) = delete;
    AccountUndo &operator=(const AccountUndo &) = delete;

    // Records what the four name stores hold under key and the account's
    // own uid index record; call before anything changes. False (code set)
    // when the stores cannot be read.
    bool Keep(const std::string &key);
    // Records whether the uid index holds uid -> key: a record the change
    // may add.
    bool KeepUid(long uid, const std::string &key);
    // The change is whole: nothing to put back.
    void Commit() { armed_ = false; }
    // Puts every kept record back as it was; false (logged) when a store
    // refused, in which case the batch's dump must not hide it.
    bool Restore();

private:
    struct Named {
        PVEMOBDB store;
        std::string key;
        bool present;
        std::string value;
    };
    struct UidRecord {
        long uid;
        std::string key;
        bool present;
    };
    PVEMOUSERDB db_;
    std::vector<Named> named_;
    std::vector<UidRecord> uids_;
    bool armed_ = true;
};

}  // namespace slib::user

#endif
