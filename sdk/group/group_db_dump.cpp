// Rewriting "/etc/group" and "/etc/group_desc" whole from the cache: the
// gid index line, then each local group in the order of its id, and its
// description when it has one.
//
// Both files are written under temporary names, flushed, synced and given
// their mode before they replace the old ones, and the directory is synced
// after each rename: after a power cut either file is the old one or the
// new one, never a part of it, and the group lines a set wrote are not lost
// once the set has returned. The temporary names are opened without
// following a link, so that a link planted there cannot send the group
// lines into another file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "bdb_internal.h"
#include "group_internal.h"
#include "owner/owner.h"
#include "slib/durable.h"
#include "slib_module.h"

namespace {

constexpr mode_t kFileMode = 0644;

owner::UniqueFile OpenTemp(const char *path)
{
    owner::UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    owner::UniqueFile fp;
    if (fd) {
        fp.reset(fdopen(fd.get(), "w"));
        if (fp) (void)fd.release();
    }
    if (!fp) {
        SLIB_LOG("Fail to open file[%s]", path);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
    }
    return fp;
}

unsigned int WriteCode(int err)
{
    return err == ENOSPC ? SLIB_ERR_NO_SPACE : SLIB_ERR_WRITE;
}

// Flushed, on the storage, and of the mode the files have whatever the
// process's umask.
bool Finish(std::FILE *fp, const char *path)
{
    if (std::fflush(fp) != 0) {
        SLIB_LOG("fflush() failed!! errno=%d/%m", errno);
        SLIB_ERR_SET(WriteCode(errno));
        return false;
    }
    if (!slib::SyncDescriptor(fileno(fp))) {
        SLIB_LOG("fsync(%s) failed!! errno=%d/%m", path, errno);
        SLIB_ERR_SET(WriteCode(errno));
        return false;
    }
    if (fchmod(fileno(fp), kFileMode) != 0) {
        SLIB_LOG("fchmod(%s) failed!! errno=%d/%m", path, errno);
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return false;
    }
    return true;
}

bool RenameInPlace(const char *from, const char *to)
{
    switch (slib::RenameDurably(from, to)) {
    case slib::RenameOutcome::kDone: return true;
    case slib::RenameOutcome::kNotRenamed:
        SLIB_LOG("Rename [%s]->[%s] fail, errno=%d/%m", from, to, errno);
        SLIB_ERR_SET(SLIB_ERR_RENAME);
        return false;
    case slib::RenameOutcome::kDirectoryNotSynced: break;
    }
    SLIB_LOG("fsync of the folder of [%s] failed, errno=%d/%m", to, errno);
    SLIB_ERR_SET(SLIB_ERR_WRITE);
    return false;
}

bool RemoveIfThere(const char *path)
{
    if (unlink(path) != 0 && errno != ENOENT) {
        SLIB_LOG("Remove [%s] failed! errno=%d/%m", path, errno);
        SLIB_ERR_SET(SLIB_ERR_REMOVE);
        return false;
    }
    return true;
}

using Lines = std::unordered_map<std::string, std::string>;

bool Load(PVEMOBDB store, Lines *lines)
{
    return slib::bdb::WalkStore(store, [lines](const std::string &key, const std::string &line) {
               (*lines)[key] = line;
               return true;
           }) == 0;
}

bool Put(std::FILE *fp, const std::string &line)
{
    return std::fwrite(line.data(), 1, line.size(), fp) == line.size() && std::fputc('\n', fp) != EOF;
}

}  // namespace

extern "C" int VEMOGroupDBDump(PVEMOGROUPDB pDb)
{
    if (!slib::group::AllOpen(pDb)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    owner::UniqueFile group = OpenTemp(SZF_GROUP_TMP);
    if (!group) return -1;
    owner::UniqueFile desc = OpenTemp(SZF_GROUP_DESC_TMP);
    if (!desc) return -1;

    Lines groupLines;
    Lines descLines;
    if (!Load(pDb->pGRPName, &groupLines) || !Load(pDb->pGRPDesc, &descLines)) {
        return -1;
    }
    void *value = nullptr;
    unsigned int cbValue = 0;
    const int got = VEMOBDbGet(pDb->pGRPGID, SZK_GROUP_DB_CURRENT_GID, CBK_GROUP_DB_CURRENT_GID, &value, &cbValue);
    const owner::UniqueMalloc<void> ownValue(value);
    if (got != 0) {
        return -1;
    }
    int32_t current = 0;
    std::memcpy(&current, value, cbValue < sizeof current ? cbValue : sizeof current);
    if (std::fprintf(group.get(), "#$%s$%d$\n", SZ_GROUP_GID_INDEX, static_cast<int>(current)) < 0) {
        SLIB_ERR_SET(WriteCode(errno));
        return -1;
    }
    bool written = true;
    const int walked = slib::bdb::WalkStore(pDb->pGRPGID, [&](const std::string &, const std::string &key) {
        // Domain groups are the domain's: never written here.
        if (key.find('\\') != std::string::npos) return true;
        const auto line = groupLines.find(key);
        if (line == groupLines.end()) {
            SLIB_LOG("SzSLIBSzHashGetValue(%s) failed", key.c_str());
            SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
            return false;
        }
        written = written && Put(group.get(), line->second);
        const auto descLine = descLines.find(key);
        if (descLine != descLines.end()) written = written && Put(desc.get(), descLine->second);
        return written;
    });
    if (!written) {
        SLIB_ERR_SET(WriteCode(errno));
        return -1;
    }
    if (walked != 0) {
        return -1;
    }
    // A failure before the renames leaves both files as they were; the
    // temporary files stay, and the next dump truncates them.
    if (!Finish(group.get(), SZF_GROUP_TMP) || !Finish(desc.get(), SZF_GROUP_DESC_TMP)) {
        return -1;
    }
    if (!RenameInPlace(SZF_GROUP_TMP, SZF_GROUP) || !RenameInPlace(SZF_GROUP_DESC_TMP, SZF_GROUP_DESC)) {
        SLIB_LOG("GROUPIRenameTempFiles() failed!! errno=%d/%m", errno);
        return -1;
    }
    if (!RemoveIfThere(SZF_GROUP_TMP) || !RemoveIfThere(SZF_GROUP_DESC_TMP)) {
        SLIB_LOG("GROUPIRemoveTempFiles() failed!! errno=%d/%m", errno);
        return -1;
    }
    // The streams are the renamed files: their times are the ones in place.
    if (VEMOGroupDbConfSyncTimeSet(pDb, group.get(), desc.get()) != 0) {
        SLIB_LOG("GroupDbConfSyncTimeSet() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    return 0;
}
