// Pieces shared by the event-log modules: the class table, the ring file's
// header and descriptor handling, and the append and shrink machinery with
// explicit paths, limits and retry timing (the public operations pass the
// appliance's fixed ones; tests pass their own).
#ifndef SLIB_VEMOLOG_INTERNAL_H
#define SLIB_VEMOLOG_INTERNAL_H

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "owner/owner.h"
#include "slib/log.h"

namespace slib_vemolog {

// First record position; also where the ring continues after a wrap marker.
inline constexpr std::int64_t kFirstRecord = VEMOLOG_HEADER_SIZE;
inline constexpr std::int64_t kHeadOffset = 8;
inline constexpr std::int64_t kTailOffset = 12;
inline constexpr std::int64_t kMarkerSize = 2;
// Every length field of a record is 16 bits wide, the record's own included.
inline constexpr std::size_t kMaxRecord = 0xFFFF;
inline constexpr std::size_t kMaxUserName = 255;

// One row of the class table; fileKey is null for the refused class.
struct ClassInfo {
    const char *fileKey;
    const char *sizeKey;
    const char *defaultFile;
    int defaultLimit;
};

// The row of a class 1-8 except the refused one, else null.
const ClassInfo *ClassOf(int logClass);

// The class's file: the configuration's file key, or the default when the
// configuration or the key is absent. False (code set, logged) when the key
// is there but cannot be read.
bool ResolveLogPath(const ClassInfo &info, std::string &path);

// How long the open and lock of a log file may take: tries, and the pause
// between two of them.
struct Retry {
    int tries = 11;
    std::chrono::milliseconds pause{1000};
};

// The log files' descriptors.
using owner::UniqueFd;

// Opens path with flags (O_NONBLOCK and O_CLOEXEC added), trying again after
// each pause; an empty descriptor once the tries are spent.
UniqueFd OpenRetrying(const std::string &path, int flags, const Retry &retry);

enum class LockResult { kLocked, kBusy, kReplaced };

// Takes the exclusive advisory lock of the open log file, trying again after
// each pause. kReplaced: the lock is held, but path no longer names the file
// that fd is open on (a shrink renamed a new file over it meanwhile), so
// whatever is written through fd would be lost.
LockResult LockRetrying(int fd, const std::string &path, const Retry &retry);

// Positional I/O of the ring file. Writes go through VEMOLogWriteByte.
bool ReadAt(int fd, std::int64_t offset, void *buf, std::size_t n);
bool WriteAt(int fd, std::int64_t offset, const void *buf, std::size_t n);
std::uint16_t GetU16(const unsigned char *p);
std::uint32_t GetU32(const unsigned char *p);
void PutU16(unsigned char *p, std::uint16_t v);
void PutU32(unsigned char *p, std::uint32_t v);

// One event as it goes into a record. A null text is stored empty, an empty
// one as a single space.
struct Event {
    std::uint16_t level = 0;
    std::uint32_t time = 0;
    std::uint32_t code = 0;
    std::string_view program;
    std::string_view user;
    std::array<const char *, 4> texts{};
};

// The record's bytes, or nothing when it would be longer than its 16-bit
// length field can say.
std::optional<std::vector<unsigned char>> EncodeRecord(const Event &event);

// Appends an encoded record to the ring file at path under the size limit.
// 0 or -1 (code set, logged).
int AppendRecord(const std::string &path, std::int64_t limit, std::span<const unsigned char> record,
                 const Retry &retry);

// Shrinks the ring file at path to limit bytes by dropping its oldest
// records. 0 (also when the file is missing or small enough) or -1.
int ShrinkFile(const std::string &path, std::int64_t limit, const Retry &retry);

// The acting user's name for a record: USERNAME, else the effective user's
// account name; "root" shows as "admin"; at most 255 bytes.
std::string UserName();
// Account name of uid, empty when there is none. Reads the account files
// through the C library until the user database takes over.
std::string UserNameOfUid(uid_t uid);

// Local time of t into out; false when the conversion fails.
bool TimeDateFrom(std::time_t t, SLIBTIMEDATE &out);

}  // namespace slib_vemolog

#endif
