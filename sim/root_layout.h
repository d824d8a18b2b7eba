// Appliance roots: a throwaway directory laid out as the appliance's "/", for
// a device of a chosen kind. The `appliance create` command is a thin layer
// over CreateRoot; docs/appliance.md describes every setting and the files
// it produces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum class Model {
    kStandard,  // eight flash partitions
    kJunior,    // six flash partitions; a junior model identifier and hardware version
    kMSys,      // the whole-flash layout
};

// The md array "/dev/md0" of a RAID device.
struct RaidOptions {
    bool enabled = false;
    int level = 1;                      // md level: -1 linear, 0, 1, 4, 5, 6
    int disks = 2;                      // member slots, all filled by in-sync members sda1, sdb1, ...
    std::optional<uint64_t> sizeKib;    // array size; default: what md makes of partition 1
    bool stopped = false;               // the array is not running (its requests answer ENODEV)
};

// The first disk's partition table, as sfdisk lists it: partition 1 (the
// system volume) from sector 63, partition 2 (swap) up to partition 3,
// partition 3 from part3Start to the end of the disk.
struct DiskOptions {
    uint64_t part1Sectors = 530082;
    uint64_t part3Start = 1333332;
    uint64_t diskSectors = 312581808;  // 160 GB
};

// What the factory writes into the directory partition.
enum class FisDirectory {
    kGood,      // one entry per partition, in the layout's order
    kBuild284,  // what the junior firmware build 284 left behind (see docs)
    kErased,    // an erased directory block: no entry at all
};

// The flash and its device nodes "/dev/mtd0".. (sim/flash.h).
struct FlashOptions {
    // The root has a flash and its device nodes. Off here, so that roots of
    // tests written for a device without flash stay so; `appliance create`
    // turns it on unless told --no-flash.
    bool enabled = false;
    std::optional<int> buildNumber;      // build named in the images; unset: the root's build
    // Data lengths of the factory images, by partition name (default: the
    // geometry's), at most the partition's length.
    std::vector<std::pair<std::string, uint32_t>> dataLengths;
    FisDirectory directory = FisDirectory::kGood;
};

// The account files of the user and group databases ("/etc/passwd",
// "/etc/shadow", "/etc/group", "/etc/vemouser.conf", the SMB password file
// and a minimal "/usr/vemo/etc/smb.conf"); docs/appliance.md lists their lines.
enum class Accounts {
    kNone,          // none of them: the root has only what the fixtures bring
    kLocal,         // system accounts, admin, guest and local users; not a domain member
    kDomainMember,  // the same, on a member of an ADS domain with file sharing running and one domain user
};

// A bond "bond0" over eth0 and eth1 that the root starts with.
enum class Bond {
    kNone,
    k8023ad,        // IEEE 802.3ad dynamic link aggregation (mode=4)
    kAlb,           // adaptive load balancing (mode=balance-alb)
    kActiveBackup,  // active-backup (mode=active-backup)
};

struct CreateOptions {
    std::string fixtures;                   // folder copied into the root first (DefaultFixtures())
    Model model = Model::kStandard;
    std::string unique;                     // model identifier; empty: the model's default
    std::optional<std::string> hwVersion;   // unset: the model's default; empty: no such file
    int majorVersion = 2;                   // of the running firmware (/etc.defaults/VERSION)
    int buildNumber = 1200;
    bool ramdisk = false;                   // running in the boot ramdisk: no /initrd
    bool wholeFlash = false;                // the kernel reports the whole-flash layout (always for kMSys)
    int driverBufferErrno = 0;              // the kernel refuses the flash driver buffer with this errno
    std::optional<int> eth0Mtu;             // saved jumbo-frame MTU of eth0 (and eth0's MTU under --net)
    // The speed (Mbit/s) SIOCETHTOOL reports for every Ethernet port
    // (setting "eth_speed"); unset: this machine's kernel's answer.
    std::optional<int> ethSpeed;
    // The interface files describe this bond, and the bonding stand-in has
    // it up (sim/bonding.h); otherwise eth0 and eth1 stand alone.
    Bond bond = Bond::kNone;
    RaidOptions raid;
    DiskOptions disk;
    FlashOptions flash;
    // With accounts, the root also gets the stand-in "/usr/vemo/bin/vemologset1".
    Accounts accounts = Accounts::kNone;
    // The configuration older builds left (sim/old_firmware.h), for the
    // build the root runs (buildNumber); written after the accounts.
    bool oldConfig = false;
};

// Makes a fresh root at path (which must not exist or be empty). Returns an
// empty string or an error message.
std::string CreateRoot(const std::string &path, const CreateOptions &options);

// The model identifier and hardware version a model gets by default.
std::string DefaultUnique(Model model);
std::string DefaultHardwareVersion(Model model);

// The fixture tree shipped with the sources (compiled in by the build).
std::string DefaultFixtures();

// Where the stand-in "/usr/vemo/bin/vemologset1" of a root with accounts
// records its calls, inside the root.
inline constexpr char kVemologset1CallsPath[] = "/.vemosim/vemologset1.calls";

// Where the settings of a root's simulated kernel are kept, from outside.
std::string SettingsPath(const std::string &root);

}  // namespace sim
