// What the database-level writers of the user cache share: the guard that
// keeps an interrupted batch from being taken for a current cache, the
// system-account bound, and the removal of one name's uid index record.
#ifndef SLIB_USER_WRITE_INTERNAL_H
#define SLIB_USER_WRITE_INTERNAL_H

#include <cstdint>
#include <string>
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

}  // namespace slib::user

#endif
