// Filling an empty store from smb.conf: reserved sections as their line
// lists, shares as records whose user lists are checked against the user
// and group databases, then the file's time as the sync time.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "bdb_internal.h"
#include "share_internal.h"
#include "slib/file.h"
#include "slib/str.h"
#include "slib_module.h"

namespace slib::share {

bool AccountDbs::Open()
{
    if (user_ && group_) {
        return true;
    }
    if (failed_) {
        return false;
    }
    user_.reset(VEMOUserDBOpen());
    if (user_) {
        group_.reset(VEMOGroupDBOpen());
    }
    if (!user_ || !group_) {
        SLIB_LOG("%s database open failed. vemoerr=0x%04X", user_ ? "group" : "user", SLIBErrGet());
        user_.reset();
        failed_ = true;
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return false;
    }
    return true;
}

namespace {

// getline's buffer, grown as it reads.
struct LineBuffer {
    char *p = nullptr;
    size_t cap = 0;
    LineBuffer() = default;
    ~LineBuffer() { std::free(p); }
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
};

// Starts the section a header line opens; false when its lines are to be
// ignored.
bool StartSection(const char *line, Section *section)
{
    char name[kSectionNameBuf];
    if (VEMOShareParseSectionName(line, name, sizeof name) < 0) {
        SLIB_LOG("Failed to parse section name[%s], vemoerr=0x%04X", line, SLIBErrGet());
        return false;
    }
    section->name = name;
    section->type = VEMOShareSectionTypeGet(name);
    section->lines.reset();
    section->keys.reset();
    if (section->type == VEMO_SHARE_SECTION_RESERVED) {
        PSLIBSZLIST list = PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK);
        if (list == nullptr || SLIBSzListPush(&list, name) < 0) {
            SLIBSzListFree(list);
            SLIB_LOG("SLIBSzListPush [%s] failed!! vemoerr=0x%04X", name, SLIBErrGet());
            return false;
        }
        section->lines.reset(list);
        return true;
    }
    section->keys.reset(SLIBSzHashAlloc(SLIB_SZ_MIN_BLOCK));
    if (!section->keys) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        SLIB_LOG("Failed to set section data. section[%s], vemoerr=0x%04X", name, SLIBErrGet());
        return false;
    }
    return true;
}

// Adds a trimmed line to the section; false when the section is dropped.
bool AddLine(char *line, Section *section)
{
    if (section->type == VEMO_SHARE_SECTION_RESERVED) {
        PSLIBSZLIST list = section->lines.release();
        const int rc = SLIBSzListPush(&list, line);
        section->lines.reset(list);
        if (rc < 0) {
            SLIB_LOG("Failed to set section data. section[%s], vemoerr=0x%04X", section->name.c_str(),
                     SLIBErrGet());
            return false;
        }
        return true;
    }
    if (line[0] == '\0') {
        return true;
    }
    UniqueList pair(PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK));
    PSLIBSZLIST raw = pair.release();
    const int split = raw == nullptr ? -1 : SLIBStrSepPair(line, &raw);
    pair.reset(raw);
    PSLIBSZHASH keys = section->keys.release();
    const bool stored = split == 0 && pair->nItem == 2 &&
                        SLIBSzHashSetValue(&keys, SLIBSzListGet(pair.get(), 0), SLIBSzListGet(pair.get(), 1)) >= 0;
    section->keys.reset(keys);
    if (!stored) {
        SLIB_LOG("Failed to set section data. section[%s], vemoerr=0x%04X", section->name.c_str(), SLIBErrGet());
        return false;
    }
    return true;
}

}  // namespace

int ShareDBBuild(std::FILE *fp, PVEMOBDB pDb)
{
    if (fp == nullptr || pDb == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    AccountDbs dbs;
    Section section;
    bool inSection = false;
    // A share that cannot be checked for want of the account databases
    // fails the whole build: a store without it would drop it from smb.conf
    // at the next dump.
    auto flush = [&]() {
        if (inSection && ShareDBSetOne(pDb, section, dbs) < 0) {
            SLIB_LOG("ShareDBSetOne() failed! vemoerr=0x%04X", SLIBErrGet());
            return !dbs.failed();
        }
        return true;
    };

    LineBuffer buf;
    int readErr = 0;
    for (;;) {
        errno = 0;
        if (getline(&buf.p, &buf.cap, fp) < 0) {
            readErr = errno;
            break;
        }
        char *line = buf.p;
        size_t cch = std::strlen(line);
        if (cch > 0 && line[cch - 1] == '\n') line[--cch] = '\0';
        if (SLIBFileIsSectionLine(line, static_cast<int>(cch)) == 1) {
            if (!flush()) {
                return -1;
            }
            inSection = StartSection(line, &section);
        } else if (inSection) {
            SLIBStrTrimSpace(line, nullptr);
            inSection = AddLine(line, &section);
        }
    }
    if (!flush()) {
        return -1;
    }
    if (std::ferror(fp) != 0 || !std::feof(fp)) {
        errno = readErr;
        SLIB_LOG("Fail to read the end of the file. errno=%d/%m", readErr);
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    struct stat st{};
    if (fstat(fileno(fp), &st) != 0) {
        SLIB_LOG("fstat() failed!! errno=%d/%m", errno);
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    if (slib::bdb::SyncVersionSet(pDb, st) != 0) {
        SLIB_LOG("VEMOBDbConfSyncTimeSet() failed!! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    return 0;
}

}  // namespace slib::share
