// Reads every set of a backup type's file into records, in file order.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "../file/file_line_reader.h"
#include "backup_internal.h"
#include "owner/owner.h"
#include "slib/backup.h"
#include "slib/file.h"
#include "slib/share.h"
#include "slib/str.h"
#include "slib_module.h"

namespace {

// Lets a unique_ptr release the pair list with SLIBSzListFree.
struct ListFree {
    void operator()(SLIBSZLIST *p) const noexcept { SLIBSzListFree(p); }
};
using UniqueList = std::unique_ptr<SLIBSZLIST, ListFree>;

// The records made so far; released unless handed to the caller.
class Sets {
public:
    // capacity is the section count taken before the file is opened; a failed calloc is reported
    // through Allocated, not here.
    Sets(int type, int capacity)
        : type_(type), capacity_(capacity),
          array_(static_cast<void **>(std::calloc(static_cast<size_t>(capacity), sizeof(void *))))
    {
    }
    // After HandOver the array is null and the count 0, so only records not handed over are
    // released here.
    ~Sets() { VEMOBackupConfFreeAll(array_, count_, type_); }
    Sets(const Sets &) = delete;
    Sets &operator=(const Sets &) = delete;

    bool Allocated() const { return array_ != nullptr; }

    // Builds the record of the set collected in pHash and keeps it. 0 or -1.
    int Store(const char *szName, const SLIBSZHASH *pHash)
    {
        // Counting and reading are two separate opens of the file, so the file may hold more sets
        // now than the array has room for.
        if (count_ >= capacity_) {
            // The file gained a set since it was counted.
            SLIB_LOG("iCount [%d] >= cBkpset [%d].", count_, capacity_);
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            return -1;
        }
        void *record = nullptr;
        // Sets is only built after SetFileOf accepted the type, so any type other than the network
        // one is the local one here.
        if (type_ == BACKUP_TYPE_NETBKP) {
            record = VEMONetBkpConfAlloc(szName, pHash);
            if (record == nullptr) {
                SLIB_LOG("VEMONetBkpConfAlloc() failed!! szCurSetName=[%s], idx=[%d], errno=[0x%04X]", szName,
                         count_, SLIBErrGet());
            }
        } else {
            record = VEMOLocalBkpConfAlloc(szName, pHash);
            if (record == nullptr) {
                SLIB_LOG("VEMOLocalBkpConfAlloc() failed!! szCurSetName=[%s], idx=[%d], errno=[0x%04X]", szName,
                         count_, SLIBErrGet());
            }
        }
        // A failed allocation keeps the error the allocator recorded and leaves count_ unchanged,
        // so the destructor frees only the records that were built.
        if (record == nullptr) return -1;
        array_[count_++] = record;
        return 0;
    }

    // The records and the array become the caller's; none when there is no
    // record (the file lost its sets since it was counted).
    int HandOver(void ***pppConf)
    {
        // With no records, the array stays here for the destructor to free, and *pppConf keeps the
        // null the caller set.
        if (count_ == 0) return 0;
        *pppConf = array_;
        array_ = nullptr;
        return std::exchange(count_, 0);
    }

private:
    int type_;
    int capacity_;
    void **array_;
    int count_ = 0;
};

}  // namespace

// Returns the number of records placed in *pppConf, or 0 with *pppConf null when the file is
// missing or has no sets, or -1. The caller releases the records with VEMOBackupConfFreeAll.
extern "C" int VEMOBackupConfGetAll(void ***pppConf, int type)
{
    const char *szFile = slib_backup::SetFileOf(type);
    if (pppConf == nullptr || szFile == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    *pppConf = nullptr;
    // The count sizes the array before any record is built.
    const int cBkpset = VEMOBackupConfSectionCount(szFile);
    if (cBkpset < 0) {
        SLIB_LOG("VEMOBackupConfSectionCount() failed!! errno=[0x%04X]", SLIBErrGet());
        return -1;
    }
    if (cBkpset == 0) return 0;

    Sets sets(type, cBkpset);
    UniqueList pair(PslSLIBSzListAlloc(512));
    slib_backup::UniqueHash hash(SLIBSzHashAlloc(1024));
    if (!sets.Allocated() || !pair || !hash) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    owner::UniqueFile fp(std::fopen(szFile, "re"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }

    // Holds the name of the set whose keys are being collected. It is valid only while collecting
    // is true.
    char szCurSetName[BACKUP_SET_NAME_SIZE] = {};
    bool collecting = false;
    slib_file::LineReader reader(fp.get());
    while (reader.Next()) {
        char *line = reader.data();
        if (SLIBFileIsSectionLine(line, static_cast<int>(std::strlen(line))) == 1) {
            // A header ends the set before it, so that set's record is built before its keys are
            // cleared.
            if (collecting && sets.Store(szCurSetName, hash.get()) < 0) return -1;
            // If a header's name cannot be parsed, the lines up to the next header are ignored
            // rather than failing the whole read.
            collecting = VEMOShareParseSectionName(line, szCurSetName, sizeof szCurSetName) == 0;
            if (!collecting) {
                SLIB_LOG("Failed to parse section name[%s], errno=[0x%04X]", line, SLIBErrGet());
            }
            // Clearing the hash keeps one set's keys from showing up in the next set.
            SLIBSzHashRemoveAll(hash.get());
            continue;
        }
        if (!collecting) continue;
        if (SLIBStrTrimSpace(line, nullptr) < 0) {
            SLIB_LOG("SLIBStrTrimSpace() failed! szInput[%s], errno=[0x%04X]", line, SLIBErrGet());
            continue;
        }
        if (*line == '\0') continue;
        SLIBSzListRemoveAll(pair.get());
        // The call takes the list by address, so the unique_ptr gives up the pointer and then
        // takes back whatever pointer the call leaves.
        PSLIBSZLIST list = pair.release();
        const int split = SLIBStrSepPair(line, &list);
        pair.reset(list);
        // A line that does not split into a pair is skipped.
        if (split < 0) {
            SLIB_LOG("SLIBStrSepPair [%s] failed!! errno=[0x%04X]", line, SLIBErrGet());
            continue;
        }
        PSLIBSZHASH h = hash.release();
        // Item 0 of the split is the key and item 1 is the value.
        const int set = SLIBSzHashSetValue(&h, SLIBSzListGet(pair.get(), 0), SLIBSzListGet(pair.get(), 1));
        hash.reset(h);
        if (set < 0) {
            SLIB_LOG("SLIBSzHashSetValue() failed. errno=[0x%04X]", SLIBErrGet());
            return -1;
        }
    }
    // Sets on lines never read would silently look absent.
    if (reader.Failed()) {
        SLIB_ERR_SET(reader.Error() == ENOMEM ? SLIB_ERR_OUT_OF_MEMORY : SLIB_ERR_READ);
        return -1;
    }
    // The last set has no header after it, so its record is stored here. For example, three
    // headers with one unparsable name give two records.
    if (collecting && sets.Store(szCurSetName, hash.get()) < 0) return -1;
    return sets.HandOver(pppConf);
}
