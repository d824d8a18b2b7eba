// Pieces shared by the backup set and rsync account modules.
#ifndef SLIB_BACKUP_INTERNAL_H
#define SLIB_BACKUP_INTERNAL_H

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "slib/backup.h"
#include "slib/szlist.h"
#include "slib_module.h"

namespace slib_backup {

struct HashFree {
    void operator()(SLIBSZHASH *p) const noexcept { SLIBSzHashFree(p); }
};
using UniqueHash = std::unique_ptr<SLIBSZHASH, HashFree>;

// The line format of a set's keys.
inline constexpr char kSetLineFormat[] = "\t%s=\"%s\"\n";

// Keys of the set files.
inline constexpr char kKeyLastStatus[] = "last_bkp_status";
inline constexpr char kKeySsh[] = "ssh";
inline constexpr char kKeyBlockBkp[] = "blockbkp";
inline constexpr char kKeyIncrBkp[] = "incrbkp";
inline constexpr char kKeyServerType[] = "server_type";
inline constexpr char kKeyServer[] = "bkp_server";
inline constexpr char kKeyServerAddr[] = "bkp_ip";
inline constexpr char kKeyUser[] = "bkp_auth_user";
inline constexpr char kKeyPassword[] = "server_pass";
inline constexpr char kKeyLastTime[] = "last_bkp_time";
inline constexpr char kKeyModule[] = "bkp_module";
inline constexpr char kKeyPassword2[] = "server_pass2";
inline constexpr char kKeyShares[] = "bkp_shares";
inline constexpr char kKeyApps[] = "bkp_apps";
inline constexpr char kKeyDestType[] = "dest_type";
inline constexpr char kKeyDestId[] = "dest_id";
inline constexpr char kKeyDestShare[] = "dest_share";
inline constexpr char kKeyLastResult[] = "last_bkp_result";

// The file of a backup type, or null for another type.
inline const char *SetFileOf(int type)
{
    return type == BACKUP_TYPE_NETBKP ? SZF_NETBKP_CONF : type == BACKUP_TYPE_LOCALBKP ? SZF_LOCALBKP_CONF : nullptr;
}

// A text with no line break: a value that could start a line of its own in
// a set file or the secrets file would add keys, sets or accounts.
inline bool IsOneLine(const char *sz)
{
    return sz == nullptr || std::string_view(sz).find_first_of("\r\n") == std::string_view::npos;
}

// A set name that reads back as written: not empty, no line break, no "]"
// (the header's name ends at the first one) and short enough for the
// readers' name buffer.
inline bool IsSetName(const char *sz)
{
    return sz != nullptr && *sz != '\0' && IsOneLine(sz) && std::strchr(sz, ']') == nullptr &&
           std::strlen(sz) < BACKUP_SET_NAME_SIZE;
}

// The texts of the local destination types, by number.
inline constexpr std::array<const char *, 5> kDestTypeTexts = {"internal", "usb", "esata", "usbbkp", "esatabkp"};

// "dest_type" of a number: the empty text for a number without a text.
inline const char *DestTypeText(int destType)
{
    return destType >= 0 && destType < static_cast<int>(kDestTypeTexts.size()) ? kDestTypeTexts[destType] : "";
}

// The number of a "dest_type" text; -1 for any other text.
inline int DestTypeOf(const char *sz)
{
    for (size_t i = 0; sz != nullptr && i < kDestTypeTexts.size(); ++i) {
        if (std::strcmp(sz, kDestTypeTexts[i]) == 0) return static_cast<int>(i);
    }
    return -1;
}

// An integer key of a set: base-10 as far as it goes, fallback when the key
// is missing.
int IntOf(const SLIBSZHASH *pHash, const char *szKey, int fallback);

// A record of type T as one heap block: the record with its integers as in
// base, then the strings of its string fields, each field pointing at its
// copy. Null when memory ran out (0x0200 recorded); released with free().
template <typename T, size_t N>
T *PackRecord(const T &base, const std::array<std::pair<char *T::*, const char *>, N> &strings)
{
    size_t cb = sizeof(T);
    for (const auto &[field, text] : strings) cb += std::strlen(text != nullptr ? text : "") + 1;
    void *block = std::malloc(cb);
    if (block == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    T *record = new (block) T(base);
    char *p = static_cast<char *>(block) + sizeof(T);
    for (const auto &[field, text] : strings) {
        const size_t cch = std::strlen(text != nullptr ? text : "");
        std::memcpy(p, text != nullptr ? text : "", cch + 1);
        record->*field = p;
        p += cch + 1;
    }
    return record;
}

// A value of the set hash as its record field keeps it: "" for null.
inline const char *OrEmpty(const char *sz)
{
    return sz != nullptr ? sz : "";
}

// Writes the set in pHash as section szName of szFile, replacing section
// szOldName when that is given and there, else appending it (the file made
// with mode 0600 and synced with its directory when it does not exist).
// pHash holds the section's old pairs (read here from szOldName) and gets
// the record's. 0 or -1.
class SetWriter {
public:
    explicit SetWriter(const char *szFile) : file_(szFile) {}
    // Starts the set's pairs: those of section szOldName when it is there
    // (keys the record does not name are kept), none for a new set.
    int Begin(const char *szOldName, const char *szName);
    // Sets one key of the record, replacing the old section's value.
    int Put(const char *szKey, const char *szValue);
    int PutInt(const char *szKey, int value);
    // Writes the pairs: the old section rewritten under the record's name,
    // or a new section appended (the file made when it does not exist).
    int Commit();

private:
    const char *file_;
    const char *oldName_ = nullptr;
    const char *name_ = nullptr;
    bool existing_ = false;
    UniqueHash hash_;
};

// Names compared as account names are: ignoring case (UTF-8).
bool SameAccount(const char *szA, const char *szB);

// The rsync account of a device user: "root" for "admin".
const char *RsyncAccountOf(const char *szName);

// Gives the secrets file its mode 0640, owner 0 and group 25, and syncs the
// change. 0, or -1 with 0x0B00 (0x2700 when it cannot be opened).
int SecretsFileSetOwner();

}  // namespace slib_backup

#endif
