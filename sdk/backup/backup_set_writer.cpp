// The write of one backup set, shared by the network and the local set.
//
// The set files hold the backup server's password: a file made here is
// created 0600 (exclusive create, so another writer's file is never
// truncated), synced, and its directory synced so that the new name
// survives a power cut. A rewrite keeps the file's own mode and owner.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "../file/file_line_reader.h"
#include "backup_internal.h"
#include "owner/owner.h"
#include "slib/durable.h"
#include "slib/file.h"
#include "slib_module.h"

namespace slib_backup {

namespace {

// 1 when szFile has the header of szName, 0 when not (or no file), -1.
int HasSection(const char *szFile, const char *szName)
{
    owner::UniqueFile fp(std::fopen(szFile, "re"));
    if (!fp) {
        if (errno == ENOENT) return 0;
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    slib_file::LineReader reader(fp.get());
    while (reader.Next()) {
        if (SLIBFileMatchSection(reader.data(), static_cast<int>(std::strlen(reader.data())), szName) == 1) {
            return 1;
        }
    }
    if (reader.Failed()) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    return 0;
}

// Makes szFile, empty, when it does not exist. 0 or -1.
int CreateIfMissing(const char *szFile)
{
    struct stat st{};
    if (::stat(szFile, &st) == 0) return 0;
    if (errno != ENOENT) {
        SLIB_LOG("Failed to stat file [%s], errno=[%d/%m]", szFile, errno);
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    owner::UniqueFd fd(::open(szFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        // Made by someone else since the look: theirs to keep, ours to append to.
        if (errno == EEXIST) return 0;
        SLIB_LOG("Failed to open file [%s], errno=[%d/%m]", szFile, errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    if (!slib::SyncDescriptor(fd.get()) || !fd.close() || !slib::SyncParentDirectory(szFile)) {
        SLIB_LOG("Failed to sync file [%s], errno=[%d/%m]", szFile, errno);
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        // Ours and still empty: the failed write leaves no file behind.
        ::unlink(szFile);
        return -1;
    }
    return 0;
}

}  // namespace

int SetWriter::Begin(const char *szOldName, const char *szName)
{
    name_ = szName;
    hash_.reset(SLIBSzHashAlloc(1024));
    if (!hash_) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (szOldName == nullptr || *szOldName == '\0') return 0;
    const int has = HasSection(file_, szOldName);
    if (has <= 0) return has;
    PSLIBSZHASH hash = hash_.release();
    const int rc = SLIBFileGetSection(file_, szOldName, &hash);
    hash_.reset(hash);
    if (rc < 0) return -1;
    existing_ = true;
    oldName_ = szOldName;
    return 0;
}

int SetWriter::Put(const char *szKey, const char *szValue)
{
    PSLIBSZHASH hash = hash_.release();
    const int rc = SLIBSzHashSetValue(&hash, szKey, OrEmpty(szValue));
    hash_.reset(hash);
    return rc < 0 ? -1 : 0;
}

int SetWriter::PutInt(const char *szKey, int value)
{
    return Put(szKey, std::to_string(value).c_str());
}

int SetWriter::Commit()
{
    if (existing_) {
        const int rc = ErrSLIBFileSetSection(file_, oldName_, name_, hash_.get(), kSetLineFormat);
        if (rc <= 0) {
            // 0: the section went away since it was read; the set was not written.
            SLIB_LOG("ErrSLIBFileSetSection() failed!! szFile=[%s], old_section=[%s], new_section=[%s], "
                     "errno=[0x%04X]",
                     file_, oldName_, name_, SLIBErrGet());
            return -1;
        }
        return 0;
    }
    if (CreateIfMissing(file_) < 0) return -1;
    const int rc = ErrSLIBFileAddSection(file_, name_, hash_.get(), kSetLineFormat);
    if (rc <= 0) {
        // 0: a set of that name is there already.
        if (rc == 0) SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        SLIB_LOG("ErrSLIBFileAddSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]", file_, name_,
                 SLIBErrGet());
        return -1;
    }
    return 0;
}

}  // namespace slib_backup
