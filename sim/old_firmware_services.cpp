// The old builds' configuration: network, FTP, file sharing, crontab and the
// legacy layout (see old_firmware.h). Each piece is written for the builds
// whose update converts it, by the same bounds as the migration's gates;
// docs/appliance.md lists what each build gets.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "old_firmware.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

std::string Append(const fs::path &path, const std::string &text)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return "cannot create " + path.parent_path().string() + ": " + ec.message();
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    out.close();
    return out ? std::string() : "cannot write " + path.string();
}

std::string Write(const fs::path &path, const std::string &text)
{
    std::error_code ec;
    fs::remove(path, ec);
    return Append(path, text);
}

// Sets key="value" in a settings file: in place of the key's line, or appended.
std::string SetKey(const fs::path &path, const std::string &key, const std::string &value)
{
    std::ifstream in(path);
    std::string text;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + "=", 0) == 0) {
            if (found) continue;
            line = key + "=\"" + value + "\"";
            found = true;
        }
        text += line + "\n";
    }
    if (!found) text += key + "=\"" + value + "\"\n";
    return Write(path, text);
}

// Files of the services old builds installed and the new firmware drops,
// each with the last build that had it.
const std::pair<const char *, int> kObsoleteFiles[] = {
    {"usr/vemo/etc/rc.atalk", 107},
    {"usr/vemo/etc/papd.conf", 210},
    {"etc/profile", 250},
    {"usr/vemo/etc/rc.d/S78JumboFrame.sh", 251},
    {"usr/vemo/etc/manutil.conf", 902},
    {"usr/vemo/etc/php.ini", 902},
};

}  // namespace

std::string WriteOldServices(const fs::path &root, int build)
{
    std::string error;
    auto run = [&](std::string result) {
        if (error.empty()) error = std::move(result);
    };
    const fs::path info = root / "etc/vemoinfo.conf";

    for (const auto &[file, last] : kObsoleteFiles) {
        if (build <= last) run(Write(root / file, std::string("# ") + file + " of build " + std::to_string(build) + "\n"));
    }

    // The jumbo-frame MTU under its old key, in the old numbering up to 308.
    if (build <= 547) run(SetKey(info, "MTUValue", build <= 250 ? "4074" : "9000"));
    // A passive port range wider than the FTP server's 128 ports.
    if (build <= 659) {
        run(SetKey(info, "ftplowport", "55536"));
        run(SetKey(info, "ftphighport", "65535"));
    }
    // Code pages as numbers.
    if (build <= 807) {
        run(SetKey(info, "codepage", "936"));
        run(SetKey(info, "codepage_mediaservice", "950"));
        run(SetKey(info, "codepage_apple", "10008"));
    }
    // The FTP server's own automatic deny and its host deny list.
    if (build <= 886) {
        run(SetKey(info, "ftpipautodeny", "yes"));
        run(Write(root / "etc/hosts.deny",
                  "# hosts the FTP server refuses\nftpd: 192.168.1.77\nALL: .spam.example\nftpd: 10.0.0.5\n"));
    }
    if (build <= 902) run(SetKey(info, "eventtest", "yes"));

    // Shares with the old write-only FTP option, after whatever sections
    // the accounts wrote.
    if (build <= 867) {
        run(Append(root / "usr/vemo/etc/smb.conf",
                   "[dropbox]\n\tpath=/volume1/dropbox\n\tftp write only = yes\n\tbrowseable=yes\n"
                   "[music]\n\tpath=/volume1/music\n\tftp write only = no\n"));
    }

    // The database clean-ups and the old log clean-up among the system jobs.
    if (build <= 902) {
        run(Append(root / "etc/crontab",
                   "SHELL=/bin/sh\nPATH=/sbin:/bin:/usr/sbin:/usr/bin\n"
                   "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
                   "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a -z -U postgres\n"
                   "0\t0\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n"
                   "30\t3\t*\t*\t0\troot\t/usr/bin/vacuumdb -a -f -U postgres\n"
                   "0\t4\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.ntp.org\n"));
    }

    // The legacy layout: start files in "/etc" and the settings kept under
    // "/writeable".
    if (build <= 261) {
        run(Write(root / "etc/rc", "#!/bin/sh\n# start of a legacy build\nmount -a\n"));
        run(Write(root / "etc/fstab", "/dev/hda1\t/\text3\tdefaults\t1 1\n/dev/hda3\t/volume1\text3\tdefaults\t1 2\n"));
        run(Write(root / "writeable/configs/vemoinfo.conf", "hostname=\"legacy\"\n"));
        run(Write(root / "writeable/configs/rc.d/S99local", "#!/bin/sh\n"));
        run(Write(root / "writeable/logs/messages", "legacy boot\n"));
    }
    return error;
}

}  // namespace sim
