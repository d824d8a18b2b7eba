// Writing one local group into the three stores: created, updated in place
// or renamed (its description going along under the new name).
//
// An update or rename first deletes the old records. Whatever fails after
// that puts them back, so that a failed set leaves the group as it was
// rather than gone from the cache, and from "/etc/group" at the next dump.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "group_internal.h"
#include "slib_module.h"

namespace {

bool Put(PVEMOBDB store, const std::string &key, const std::string &value)
{
    return VEMOBDbSet(store, key.c_str(), static_cast<unsigned>(key.size() + 1), value.c_str(),
                      static_cast<unsigned>(value.size() + 1)) == 0;
}

void Drop(PVEMOBDB store, const std::string &key)
{
    (void)VEMOBDbDelete(store, key.c_str(), static_cast<unsigned>(key.size() + 1));
}

// The old group's records, taken before they are deleted.
struct OldGroup {
    std::string key;
    std::string line;
    std::string desc;
    bool hasDesc = false;
    int gid = 0;
};

// Undoes the set after the old records were deleted: what was written under
// the new key goes, the old records come back. The failure's own code and
// errno are what the caller reports.
class Restore {
public:
    Restore(PVEMOGROUPDB db, const OldGroup &old) : db_(db), old_(old) {}
    ~Restore()
    {
        if (!armed_) return;
        const slib::ErrnoKept keep;
        const unsigned int code = SLIBErrGet();
        for (const std::string &key : writtenKeys_) {
            Drop(db_->pGRPName, key);
            Drop(db_->pGRPDesc, key);
        }
        if (!writtenGid_.empty()) Drop(db_->pGRPGID, writtenGid_);
        const std::string gidKey = slib::group::GidKey(old_.gid);
        if (!Put(db_->pGRPName, old_.key, old_.line) || !Put(db_->pGRPGID, gidKey, old_.key) ||
            (old_.hasDesc && !Put(db_->pGRPDesc, old_.key, old_.desc))) {
            SLIB_LOG("cannot put group [%s] back. vemoerr=0x%04X", old_.line.c_str(), SLIBErrGet());
        }
        SLIBErrSetCode(code);
    }
    Restore(const Restore &) = delete;
    Restore &operator=(const Restore &) = delete;
    void Arm() { armed_ = true; }
    void Wrote(const std::string &key) { writtenKeys_.push_back(key); }
    void WroteGid(const std::string &gidKey) { writtenGid_ = gidKey; }
    void Done() { armed_ = false; }

private:
    PVEMOGROUPDB db_;
    const OldGroup &old_;
    bool armed_ = false;
    std::vector<std::string> writtenKeys_;
    std::string writtenGid_;
};

struct TextBuffer {
    char *p = nullptr;
    unsigned int cb = 0;
    ~TextBuffer() { std::free(p); }
};

}  // namespace

extern "C" int VEMOGroupDBSet(PVEMOGROUPDB pDb, const char *szOldKey, int cbOldKey, const VEMOGROUP *pGroup)
{
    if (!slib::group::AllOpen(pDb) || pGroup == nullptr || pGroup->szName == nullptr ||
        (szOldKey != nullptr && cbOldKey <= 0)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // A line break would start another line of "/etc/group".
    bool breaks = slib::group::HasLineBreak(pGroup->szName);
    for (char *const *m = pGroup->ppszMember; m != nullptr && *m != nullptr; ++m) {
        breaks = breaks || slib::group::HasLineBreak(*m);
    }
    if (breaks) {
        SLIB_LOG("a line break in group [%s]", pGroup->szName);
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *name = pGroup->szName;
    if (VEMOGroupNameIsValid(name) != 1) {
        SLIB_ERR_SET(SLIB_ERR_GROUP_NAME);
        return -1;
    }
    if (std::strchr(name, '\\') != nullptr) {
        SLIB_LOG("Cannot set not-local group. group name=[%s]", name);
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string key;
    if (!slib::user::UpperKey(name, slib::group::kKeyBufBuild, &key)) {
        SLIB_LOG("SLIBUnicodeUTF8StrUpper failed, str=%s.", name);
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }

    OldGroup old;
    Restore restore(pDb, old);
    // Records under the new key are undone only when they are this set's
    // own: a key that names another group stays that group's.
    std::string existing;
    const bool ownKey = (szOldKey != nullptr && key == std::string(szOldKey, strnlen(szOldKey, static_cast<size_t>(cbOldKey)))) ||
                        !slib::user::GetText(pDb->pGRPName, key, &existing);
    bool keepIndex = false;
    if (szOldKey != nullptr) {
        old.key.assign(szOldKey, strnlen(szOldKey, static_cast<size_t>(cbOldKey)));
        if (!slib::user::GetText(pDb->pGRPDesc, old.key, &old.desc)) {
            if (SLIBErrGet() != SLIB_ERR_NOT_FOUND) return -1;
        } else {
            old.hasDesc = true;
        }
        // What the delete is about to take, kept to be put back.
        if (slib::user::GetText(pDb->pGRPName, old.key, &old.line)) {
            PVEMOGROUP raw = nullptr;
            const int unpacked = VEMOGroupDBUnpack(old.line.c_str(), &raw);
            const slib::group::UniqueGroup oldGroup(raw);
            if (unpacked == 0) old.gid = oldGroup->gid;
        }
        if (VEMOGroupDBDelete(pDb, old.key.c_str()) != 0) {
            // A system group keeps its place: it may be rewritten under its
            // own name, but never renamed, and "users" never changes.
            if (SLIBErrGet() != SLIB_ERR_GROUP_SYSTEM || key != old.key || strcasecmp(name, SZ_GROUP_USERS) == 0) {
                return -1;
            }
            keepIndex = true;
        } else {
            restore.Arm();
        }
        if (old.hasDesc) {
            const size_t colon = old.desc.find(':');
            if (colon == std::string::npos) {
                SLIB_LOG("%s format error, group name = %s", SZF_GROUP_DESC, old.desc.c_str());
                SLIB_ERR_SET(SLIB_ERR_FORMAT);
                return -1;
            }
            if (ownKey) restore.Wrote(key);
            if (!Put(pDb->pGRPDesc, key, name + old.desc.substr(colon))) {
                return -1;
            }
        }
    }

    struct group unixGroup{};
    if (VEMOGroupToUnixGroup(pGroup, &unixGroup) != 0) {
        SLIB_LOG("VEMOGroupToUnixGroup failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    TextBuffer line;
    if (VEMOGroupDBPackFromUnix(&unixGroup, &line.p, &line.cb) < 0) {
        SLIB_LOG("VEMOGroupDBPackFromUnix failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (ownKey) restore.Wrote(key);
    if (!Put(pDb->pGRPName, key, line.p)) {
        SLIB_LOG("VEMOBDbSet pGRPName failed, str=%s. vemoerr=0x%04X", line.p, SLIBErrGet());
        return -1;
    }
    if (!keepIndex) {
        const std::string gidKey = slib::group::GidKey(pGroup->gid);
        restore.WroteGid(gidKey);
        if (!Put(pDb->pGRPGID, gidKey, key)) {
            SLIB_LOG("VEMOBDbSet pGRPGID failed. vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    restore.Done();
    return 0;
}
