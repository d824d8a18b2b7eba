// Rewriting smb.conf from the store: the reserved sections first (their
// "#" keys sort before every share), then the shares in the order of their
// upper-cased names. The new file is written under its temporary name,
// synced, given its mode, renamed over smb.conf and its directory synced,
// so that smb.conf is always either the old file or the whole new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "share_internal.h"
#include "slib/durable.h"
#include "slib_module.h"

namespace {

constexpr mode_t kConfMode = 0644;

// A key as text, up to its NUL.
std::string KeyText(const void *key, unsigned int cbKey)
{
    const auto *text = static_cast<const char *>(key);
    return std::string(text, strnlen(text, cbKey));
}

int ReservedSectionDump(std::FILE *fp, const void *value, unsigned int cbValue)
{
    const slib::share::UniqueList list(VEMOListDBUnpack(value, cbValue));
    if (!list) {
        SLIB_LOG("errno=%d VEMOListDBUnpack() failed!!", errno);
        return -1;
    }
    if (list->nItem == 0) {
        SLIB_ERR_SET(SLIB_ERR_FORMAT);
        return -1;
    }
    std::fprintf(fp, "[%s]\n", SLIBSzListGet(list.get(), 0));
    for (uint32_t i = 1; i < list->nItem; ++i) {
        std::fprintf(fp, "\t%s\n", SLIBSzListGet(list.get(), static_cast<int>(i)));
    }
    return 0;
}

// "nobody,", the list and "," when it is not empty, then "nobody".
void WriteUserList(std::FILE *fp, const char *key, const char *list)
{
    const bool empty = list[0] == '\0';
    std::fprintf(fp, "\t%s=nobody,%s%snobody\n", key, list, empty ? "" : ",");
}

const char *YesNo(bool yes) { return yes ? "yes" : "no"; }

int GeneralSectionDump(std::FILE *fp, const void *value, unsigned int cbValue)
{
    PVEMOSHARE raw = nullptr;
    const int unpacked = VEMOShareDBUnPack(value, cbValue, &raw);
    const slib::share::UniqueShare share(raw);
    if (unpacked != 0) {
        SLIB_LOG("VEMOShareDBUnPack() failed!! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    std::string valid = share->szReadList;
    if (valid.empty()) {
        valid = share->szWriteList;
    } else if (share->szWriteList[0] != '\0') {
        valid = valid + "," + share->szWriteList;
    }
    const std::string joined = valid;
    if (slib::share::RemoveSameUsers(valid.data()) < 0) {
        SLIB_LOG("RemoveSameUsers() failed! vemoerr=0x%04X, szUserList=[%s]", SLIBErrGet(), joined.c_str());
        return -1;
    }
    valid.resize(std::strlen(valid.c_str()));
    char guestOk[4];
    char writeable[4];
    if (slib::share::ShareFTypeSetToConf(share->fType, guestOk, sizeof guestOk, writeable, sizeof writeable) != 0) {
        SLIB_LOG("ShareFTypeSetToConf() failed! vemoerror=0x%04X, session[%s], fType=%d", SLIBErrGet(),
                 share->szName, share->fType);
        return -1;
    }
    std::fprintf(fp, "[%s]\n", share->szName);
    WriteUserList(fp, "invalid users", share->szInvalidUsers);
    WriteUserList(fp, "valid users", valid.c_str());
    std::fprintf(fp, "\tcomment=\"%s\"\n", share->szComment);
    std::fprintf(fp, "\tpath=%s\n", share->szPath);
    std::fprintf(fp, "\tguest ok=%s\n", guestOk);
    std::fprintf(fp, "\tbrowseable=%s\n", YesNo(share->browseable != 0));
    std::fprintf(fp, "\tftp disable list=%s\n", YesNo((share->ftpDisable & VEMO_SHARE_FTP_NO_LIST) != 0));
    std::fprintf(fp, "\tftp disable modify=%s\n", YesNo((share->ftpDisable & VEMO_SHARE_FTP_NO_MODIFY) != 0));
    std::fprintf(fp, "\tftp disable download=%s\n", YesNo((share->ftpDisable & VEMO_SHARE_FTP_NO_DOWNLOAD) != 0));
    WriteUserList(fp, "read list", share->szReadList);
    WriteUserList(fp, "write list", share->szWriteList);
    std::fprintf(fp, "\twriteable=%s\n", writeable);
    return 0;
}

// Every section of the store into fp, in key order; 0 at the end of the walk.
int WriteSections(PVEMOBDB pDb, std::FILE *fp)
{
    if (VEMOBDbCursorSetType(pDb, VEMO_BDB_CURSOR_FIRST) != 0) {
        SLIB_LOG("VEMOBDbCursorSetType() failed, vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    void *key = nullptr;
    unsigned int cbKey = 0;
    void *value = nullptr;
    unsigned int cbValue = 0;
    const auto freeBoth = [&] {
        std::free(key);
        std::free(value);
    };
    for (bool first = true;; first = false) {
        if (!first && pDb->cursorType != VEMO_BDB_CURSOR_NEXT &&
            VEMOBDbCursorSetType(pDb, VEMO_BDB_CURSOR_NEXT) != 0) {
            SLIB_LOG("VEMOBDbCursorSetType() failed, vemoerr=0x%04X", SLIBErrGet());
            freeBoth();
            return -1;
        }
        if (VEMOBDbCursorGet(pDb, 0, &key, &cbKey, &value, &cbValue) != 0) {
            freeBoth();
            return SLIBErrGet() == SLIB_ERR_DB_END ? 0 : -1;
        }
        if (cbKey == 0) {
            SHARE_LOG_AT(LOG_WARNING, "VEMOBDbCursorGet() get a NULL key!");
            continue;
        }
        const char *text = static_cast<const char *>(key);
        if (text[0] == '#') {
            // The markers are not sections.
            const std::string section = KeyText(text + 1, cbKey - 1);
            if (VEMOShareSectionTypeGet(section.c_str()) != VEMO_SHARE_SECTION_RESERVED) continue;
            if (ReservedSectionDump(fp, value, cbValue) != 0) {
                SLIB_LOG("ReservedSectionDump() failed! key=%s, vemoerr=0x%04X", KeyText(key, cbKey).c_str(),
                         SLIBErrGet());
                freeBoth();
                return -1;
            }
            continue;
        }
        if (GeneralSectionDump(fp, value, cbValue) != 0) {
            SLIB_LOG("GeneralSectionDump() failed!! key=%s, vemoerr=0x%04X", KeyText(key, cbKey).c_str(),
                     SLIBErrGet());
            freeBoth();
            return -1;
        }
    }
}

// Writes the whole new file under the temporary name and makes its
// content durable; its state (which the rename keeps) in *written.
int WriteTemp(PVEMOBDB pDb, owner::UniqueFile &fp, struct stat *written)
{
    if (WriteSections(pDb, fp.get()) != 0) {
        return -1;
    }
    const int fd = fileno(fp.get());
    if (std::fflush(fp.get()) != 0 || std::ferror(fp.get()) != 0) {
        SLIB_LOG("fflush failed!! errno=%d/%m", errno);
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    // Readable by the file-sharing service whatever umask the writer has.
    if (fchmod(fd, kConfMode) != 0 || !slib::SyncDescriptor(fd)) {
        SLIB_LOG("fsync(%s) failed!! errno=%d/%m", SZF_SMB_CONF_TMP, errno);
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    if (fstat(fd, written) != 0) {
        SLIB_LOG("stat() [%s] failed, errno=%d/%m", SZF_SMB_CONF_TMP, errno);
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    if (!owner::CloseFile(fp)) {
        SLIB_LOG("fclose(%s) failed!! errno=%d/%m", SZF_SMB_CONF_TMP, errno);
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}

// Drops the temporary file of a dump that failed.
void RemoveTemp()
{
    const slib::ErrnoKept keep;
    if (unlink(SZF_SMB_CONF_TMP) != 0 && errno != ENOENT) {
        SLIB_ERR_SET(SLIB_ERR_REMOVE);
    }
}

}  // namespace

extern "C" int VEMOShareDBDump(PVEMOBDB pDb)
{
    if (pDb == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Created anew, never through whatever is at the name: a link planted
    // there is replaced, not followed, and a file another dump left is
    // not written into.
    if (unlink(SZF_SMB_CONF_TMP) != 0 && errno != ENOENT) {
        SLIB_LOG("unlink(%s) failed. errno=%d/%m", SZF_SMB_CONF_TMP, errno);
    }
    owner::UniqueFd fd(open(SZF_SMB_CONF_TMP, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kConfMode));
    if (!fd) {
        SLIB_LOG("open(%s) failed. errno=%d/%m", SZF_SMB_CONF_TMP, errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    owner::UniqueFile fp(fdopen(fd.get(), "w"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        fd.reset();
        RemoveTemp();
        return -1;
    }
    (void)fd.release();  // the stream's now

    struct stat written{};
    if (WriteTemp(pDb, fp, &written) != 0) {
        fp.reset();
        RemoveTemp();
        return -1;
    }
    switch (slib::RenameDurably(SZF_SMB_CONF_TMP, SZF_SMB_CONF)) {
    case slib::RenameOutcome::kDone: break;
    case slib::RenameOutcome::kNotRenamed: {
        const int err = errno;
        SLIB_LOG("rename(%s, %s) failed. errno=%d/%m", SZF_SMB_CONF_TMP, SZF_SMB_CONF, err);
        SLIB_ERR_SET(err == EACCES ? SLIB_ERR_DENIED : SLIB_ERR_RENAME);
        RemoveTemp();
        return -1;
    }
    case slib::RenameOutcome::kDirectoryNotSynced:
        // Every reader has the new file already: the change happened, only
        // its surviving a power cut is not assured.
        SLIB_LOG("fsync of the directory of %s failed. errno=%d/%m", SZF_SMB_CONF, errno);
        break;
    }
    if (slib::bdb::SyncVersionSet(pDb, written) != 0) {
        SLIB_LOG("VEMOBDbConfSyncTimeSet() failed!! vemoerr=0x%04X", SLIBErrGet());
        SLIB_LOG("ShareDbConfSyncTimeSet() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    return 0;
}
