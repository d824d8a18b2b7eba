// The old builds' configuration of the backup features and the packages'
// data (see old_firmware.h): the rsync daemon's files, the USB backup keys
// and their crontab job, the network backup sets and their configuration
// backups, the photo thumbnails' folders and the SqueezeCenter package's
// error-message files, each in the form the builds before its conversion
// left it (and in the converted form after). Every old-firmware root gets
// the stand-ins of the database programs.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "old_firmware.h"
#include "package_db_stand_in.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

std::string Write(const fs::path &file, const std::string &text, fs::perms mode = fs::perms(0644))
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return "cannot write " + file.string();
    fs::permissions(file, mode, ec);
    if (ec) return "cannot set the mode of " + file.string() + ": " + ec.message();
    return {};
}

std::string Append(const fs::path &file, const std::string &text)
{
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
    out.close();
    return out ? std::string() : "cannot append to " + file.string();
}

// A folder of the volume and the link "/var/services/<name>" to it, as the
// appliance has its shares.
std::string Share(const fs::path &root, const std::string &name)
{
    std::error_code ec;
    fs::create_directories(root / "volume1" / name, ec);
    if (!ec) fs::create_directories(root / "var/services", ec);
    if (!ec && !fs::exists(fs::symlink_status(root / "var/services" / name))) {
        fs::create_directory_symlink("/volume1/" + name, root / "var/services" / name, ec);
    }
    return ec ? "cannot make the share " + name + ": " + ec.message() : std::string();
}

// The rsync daemon's configuration. Builds up to 483 lack "use chroot = no".
std::string RsyncdConf(int build)
{
    std::string text =
        "uid = 0\n"
        "gid = 0\n"
        "pid file = /var/run/rsyncd.pid\n"
        "lock file = /var/run/rsyncd.lock\n";
    if (build > 483) text += "use chroot = no\n";
    text +=
        "reverse lookup = no\n"
        "\n"
        "[NetBackup]\n"
        "path = /volume1/NetBackup\n"
        "auth users = root,alice,carol\n"
        "secrets file = /etc/rsyncd.secrets\n";
    return text;
}

// The secrets. Builds up to 552 wrote the second field in plain text (or
// none at all); later ones in Base64.
std::string RsyncdSecrets(int build)
{
    if (build > 552) {
        return "root:qeQ5ZbTXVdtxE|c2VjcmV0IQA=\n"
               "alice:qeYTkV2Zq6Jgo|c2VjcmV0AA==\n"
               "carol:qe1oR7o8Lj7fY|YWJj\n";
    }
    return "root:qeQ5ZbTXVdtxE|secret!\n"     // plain: encoded with its zero byte
           "alice:qeYTkV2Zq6Jgo|c2VjcmV0AA==\n"  // Base64 already: kept
           "bob:qeHk8Bz4tGx2s\n"              // no second field: dropped
           "carol:qe1oR7o8Lj7fY|abc\n";       // a multiple of 3: encoded without its zero
}

// Three sets, one with a configuration backup of its source; builds up to
// 770 gave the sets no share list and kept the backups beside the data.
std::string NetBackupSets(const fs::path &root, int build)
{
    const bool old = build <= 770;
    std::string sets;
    for (const char *name : {"docs", "media", "office"}) {
        sets += std::string("[") + name + "]\n"
                "\tbkp_server=\"nas2\"\n"
                "\tbkp_ip=\"192.0.2.7\"\n"
                "\tbkp_auth_user=\"admin\"\n"
                "\tbkp_module=\"NetBackup\"\n"
                "\tlast_bkp_time=\"2009/03/01 02:00\"\n"
                "\tlast_bkp_status=\"0\"\n";
        if (!old) sets += std::string("\tbkp_shares=\"") + name + "\"\n";
    }
    if (std::string error = Write(root / "etc/vemonetbkp.conf", sets, fs::perms(0600)); !error.empty()) return error;

    if (std::string error = Share(root, "NetBackup"); !error.empty()) return error;
    const fs::path share = root / "volume1/NetBackup";
    // Sources that backed up to this box: two with a configuration backup,
    // one without.
    for (const char *source : {"nas3", "nas4"}) {
        const fs::path where = old ? share / source : share / source / "@app";
        const std::string text = std::string("configuration backup of ") + source + "\n";
        if (std::string error = Write(where / "configbackup.dss", text); !error.empty()) return error;
    }
    return Write(share / "nas5/data.bin", "backed-up data\n");
}

}  // namespace

std::string WriteOldBackup(const fs::path &root, int build)
{
    if (std::string error = InstallPackageDbStandIns(root.string()); !error.empty()) return error;
    if (std::string error = Write(root / "etc/rsyncd.conf", RsyncdConf(build)); !error.empty()) return error;
    // Old builds left the secrets readable by everyone.
    if (std::string error = Write(root / "etc/rsyncd.secrets", RsyncdSecrets(build),
                                  fs::perms(build <= 483 ? 0644 : 0640));
        !error.empty()) {
        return error;
    }
    if (build > 483) ::chown((root / "etc/rsyncd.secrets").c_str(), 0, 25);

    // The device's share limit sizes the USB backup's share list.
    if (std::string error = Append(root / "etc.defaults/vemoinfo.conf", "maxshares=\"256\"\n"); !error.empty()) {
        return error;
    }
    if (build <= 681) {
        if (std::string error = Append(root / "etc/vemoinfo.conf",
                                       "usbbkpshares=\"public,photo\"\n"
                                       "usbbkpid=\"20081224153000-3\"\n"
                                       "usbbkpresult=\"success\"\n");
            !error.empty()) {
            return error;
        }
        if (std::string error = Append(root / "etc/crontab", "30\t2\t*\t*\t1,5\troot\t/usr/vemo/bin/vemousbbkp\n");
            !error.empty()) {
            return error;
        }
    } else {
        const std::string set =
            "[MyBackupSet]\n"
            "\tdest_type=\"usbbkp\"\n"
            "\tdest_id=\"20081224153000-3\"\n"
            "\tdest_share=\"usbbackup\"\n"
            "\tbkp_shares=\"public,photo\"\n"
            "\tlast_bkp_time=\"2008/12/24 15:30\"\n"
            "\tlast_bkp_result=\"success\"\n";
        if (std::string error = Write(root / "etc/vemolocalbkp.conf", set, fs::perms(0600)); !error.empty()) {
            return error;
        }
        if (std::string error =
                Append(root / "etc/crontab", "30\t2\t*\t*\t1,5\troot\t/usr/vemo/bin/vemolocalbkp -a \"MyBackupSet\"\n");
            !error.empty()) {
            return error;
        }
    }
    if (std::string error = NetBackupSets(root, build); !error.empty()) return error;

    // Photo thumbnails: builds up to 702 made their folders for the indexer alone.
    if (std::string error = Share(root, "photo"); !error.empty()) return error;
    const fs::perms thumbs = build <= 702 ? fs::perms(0700) : fs::perms(0777);
    for (const char *album : {"2008", "2008/xmas"}) {
        const fs::path folder = root / "volume1/photo" / album / "@eaDir";
        if (std::string error = Write(folder / "SYNOPHOTO_THUMB_S.jpg", "thumb\n", fs::perms(0600)); !error.empty()) {
            return error;
        }
        std::error_code ec;
        fs::permissions(folder, thumbs, ec);
        if (ec) return "cannot set the mode of " + folder.string() + ": " + ec.message();
    }

    // The system's MySQL error messages, and the SqueezeCenter package's,
    // which builds up to 887 shipped as copies.
    const fs::path system = root / "usr/vemo/mysql/share/mysql";
    if (std::string error = Write(system / "english/errmsg.sys", "system errmsg.sys\n"); !error.empty()) return error;
    if (std::string error = Write(system / "errmsg.txt", "system errmsg.txt\n"); !error.empty()) return error;
    const fs::path package = root / "var/packages/SqueezeCenter/target/MySQL";
    std::error_code ec;
    fs::create_directories(package, ec);
    if (ec) return "cannot make " + package.string() + ": " + ec.message();
    if (build <= 887) {
        if (std::string error = Write(package / "errmsg.sys", "package errmsg.sys\n"); !error.empty()) return error;
        if (std::string error = Write(package / "errmsg.txt", "package errmsg.txt\n"); !error.empty()) return error;
    } else {
        fs::create_symlink("/usr/vemo/mysql/share/mysql/english/errmsg.sys", package / "errmsg.sys", ec);
        if (!ec) fs::create_symlink("/usr/vemo/mysql/share/mysql/errmsg.txt", package / "errmsg.txt", ec);
        if (ec) return "cannot link the SqueezeCenter files: " + ec.message();
    }
    return {};
}

}  // namespace sim
