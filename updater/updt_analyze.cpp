// Whether the unpacked package may be installed on this device, and the
// flags the rest of the run needs from that analysis.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "migration.h"
#include "owner/owner.h"
#include "run_state.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/raid.h"
#include "updater.h"

namespace {

// Unique model names that may get the legacy layout. They are matched against the package's unique
// name without regard to case, and only for old builds; see the test in the analysis.
const char *const kLegacyModels[] = {"tolvane_ixp420_1hd", "kestrane_ixp420_1hd", "kestrane_powerpc_r55x+_1hd",
                                     "tolvane_powerpc_1hd"};

// The installed firmware's version keys are read from here. The package's own keys come from
// VERSION in the work directory.
constexpr const char kVersionDefaults[] = "/etc.defaults/VERSION";
constexpr const char kSpaceMessage[] =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default.";

// Version fields kept as text, each buffer's size bounding what Read stores. All four go into the
// "Upgrade from version" line, and only major and build are turned into numbers.
struct Version {
    char major[5] = {};
    char minor[5] = {};
    char phase[17] = {};
    char build[9] = {};
};

// A decimal number read from the start of a value. Text that does not begin
// with a digit counts as 0 (so "-5" and "+1201" are no build numbers), and a
// number past the type's range stays at its largest value instead of
// wrapping to a small or negative one.
template <typename T>
T Decimal(const char *text)
{
    constexpr T kMax = std::numeric_limits<T>::max();
    T value = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
        const T digit = static_cast<T>(*p - '0');
        // For int, kMax is 2147483647. At value 214748364 and digit 8, (2147483647 - 8) / 10 is
        // 214748363, which is less than value, so kMax is returned instead of wrapping. Digit 7
        // gives 214748364, which is not less, so the value becomes exactly kMax.
        if (value > (kMax - digit) / 10) return kMax;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

bool Read(const char *file, const char *key, char *buf, int size)
{
    // Only a positive return counts as read; zero and negative both make the caller's step fail.
    return SLIBFileGetKeyValue(file, key, buf, size, 0) > 0;
}

bool IsLegacyModel(const char *unique)
{
    for (const char *model : kLegacyModels) {
        if (strcasecmp(unique, model) == 0) return true;
    }
    return false;
}

bool CanOpenDir(const char *path)
{
    // Only whether opendir returned a handle matters; the handle goes into owner::UniqueDir and is
    // not kept.
    return owner::UniqueDir(opendir(path)) != nullptr;
}

// Lines of the analysis carry its name, also when a helper writes them.
constexpr const char *kAnalyze = "ErrUPDTIAnalyze_WholeSystem";

// Legacy layout: "defaultfs" must be known before the new firmware boots.
int PrepareLegacyLayout(UPDTRun &run)
{
    // Set before any check below, so it stays set even when this returns UPDT_ERR_DEFAULTFS or
    // UPDT_ERR_SPACE.
    run.gblLegacyLayout = 1;
    char defaultFs[80] = {};
    // A configured value is left as it is. Only when it is missing is one taken from the defaults,
    // or else "reiserfs", and written into the configuration file.
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "defaultfs", defaultFs, sizeof defaultFs, 0) <= 0) {
        UPDT_LOG_SRC_COLON_AS(kAnalyze, "can not get [%s] in [%s]", "defaultfs", SZF_VEMOINFO_CONF);
        std::memset(defaultFs, 0, sizeof defaultFs);
        if (SLIBFileGetKeyValue(SZF_VEMOINFO_DEFAULTS, "defaultfs", defaultFs, sizeof defaultFs, 0) <= 0) {
            UPDT_LOG_SRC_COLON_AS(kAnalyze, "can not get [%s] in [%s]", "defaultfs", SZF_VEMOINFO_DEFAULTS);
            std::snprintf(defaultFs, sizeof defaultFs, "%s", "reiserfs");
        }
        if (SLIBFileSetKeyValue(SZF_VEMOINFO_CONF, "defaultfs", defaultFs, "%s=\"%s\"\n") <= 0) {
            UPDT_LOG_SRC_COLON_AS(kAnalyze, "can not set [%s=%s] to %s", "defaultfs", defaultFs, SZF_VEMOINFO_CONF);
            return UPDT_ERR_DEFAULTFS;
        }
    }
    struct statfs fs {};
    // A failed statfs skips the space check. For example, f_bavail 500 with f_bsize 4096 is
    // 2048000 bytes, which shifts to 1 MiB and fails.
    if (statfs("/writeable", &fs) == 0) {
        const unsigned long long availMiB =
            static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize) >> 20;
        if (availMiB < 2) return UPDT_ERR_SPACE;
    }
    return UPDT_OK;
}

}  // namespace

int ErrUPDTIAnalyze_WholeSystem(UPDTRun &run)
{
    char versionPath[512];
    std::snprintf(versionPath, sizeof versionPath, "%s/%s", run.gszWorkDir, "VERSION");
    struct stat st {};
    // The package's VERSION must be a regular, non-empty file with the owner-read bit set; the
    // mode bit is checked, not whether this process can read it.
    if (stat(versionPath, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR) || st.st_size <= 0) {
        UPDT_LOG("the file [%s]", versionPath);
        return UPDT_ERR_READ_PATCH_VERSION;
    }

    char orgUnique[33] = {};
    if (!Read(SZF_VEMOINFO_DEFAULTS, "unique", orgUnique, sizeof orgUnique)) return UPDT_ERR_READ_MODEL;

    Version org;
    if (!Read(kVersionDefaults, "majorversion", org.major, sizeof org.major)) {
        UPDT_LOG("fail to read major version");
        return UPDT_ERR_READ_VERSION;
    }
    if (!Read(kVersionDefaults, "minorversion", org.minor, sizeof org.minor)) {
        UPDT_LOG("fail to read minor version");
        return UPDT_ERR_READ_VERSION;
    }
    if (!Read(kVersionDefaults, "buildphase", org.phase, sizeof org.phase)) {
        UPDT_LOG("fail to read buildphase");
        return UPDT_ERR_READ_VERSION;
    }
    if (!Read(kVersionDefaults, "buildnumber", org.build, sizeof org.build)) {
        UPDT_LOG("fail to read buildnumber");
        return UPDT_ERR_READ_VERSION;
    }
    const int orgMajor = Decimal<int>(org.major);
    const int orgBuild = Decimal<int>(org.build);
    // Decimal also gives 0 for text that starts with no digit, so a non-numeric major or build is
    // refused here too.
    if (orgMajor == 0 || orgBuild == 0) {
        UPDT_LOG("buildnumber or major version == 0");
        return UPDT_ERR_READ_VERSION;
    }

    char newUnique[33] = {};
    if (!Read(versionPath, "unique", newUnique, sizeof newUnique)) return UPDT_ERR_READ_PATCH_MODEL;
    Version neu;
    char extract[128] = {};
    if (!Read(versionPath, "majorversion", neu.major, sizeof neu.major)) {
        UPDT_LOG("fail to read new major version");
        return UPDT_ERR_READ_PATCH_VERSION;
    }
    if (!Read(versionPath, "minorversion", neu.minor, sizeof neu.minor)) {
        UPDT_LOG("fail to read new minor version");
        return UPDT_ERR_READ_PATCH_VERSION;
    }
    if (!Read(versionPath, "buildphase", neu.phase, sizeof neu.phase)) {
        UPDT_LOG("fail to read new build phase");
        return UPDT_ERR_READ_PATCH_VERSION;
    }
    if (!Read(versionPath, "buildnumber", neu.build, sizeof neu.build)) {
        UPDT_LOG("fail to read new build number");
        return UPDT_ERR_READ_PATCH_VERSION;
    }
    if (!Read(versionPath, "extractsize", extract, sizeof extract)) {
        UPDT_LOG("fail to get patch size");
        return UPDT_ERR_READ_PATCH_VERSION;
    }
    const int newMajor = Decimal<int>(neu.major);
    const int newBuild = Decimal<int>(neu.build);
    // Taken as KiB. Text with no leading digit gives 0, and then only the reserve in
    // UPDTIsSystemPartitionSufficient is needed.
    const long long extractKiB = Decimal<long long>(extract);
    if (newMajor == 0 || newBuild == 0) {
        UPDT_LOG("buildnumber or major version == 0");
        return UPDT_ERR_READ_PATCH_VERSION;
    }

    if (newMajor < 2 || orgMajor < 2) {
        UPDT_LOG_SRC_LINE("orgMajorVersion=%d", orgMajor);
        return UPDT_ERR_PATCH;
    }
    // Only a strictly higher build passes. The same build fails whatever the minor versions or
    // phases say.
    if (newBuild <= orgBuild) {
        UPDT_LOG("orgBuildNumber = %d, newBuildNumber=%d", orgBuild, newBuild);
        return UPDT_ERR_VERSION;
    }
    // Compares at most 32 characters, which is what each buffer holds before its terminator. An
    // empty name on either side fails even when both are empty.
    if (orgUnique[0] == '\0' || newUnique[0] == '\0' || strncasecmp(orgUnique, newUnique, 32) != 0) {
        UPDT_LOG("szOrgCompany = [%s], szNewCompany=[%s]", orgUnique, newUnique);
        return UPDT_ERR_COMPANY;
    }

    // The build test comes first, so the model list and the directory are looked at only for
    // builds up to 261.
    if (orgBuild <= 261 && IsLegacyModel(newUnique) && CanOpenDir("/writeable")) {
        const int rc = PrepareLegacyLayout(run);
        if (rc != UPDT_OK) return rc;
    }

    // Build 284 turns the driver buffer off and, only on the junior layout with that one model,
    // asks for the FIS directory recovery. Other builds up to 350 only turn the buffer off.
    if (orgBuild == 284) {
        run.gblDriverBuffer = 0;
        if (run.gblJunior && strncasecmp(orgUnique, "kestrane_powerpc_r55x+_1hd", 32) == 0) run.gblRecoverFISDir = 1;
    } else if (orgBuild <= 350) {
        run.gblDriverBuffer = 0;
    }

    // This runs after the legacy preparation, so a space failure here still leaves gblLegacyLayout
    // set and any defaultfs write made.
    if (!UPDTIsSystemPartitionSufficient(extractKiB)) {
        UPDTSetExtraMessage(kSpaceMessage);
        return UPDT_ERR_SPACE;
    }

    // Inside the boot ramdisk the migration flags are not set here and keep whatever they held.
    if (!run.gblRamdisk) SetConfigUpdateFlags(run, orgBuild);

    char line[256];
    std::snprintf(line, sizeof line, "Upgrade from version %s.%s.%s.%s to version %s.%s.%s.%s", org.major, org.minor,
                  org.phase, org.build, neu.major, neu.minor, neu.phase, neu.build);
    UPDTLogWrite(line);
    run.versionChange = line;
    return UPDT_OK;
}

int UPDTIsSystemPartitionSufficient(long long extractKiB)
{
    unsigned long long capacityKiB = 0;
    // Only a return of exactly 1 takes the RAID path; any other value sizes partition 1 of
    // /dev/hda.
    if (conf_support_raid() == 1) {
        RAID_INFO *info = nullptr;
        const int rc = raid_info_get("/dev/md0", &info);
        if (rc != 1) {
            UPDT_LOG_SRC_LINE("Failed to get RAID info, err=%d, errno=0x%X", rc, SLIBErrGet());
            return 0;
        }
        capacityKiB = info->deviceBytes / 1024;
        raid_info_free(info);
    } else {
        // A negative return is a failure; otherwise it is the size in sectors, taken below as two
        // per KiB. For example, 530082 sectors gives 265041 KiB.
        long long sectors = RCPartitionConfigs(1, "/dev/hda", nullptr, nullptr);
        if (sectors < 0) {
            UPDT_LOG_SRC_LINE("RCPartitionConfigs(/dev/hda1) failed");
            return 0;
        }
        // The partition is grown to this size when the new firmware first boots.
        if (UPDTIsSystemPartitionResizable(static_cast<unsigned long long>(sectors)) == 1) sectors = 722862;
        capacityKiB = static_cast<unsigned long long>(sectors) / 2;
    }
    // The reserve is added without overflow: a size near the type's limit
    // needs more than any partition has, it does not wrap to a small one.
    constexpr long long kReserveKiB = 10240;
    // For example, extractKiB 100000 needs 110240 KiB, while a size within 10240 of the limit
    // saturates to the largest value and fails.
    const long long needKiB =
        extractKiB > std::numeric_limits<long long>::max() - kReserveKiB ? std::numeric_limits<long long>::max()
                                                                          : extractKiB + kReserveKiB;
    if (extractKiB < 0 || needKiB > static_cast<long long>(capacityKiB)) {
        UPDT_LOG_SRC_LINE("System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(capacityKiB),
                     needKiB);
        return 0;
    }
    return 1;
}

int UPDTIsSystemPartitionResizable(unsigned long long sectors)
{
    uint32_t start = 0;
    // Only partition 3's start sector is wanted here; the returned size serves just to detect
    // failure.
    if (RCPartitionConfigs(3, "/dev/hda", &start, nullptr) < 0) {
        UPDT_LOG_SRC_LINE("RCPartitionConfigs(/dev/hda3) failed");
        return 0;
    }
    // Resizing needs partition 3 to start past sector 1333331 and partition 1 to have exactly one
    // of two sizes. Any other size gives 0 even when the start allows it.
    if (start <= 1333331) {
        UPDT_LOG_SRC_LINE("System Partition is not resizeable. (%lu)", static_cast<unsigned long>(start));
        return 0;
    }
    return (sectors == 273042 || sectors == 530082) ? 1 : 0;
}
