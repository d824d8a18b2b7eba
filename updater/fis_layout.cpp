// The standard and junior flash layouts: partitions described by the RedBoot
// FIS directory, each written in place (or moved and resized) through its
// own MTD device.
#include <cerrno>
#include <memory>
#include <new>

#include "flash_stages.h"
#include "run_state.h"
#include "updater.h"

namespace {

class FisLayout final : public UPDTFlashLayout {
public:
    explicit FisLayout(bool junior) : junior_(junior) {}

    const char *RecordName() const override { return junior_ ? "junior" : "standard"; }
    bool RunsFlashMigration() const override { return true; }
    const char *DirectoryWord() const override { return "directory"; }

    // Two reads: the size of the directory, then the directory into a block
    // of exactly that size.
    int ReadDirectory(UPDTRun &run, const char *func) override
    {
        int cbDir = 0;
        if (VEMOMTDGetPartitionInfo(run.gszDevMtdPartition, nullptr, 0, &cbDir) < 0) {
            UPDT_LOG_AS(func, "fail to get partition info");
            return UPDT_ERR_READ_FIS;
        }
        std::unique_ptr<unsigned char[]> entries(
            new (std::nothrow) unsigned char[cbDir > 0 ? static_cast<size_t>(cbDir) : 1]);
        if (!entries) {
            UPDT_LOG_AS(func, "malloc fail, errno = %d", errno);
            return UPDT_ERR_SPACE;
        }
        int cbRead = 0;
        const int count = VEMOMTDGetPartitionInfo(run.gszDevMtdPartition, entries.get(), cbDir, &cbRead);
        if (count < 0) {
            UPDT_LOG_AS(func, "fail to get partition info");
            return UPDT_ERR_READ_FIS;
        }
        run.fisEntries = std::move(entries);
        run.fisCount = count;
        return UPDT_OK;
    }
    bool FitsSavedDirectory(int) const override { return true; }
    int Plan(UPDTRun &run) override { return UPDTInitPatchInfo(run, run.fisEntries.get(), run.fisCount); }
    int Write(UPDTRun &run) override { return UPDTDoPatch(run, run.fisEntries.get(), run.fisCount); }
    int RollBack(UPDTRun &run) override { return UPDTRollBack(run, run.fisEntries.get(), run.fisCount); }

private:
    bool junior_;
};

}  // namespace

UPDTFlashLayout &UPDTFisLayout(bool junior)
{
    static FisLayout standard(false);
    static FisLayout juniorLayout(true);
    return junior ? juniorLayout : standard;
}
