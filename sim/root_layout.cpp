#include "root_layout.h"

#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "bonding.h"
#include "flash.h"
#include "old_firmware.h"
#include "rsyncd_stand_in.h"
#include "shim/config.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

// Folders every appliance has, whatever the fixtures hold.
constexpr const char *kFolders[] = {
    "etc", "etc.defaults", "tmp", "var/log", "var/run", "usr/vemo/etc", "volume1", "dev", "sys", "bin", "sbin",
    "root", ".sim/newroot", ".vemosim",
};

// Where the preloaded library sits inside the root.
constexpr char kShimInRoot[] = "/usr/lib/vemosim/libvemosim.so";
// A path that is absolute inside the root; relative_path drops its leading "/" so it can be joined
// under the root.
constexpr char kSmtpLibInRoot[] = "/lib/libvemosmtp.so";

// The first sector of partition 1, as the appliance's disks are laid out.
constexpr uint64_t kFirstSector = 63;
// The largest 32-bit value, 4294967295.
constexpr uint64_t kMaxSectors = 0xFFFFFFFFu;

// The value of the settings file's model key; kStandard, and any value the switch does not list,
// give "standard".
const char *ModelName(Model model)
{
    switch (model) {
    case Model::kJunior:
        return "junior";
    case Model::kMSys:
        return "msys";
    case Model::kStandard:
        break;
    }
    return "standard";
}

// Returns the message of the first rule broken, or an empty string. Example: with part1Sectors =
// 1000, partition 3 may start no earlier than sector 1063 (63 + 1000), and the disk needs more
// sectors than that start. A driverBufferErrno of 0 passes and stands for success (see Settings).
std::string Validate(const CreateOptions &o)
{
    const DiskOptions &d = o.disk;
    if (d.part1Sectors == 0) return "partition 1 must have at least one sector";
    if (d.part3Start < kFirstSector + d.part1Sectors) return "partition 3 must start after partition 1 ends";
    if (d.diskSectors <= d.part3Start) return "the disk must end after partition 3 starts";
    // Sector numbers are 32-bit on the appliance (disks of up to 2 TiB).
    if (d.diskSectors > kMaxSectors) return "a disk has at most 4294967295 sectors";
    if (o.raid.disks < 1 || o.raid.disks > 26) return "a RAID array has 1 to 26 member slots";
    if (o.driverBufferErrno < 0 || o.driverBufferErrno > 4095) return "an errno is 1 to 4095";
    if (o.eth0Mtu && (*o.eth0Mtu < 68 || *o.eth0Mtu > 65535)) return "an MTU is 68 to 65535";
    if (o.ethSpeed && (*o.ethSpeed < 1 || *o.ethSpeed > 1000000)) return "a link speed is 1 to 1000000 Mbit/s";
    if (o.hwVersion && o.hwVersion->find('\n') != std::string::npos) return "a hardware version is one line";
    // SetKey writes the identifier between quotes on one line, so a quote or newline would break
    // that line. An empty identifier is checked as the model's default.
    for (char c : o.unique.empty() ? DefaultUnique(o.model) : o.unique) {
        if (c == '"' || c == '\n') return "a model identifier may not contain a quote or a newline";
    }
    return {};
}

// The file is created or truncated. The stream's state is read after close, which flushes, so a
// failed last write is caught too. The parent folder must already exist.
std::string WriteText(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out ? std::string() : "cannot write " + path.string();
}

// Sets key="value" in a settings file: the key's line is replaced where it
// is, or the line is appended.
std::string SetKey(const fs::path &path, const std::string &key, const std::string &value)
{
    // A missing file reads as empty and is created holding just the new line. Keys match exactly
    // on the text before the first "="; the first match is replaced and later ones are dropped.
    // Example: "a=1\nunique=x\nunique=y\n" with key unique and value z becomes
    // "a=1\nunique=\"z\"\n".
    std::ifstream in(path);
    std::string line;
    std::string text;
    bool found = false;
    const std::string wanted = key + "=\"" + value + "\"";
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line.substr(0, eq) == key) {
            if (found) continue;
            line = wanted;
            found = true;
        }
        text += line + "\n";
    }
    if (!found) text += wanted + "\n";
    return WriteText(path, text);
}

// start and size count sectors; the partition's last sector is start + size - 1.
struct Partition {
    int number;
    uint64_t start;
    uint64_t size;
    const char *type;  // hexadecimal, as sfdisk shows it
};

// Partition 1 starts at sector 63. Partition 2 fills the gap up to partition 3 and exists only
// when there is a gap. Partition 3 runs to the disk's last sector. Example: part1Sectors 4980480
// ends at sector 4980542, so with part3Start 5253183, partition 2 starts at 4980543 and has 272640
// sectors.
std::vector<Partition> PartitionTable(const DiskOptions &d, bool raid)
{
    // A RAID device keeps every partition in an array (type fd).
    const char *system = raid ? "fd" : "83";
    // 83 and 82 are the MBR types of a Linux partition and a Linux swap partition.
    const char *swap = raid ? "fd" : "82";
    std::vector<Partition> table = {{1, kFirstSector, d.part1Sectors, system}};
    const uint64_t swapStart = kFirstSector + d.part1Sectors;
    if (d.part3Start > swapStart) table.push_back({2, swapStart, d.part3Start - swapStart, swap});
    table.push_back({3, d.part3Start, d.diskSectors - d.part3Start, system});
    return table;
}

// md's version-0.90 superblock takes the last 64 KiB, on a 64 KiB boundary.
uint64_t ArraySizeKib(const DiskOptions &d)
{
    // Sectors halve to KiB, the size is rounded down to a multiple of 64 KiB, and 64 KiB come off.
    // Example: 4980480 sectors give 2490240 KiB, already a multiple of 64, so the result is
    // 2490176. 1001 sectors give 500, then 448, then 384. Members under 128 KiB give 0.
    const uint64_t member = d.part1Sectors / 2;
    return member >= 128 ? (member & ~uint64_t{63}) - 64 : 0;
}

// Builds the settings file as key=value lines. MSys always reports whole_flash=yes. driver_buffer
// reads ok for 0, enosys for ENOSYS, or the errno number otherwise. Each disk gets one
// "disk.<disk>.<n>" line per partition, giving first sector, last sector, size and type.
std::string Settings(const CreateOptions &o)
{
    std::ostringstream s;
    s << "# What this virtual appliance's kernel answers; read by libvemosim.so, sfdisk\n"
         "# and the runner. Keys: docs/appliance.md.\n";
    s << "model=" << ModelName(o.model) << "\n";
    const std::string hw = o.hwVersion.value_or(DefaultHardwareVersion(o.model));
    // An empty hardware version leaves the key out.
    if (!hw.empty()) s << "hw_version=" << hw << "\n";
    s << "whole_flash=" << (o.wholeFlash || o.model == Model::kMSys ? "yes" : "no") << "\n";
    s << "whole_flash_call=ok\n";
    if (o.driverBufferErrno == 0) {
        s << "driver_buffer=ok\n";
    } else if (o.driverBufferErrno == ENOSYS) {
        s << "driver_buffer=enosys\n";
    } else {
        s << "driver_buffer=errno:" << o.driverBufferErrno << "\n";
    }
    if (o.eth0Mtu) s << "eth0_mtu=" << *o.eth0Mtu << "\n";
    if (o.ethSpeed) s << "eth_speed=" << *o.ethSpeed << "\n";
    std::vector<std::string> disks = {"hda"};
    if (o.raid.enabled) {
        // An explicit size wins over the one derived from partition 1; device_bytes is that size
        // times 1024.
        const uint64_t kib = o.raid.sizeKib.value_or(ArraySizeKib(o.disk));
        s << "md0.state=" << (o.raid.stopped ? "stopped" : "running") << "\n"
          << "md0.level=" << o.raid.level << "\n"
          << "md0.size_kib=" << kib << "\n"
          << "md0.raid_disks=" << o.raid.disks << "\n"
          << "md0.device_bytes=" << kib * 1024 << "\n"
          << "md0.sync=0 0 0\n";
        // With RAID, the single hda gives way to sda, sdb and so on, one per member slot;
        // Validate's limit of 26 keeps the letters within a to z.
        disks.clear();
        for (int i = 0; i < o.raid.disks; ++i) disks.push_back(std::string("sd") + static_cast<char>('a' + i));
    }
    for (const std::string &disk : disks) {
        for (const Partition &p : PartitionTable(o.disk, o.raid.enabled)) {
            // Example: part1Sectors 4980480 gives "disk.hda.1=63 4980542 4980480 83".
            s << "disk." << disk << "." << p.number << "=" << p.start << " " << p.start + p.size - 1 << " " << p.size
              << " " << p.type << "\n";
        }
    }
    return s.str();
}

// Makes /dev/md0 an empty file. For each member slot i it makes a folder
// sys/block/md0/md/dev-sd<letter>1 holding state "in_sync" and slot i, stopping at the first
// failure.
std::string WriteRaid(const fs::path &root, const RaidOptions &raid)
{
    // The array device is a plain file; the preloaded library answers its requests.
    std::string error = WriteText(root / "dev/md0", "");
    for (int i = 0; i < raid.disks && error.empty(); ++i) {
        const fs::path member = root / "sys/block/md0/md" / (std::string("dev-sd") + static_cast<char>('a' + i) + "1");
        std::error_code ec;
        fs::create_directories(member, ec);
        if (ec) return "cannot create " + member.string() + ": " + ec.message();
        error = WriteText(member / "state", "in_sync\n");
        if (error.empty()) error = WriteText(member / "slot", std::to_string(i) + "\n");
    }
    return error;
}

std::string InstallShim(const fs::path &root)
{
    std::error_code ec;
    const fs::path target = root / fs::path(kShimInRoot).relative_path();
    fs::create_directories(target.parent_path(), ec);
    // A folder that could not be made makes the copy fail, and only the copy's error is reported.
    fs::copy_file(SIM_SHIM_PATH, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::string("cannot install ") + SIM_SHIM_PATH + ": " + ec.message();
    // The dynamic loader of every program inside loads it first, whatever
    // the program's environment.
    return WriteText(root / "etc/ld.so.preload", std::string(kShimInRoot) + "\n");
}

// Absolute inside the root and stripped with relative_path before joining; kScriptsDir is already
// relative.
constexpr char kRcNetworkInRoot[] = "/etc/rc.network";
constexpr char kScriptsDir[] = "etc/sysconfig/network-scripts";

// The network start script's stand-in, and the bond the root starts with.
std::string InstallNetwork(const fs::path &root, Bond bond)
{
    std::error_code ec;
    const fs::path script = root / fs::path(kRcNetworkInRoot).relative_path();
    fs::copy_file(SIM_RC_NETWORK_PATH, script, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::string("cannot install ") + SIM_RC_NETWORK_PATH + ": " + ec.message();
    fs::permissions(script, fs::perms(0755), ec);
    fs::create_directories(root / kScriptsDir, ec);
    if (ec) return "cannot create " + (root / kScriptsDir).string() + ": " + ec.message();
    if (bond == Bond::kNone) return {};
    // Mode 4 is the bonding driver's 802.3ad mode. Any bond other than k8023ad and kAlb gets
    // active-backup with eth0 as primary.
    const char *options = bond == Bond::k8023ad ? "mode=4 use_carrier=0 miimon=100 updelay=100 lacp_rate=fast"
                          : bond == Bond::kAlb  ? "mode=balance-alb use_carrier=0 miimon=100 updelay=100"
                                                : "mode=active-backup use_carrier=0 miimon=100 updelay=100 primary=eth0";
    std::string error = WriteText(root / kScriptsDir / "ifcfg-bond0",
                                  "DEVICE=bond0\nBOOTPROTO=static\nONBOOT=yes\nIPADDR=192.168.1.10\n"
                                  "NETMASK=255.255.255.0\nNETWORK=192.168.1.0\nBROADCAST=192.168.1.255\n"
                                  "USERCTL=no\nBONDING_OPTS=\"" +
                                      std::string(options) + "\"\n");
    for (const char *port : {"eth0", "eth1"}) {
        if (error.empty()) {
            error = WriteText(root / kScriptsDir / (std::string("ifcfg-") + port),
                              "DEVICE=" + std::string(port) +
                                  "\nBOOTPROTO=none\nONBOOT=yes\nUSERCTL=no\nMASTER=bond0\nSLAVE=yes\n");
        }
    }
    if (error.empty() && !BuildBonds(root.string(), nullptr)) error = "cannot set up the bond of " + root.string();
    return error;
}

// The SMTP library the mail notification loads, as a box has it.
std::string InstallSmtpLibrary(const fs::path &root)
{
    // Copies the built SMTP library into the root's /lib; a folder that could not be made shows up
    // as the copy's error.
    std::error_code ec;
    const fs::path target = root / fs::path(kSmtpLibInRoot).relative_path();
    fs::create_directories(target.parent_path(), ec);
    fs::copy_file(SIM_SMTP_LIB_PATH, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::string("cannot install ") + SIM_SMTP_LIB_PATH + ": " + ec.message();
    return {};
}

// The account files as the appliance keeps them. Every local account's
// password is "password" (guest has none); the shadow and SMB hashes are
// those of it. bob's description is "Lab: room 4; east wing", stored with
// its colon and semicolon escaped; the line without any ":" is the
// malformed one every reader must skip.
constexpr char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "smmsp:x:25:25:sendmail:/var/spool/mqueue:/sbin/nologin\n"
    "nobody:x:99:99:nobody:/nonexistent:/sbin/nologin\n"
    "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
    "guest:x:1025:100:Guest:/nonexistent:/sbin/nologin\n"
    "alice:x:1026:100:Alice Archer:/var/services/homes/alice:/bin/csh\n"
    "bob:x:1027:100:Lab;, room 4;; east wing:/var/services/homes/bob:/bin/csh\n"
    "this line has no field separator\n"
    "jos\xC3\xA9:x:1028:100:Jos\xC3\xA9 N\xC3\xBA\xC3\xB1""ez:/var/services/homes/jos\xC3\xA9:/bin/csh\n";

// alice's account expires on day 20000; bob may not change his password
// (minimum days above the maximum).
constexpr char kShadow[] =
    "root:*:15000:0:99999:7:::\n"
    "smmsp:*:15000:0:99999:7:::\n"
    "nobody:*:15000:0:99999:7:::\n"
    "admin:$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70:15000:0:99999:7:::\n"
    "guest::15000:0:99999:7:::\n"
    "alice:$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70:15000:0:99999:7::20000:\n"
    "bob:$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70:15000:100000:99999:7:::\n"
    "jos\xC3\xA9:$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70:15000:0:99999:7:::\n";

// administrators holds admin, and staff holds three of the local users; the other groups list no
// members.
constexpr char kGroup[] =
    "root:x:0:\n"
    "smmsp:x:25:\n"
    "nobody:x:99:\n"
    "users:x:100:\n"
    "administrators:x:101:admin\n"
    "staff:x:1100:alice,bob,jos\xC3\xA9\n";

// The free-text descriptions of the groups that have one.
constexpr char kGroupDesc[] =
    "administrators:System administrators\n"
    "staff:Everyone on the lab floor\n";

// The uid index names the id handed out last.
constexpr char kVemouserConf[] =
    "#$_@UID__INDEX@_$1028$\n"
    "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
    "admin:31:\n"
    "guest:0:\n"
    "alice:3:alice@example.com\n"
    "bob:1:bob@example.com\n"
    "jos\xC3\xA9:3:\n";

// LM and NT hashes of "password", and of the empty password for guest.
constexpr char kSmbpasswd[] =
    "admin:1024:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-4F5C1E00:\n"
    "guest:1025:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-4F5C1E00:\n"
    "alice:1026:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-4F5C1E00:\n"
    "bob:1027:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-4F5C1E00:\n"
    "jos\xC3\xA9:1028:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-4F5C1E00:\n";

// Written for a device that is not a domain member: user-level security.
constexpr char kSmbConfLocal[] =
    "[global]\n"
    "\tworkgroup=WORKGROUP\n"
    "\tsecurity=user\n"
    "\tserver string=Brimbox\n";

// Written for a domain member: ADS security with its realm.
constexpr char kSmbConfDomain[] =
    "[global]\n"
    "\tworkgroup=EXAMPLE\n"
    "\trealm=EXAMPLE.LAN\n"
    "\tsecurity=ads\n"
    "\tserver string=Brimbox\n";

// One domain account and one domain group, each named domain\name (a single backslash in the file)
// and followed by a colon. Both are written only for a domain member.
constexpr char kDomainUser[] = "EXAMPLE\\domain_user:\n";
constexpr char kDomainGroup[] = "EXAMPLE\\domain users:\n";

// The C library's lookups inside the appliance (getent, getpwnam) read the
// account files and nothing else.
constexpr char kNsswitch[] = "passwd: files\ngroup: files\nshadow: files\n";

constexpr char kVemologset1InRoot[] = "/usr/vemo/bin/vemologset1";

// Makes only the two usr/vemo folders and relies on CreateRoot having made etc. It writes every
// account file, limits shadow and smbpasswd to their owner (0600) and adds the domain files for a
// domain member. It then sets runsamba=yes in the live settings, where SetKey keeps the keys
// CreateRoot wrote, and copies the vemologset1 tool.
std::string WriteAccounts(const fs::path &root, Accounts accounts)
{
    std::error_code ec;
    for (const char *folder : {"usr/vemo/etc/private", "usr/vemo/bin"}) {
        fs::create_directories(root / folder, ec);
        if (ec) return "cannot create " + (root / folder).string() + ": " + ec.message();
    }
    const bool domain = accounts == Accounts::kDomainMember;
    const std::pair<const char *, const char *> files[] = {
        {"etc/passwd", kPasswd},
        {"etc/shadow", kShadow},
        {"etc/group", kGroup},
        {"etc/group_desc", kGroupDesc},
        {"etc/vemouser.conf", kVemouserConf},
        {"etc/nsswitch.conf", kNsswitch},
        {"usr/vemo/etc/private/smbpasswd", kSmbpasswd},
        {"usr/vemo/etc/smb.conf", domain ? kSmbConfDomain : kSmbConfLocal},
    };
    for (const auto &[file, text] : files) {
        if (std::string error = WriteText(root / file, text); !error.empty()) return error;
    }
    ::chmod((root / "etc/shadow").c_str(), 0600);
    ::chmod((root / "usr/vemo/etc/private/smbpasswd").c_str(), 0600);
    if (domain) {
        if (std::string error = WriteText(root / "usr/vemo/etc/private/domain_user", kDomainUser); !error.empty()) {
            return error;
        }
        if (std::string error = WriteText(root / "usr/vemo/etc/private/domain_group", kDomainGroup);
            !error.empty()) {
            return error;
        }
    }
    // File sharing runs on both kinds of device.
    if (std::string error = SetKey(root / "etc/vemoinfo.conf", "runsamba", "yes"); !error.empty()) return error;
    const fs::path tool = root / fs::path(kVemologset1InRoot).relative_path();
    fs::copy_file(SIM_VEMOLOGSET1_PATH, tool, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::string("cannot install ") + SIM_VEMOLOGSET1_PATH + ": " + ec.message();
    return {};
}

}  // namespace

// The folder named by SIM_FIXTURES_DIR.
std::string DefaultFixtures()
{
    return SIM_FIXTURES_DIR;
}

// Joined as text, root plus kConfigPath names from outside the root the file that programs inside
// read at kConfigPath.
std::string SettingsPath(const std::string &root)
{
    return root + vemosim::kConfigPath;
}

// Any model the switch does not list gets the standard identifier. Validate and CreateRoot use
// this when no identifier is given.
std::string DefaultUnique(Model model)
{
    switch (model) {
    case Model::kJunior:
        return "brimbox_powerpc_ds107_junior";
    case Model::kMSys:
        return "brimbox_powerpc_ds409m";
    case Model::kStandard:
        break;
    }
    return "brimbox_powerpc_rs407";
}

// The standard model, and any unlisted one, get the last version. Settings uses this when no
// version is given.
std::string DefaultHardwareVersion(Model model)
{
    switch (model) {
    case Model::kJunior:
        return "DS107-1.0-j";
    case Model::kMSys:
        return "DS409M-1.0";
    case Model::kStandard:
        break;
    }
    return "RS407-1.0";
}

std::string CreateRoot(const std::string &path, const CreateOptions &options)
{
    if (std::string error = Validate(options); !error.empty()) return error;
    std::error_code ec;
    // A missing path or an empty folder is accepted, so a root is never built over another's
    // files.
    if (fs::exists(path, ec) && !fs::is_empty(path, ec)) {
        return path + " exists and is not empty";
    }
    fs::create_directories(path, ec);
    if (ec) return "cannot create " + path + ": " + ec.message();
    // The root is the appliance's "/": every user may enter it, whatever
    // mode the folder it was made in gave it.
    ::chmod(path.c_str(), 0755);
    const fs::path root(path);
    for (const char *folder : kFolders) {
        fs::create_directories(root / folder, ec);
        if (ec) return "cannot create " + (root / folder).string() + ": " + ec.message();
    }
    ::chmod((root / "tmp").c_str(), 01777);
    if (!options.fixtures.empty()) {
        // Fixtures are copied over the standard folders, with symbolic links copied as links.
        fs::copy(options.fixtures, path, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) return "cannot copy fixtures from " + options.fixtures + ": " + ec.message();
    }
    // The console is a plain file here, so what a program writes to it can be read back.
    std::ofstream(root / "dev/console", std::ios::app);
    // The usual /dev links into /proc/self, which resolve for whatever process runs inside.
    const std::pair<const char *, const char *> links[] = {
        {"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"}, {"stdout", "/proc/self/fd/1"},
        {"stderr", "/proc/self/fd/2"},
    };
    for (const auto &[name, target] : links) {
        fs::create_symlink(target, root / "dev" / name, ec);
    }
    // The dynamic loader's cache of this machine, so that its programs start inside.
    fs::copy_file("/etc/ld.so.cache", root / "etc/ld.so.cache", fs::copy_options::overwrite_existing, ec);

    // The device's settings: the factory copy and the live one agree on what
    // the device is.
    const std::string unique = options.unique.empty() ? DefaultUnique(options.model) : options.unique;
    const bool junior = options.model == Model::kJunior;
    // Written to both the factory and the live copy with SetKey, so other keys from the fixtures
    // survive; the junior model reports no MTU support.
    std::vector<std::pair<std::string, std::string>> keys = {
        {"unique", unique},
        {"supportraid", options.raid.enabled ? "yes" : "no"},
        {"supportMTU", junior ? "no" : "yes"},
    };
    for (const char *file : {"etc.defaults/vemoinfo.conf", "etc/vemoinfo.conf"}) {
        for (const auto &[key, value] : keys) {
            if (std::string error = SetKey(root / file, key, value); !error.empty()) return error;
        }
    }
    // The MTU goes to the live copy only.
    if (options.eth0Mtu) {
        if (std::string error = SetKey(root / "etc/vemoinfo.conf", "eth0_mtu", std::to_string(*options.eth0Mtu));
            !error.empty()) {
            return error;
        }
    }
    // VERSION is rewritten whole, replacing any copy from the fixtures; the minor version and
    // build phase are fixed at 1 and 0.
    std::string error = WriteText(root / "etc.defaults/VERSION",
                                  "majorversion=\"" + std::to_string(options.majorVersion) +
                                      "\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"" +
                                      std::to_string(options.buildNumber) + "\"\n");
    if (error.empty() && !options.ramdisk) {
        // The installed system keeps the boot ramdisk's mount point; the ramdisk itself has none.
        fs::create_directories(root / "initrd", ec);
        if (ec) error = "cannot create " + (root / "initrd").string() + ": " + ec.message();
    }
    // From here on, each step runs only while every earlier one has succeeded.
    if (error.empty() && options.raid.enabled) error = WriteRaid(root, options.raid);
    if (error.empty() && options.flash.enabled) {
        error = CreateFlash(path, options.model, options.buildNumber, options.flash);
    }
    if (error.empty() && options.accounts != Accounts::kNone) error = WriteAccounts(root, options.accounts);
    if (options.oldConfig) {
        if (error.empty()) error = WriteOldAccounts(root, options.buildNumber);
        if (error.empty()) error = WriteOldServices(root, options.buildNumber);
        if (error.empty()) error = WriteOldBackup(root, options.buildNumber);
    }
    if (error.empty()) error = WriteText(SettingsPath(path), Settings(options));
    if (error.empty()) error = WriteText(root / fs::path(vemosim::kCallLogPath).relative_path(), "");
    if (error.empty()) error = InstallShim(root);
    if (error.empty()) error = InstallSmtpLibrary(root);
    if (error.empty()) error = InstallNetwork(root, options.bond);
    if (error.empty()) error = InstallRsyncdStandIn(path);
    return error;
}

}  // namespace sim
