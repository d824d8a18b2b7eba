// Rewriting the four account files whole from the cache: each local
// account in the order of its id, one line in each file that holds one.
//
// Each file is written under a name of its own made next to it (never a
// fixed name that a link or a stale file could stand on), given its mode
// whatever the process's umask, flushed and synced before it replaces the
// old one, and the directory is synced after each rename: after a power cut
// a file is the old one or the new one, never a part of it. The renames run
// smbpasswd, shadow, passwd, vemouser.conf, so that a file naming an account
// never reaches the disk before the password files that let it log in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "slib/durable.h"
#include "slib_module.h"
#include "user_internal.h"
#include "user_write_internal.h"

namespace {

// One file being rewritten.
struct Target {
    const char *path;
    mode_t mode;
    std::string tmp;
    owner::UniqueFile fp;
    struct stat written{};  // the new file once complete; a rename keeps all of it

    Target(const char *p, mode_t m) : path(p), mode(m) {}
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;
    // A temporary file that did not replace its target goes with the dump.
    ~Target()
    {
        fp.reset();
        if (!tmp.empty() && unlink(tmp.c_str()) != 0 && errno != ENOENT) {
            SLIB_LOG("remove %s file failed!", tmp.c_str());
        }
    }

    bool Open()
    {
        std::string name = std::string(path) + ".XXXXXX";
        owner::UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
        if (!fd) {
            SLIB_LOG("fail to open file[%s]", name.c_str());
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            return false;
        }
        tmp = name;
        if (fchmod(fd.get(), mode) != 0) {
            SLIB_LOG("fchmod(%s) failed!! errno=%d/%m", tmp.c_str(), errno);
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return false;
        }
        fp.reset(fdopen(fd.get(), "w"));
        if (!fp) {
            SLIB_LOG("fail to open file[%s]", tmp.c_str());
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            return false;
        }
        (void)fd.release();
        return true;
    }

    bool Put(const std::string &line)
    {
        return std::fwrite(line.data(), 1, line.size(), fp.get()) == line.size() && std::fputc('\n', fp.get()) != EOF;
    }

    // Flushed, on the storage, examined and closed.
    bool Finish()
    {
        if (std::fflush(fp.get()) != 0) {
            SLIB_LOG("fflush failed!! errno=%d/%m", errno);
            if (errno == ENOSPC) SLIB_ERR_SET(SLIB_ERR_NO_SPACE);
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return false;
        }
        if (!slib::SyncDescriptor(fileno(fp.get()))) {
            SLIB_LOG("fsync() failed!! errno=%d/%m", errno);
            SLIB_ERR_SET(errno == ENOSPC ? SLIB_ERR_NO_SPACE : SLIB_ERR_WRITE);
            return false;
        }
        if (fstat(fileno(fp.get()), &written) != 0) {
            SLIB_LOG("stat [%s] failed!! errno=%d/%m", tmp.c_str(), errno);
            SLIB_ERR_SET(SLIB_ERR_STAT);
            return false;
        }
        if (std::fclose(fp.release()) != 0) {
            SLIB_LOG("fclose(%s) failed!! errno=%d/%m", tmp.c_str(), errno);
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return false;
        }
        return true;
    }

    bool Replace()
    {
        const slib::RenameOutcome outcome = slib::RenameDurably(tmp.c_str(), path);
        if (outcome == slib::RenameOutcome::kNotRenamed) {
            SLIB_LOG("rename %s file failed!", tmp.c_str());
            SLIB_ERR_SET(SLIB_ERR_RENAME);
            return false;
        }
        tmp.clear();
        if (outcome == slib::RenameOutcome::kDirectoryNotSynced) {
            SLIB_LOG("fsync of the folder of [%s] failed, errno=%d/%m", path, errno);
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return false;
        }
        return true;
    }
};

}  // namespace

extern "C" int VEMOUserDBDump(PVEMOUSERDB pDb)
{
    if (!slib::user::AllOpen(pDb)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // In the order of the renames.
    Target smb(SZF_SMBPASSWD, 0600);
    Target shadow(SZF_SHADOW, 0600);
    Target passwd(SZF_PASSWD, 0644);
    Target misc(SZF_VEMOUSER_CONF, 0644);
    Target *const all[] = {&smb, &shadow, &passwd, &misc};
    for (Target *t : all) {
        if (!t->Open()) return -1;
    }

    int32_t current = 0;
    if (slib::bdb::MarkerIntGet(pDb->pPWDUID, SZK_USER_DB_CURRENT_UID, CBK_USER_DB_CURRENT_UID, &current) !=
        slib::bdb::MarkerRead::kValue) {
        SLIB_LOG("VEMOBDbGet() failed, vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    bool written = std::fprintf(misc.fp.get(), "#$%s$%d$\n", SZ_USER_UID_INDEX, static_cast<int>(current)) > 0 &&
                   std::fputs("# record user misc, format \"user_name:user_privilege:user_mail\"\n",
                              misc.fp.get()) != EOF;

    const int walked = slib::bdb::WalkStore(pDb->pPWDUID, [&](const std::string &, const std::string &key) {
        // The domain's accounts are the domain's: never written here.
        if (key.find('\\') != std::string::npos) return true;
        std::string line;
        if (slib::user::GetText(pDb->pPWDName, key, &line)) {
            written = written && passwd.Put(line);
        } else {
            SLIB_LOG("VEMOBDbGet(pUserDb->pPWDName) [%s] failed. vemoerr=0x%04X", key.c_str(), SLIBErrGet());
        }
        if (slib::user::GetText(pDb->pPWDShadow, key, &line)) {
            written = written && shadow.Put(line);
        } else {
            SLIB_LOG("VEMOBDbGet(pUserDb->pPWDShadow) [%s] failed. vemoerr=0x%04X", key.c_str(), SLIBErrGet());
        }
        if (slib::user::GetText(pDb->pPWDVemoser, key, &line)) written = written && misc.Put(line);
        if (slib::user::GetText(pDb->pPWDSMB, key, &line)) written = written && smb.Put(line);
        return written;
    });
    if (!written) {
        SLIB_LOG("fflush failed!! errno=%d/%m", errno);
        SLIB_ERR_SET(errno == ENOSPC ? SLIB_ERR_NO_SPACE : SLIB_ERR_WRITE);
        return -1;
    }
    if (walked != 0) {
        SLIB_LOG("VEMOBDbCursorGet() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    // Nothing replaces a file before all four are complete on the storage.
    for (Target *t : all) {
        if (!t->Finish()) return -1;
    }
    // A dump cut off between two renames is finished by the next reader.
    std::vector<std::pair<std::string, std::string>> renames;
    for (Target *t : all) renames.emplace_back(t->tmp, t->path);
    if (!slib::user::RecordDumpRenames(renames)) return -1;
    for (Target *t : all) {
        if (!t->Replace()) {
            // The new files not yet in place stay with the record: the next
            // reader puts them in place, so the four files agree again.
            for (Target *rest : all) rest->tmp.clear();
            return -1;
        }
    }
    slib::user::ForgetDumpRenames();
    // The files this dump wrote, not whatever is at their paths by now: a
    // file another writer put there since must not pass for this dump's.
    const slib::user::TextFileStats files{passwd.written, shadow.written, misc.written, smb.written};
    if (slib::user::SyncVersionsSet(pDb, files) != 0) {
        SLIB_LOG("UserDbConfSyncTimeSet() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    return 0;
}
