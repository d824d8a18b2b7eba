// The old builds' configuration: accounts (see old_firmware.h). Written over
// the fixture accounts of `--accounts local` (or `domain`), in what each
// build range left behind:
//
// - up to build 229, no FTP system accounts and no group "ftp", but users
//   who made accounts "ftp", "ftp1" and "ftp2" themselves; later builds have
//   the system accounts "anonymous" and "ftp" (21) and the group "ftp";
// - up to build 555, group "smmsp" without the administrator
//   ("bob,nobody"); later ones with it;
// - up to build 770, homes under the volume's own folder, a domain account
//   "DOMAIN\bob" among the local ones in "/etc/passwd", no
//   "/etc/vemouser.conf" and the users' mail addresses in "/etc/mail";
// - after build 775, the mail service's groups and accounts.
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "old_firmware.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

std::string Read(const fs::path &path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path.string();
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return {};
}

std::string Write(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out ? std::string() : "cannot write " + path.string();
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Join(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// Edits the lines of one file of the root.
template <class Edit>
std::string EditLines(const fs::path &root, const char *file, Edit edit)
{
    const fs::path path = root / file;
    std::string text;
    if (std::string error = Read(path, &text); !error.empty()) return error;
    std::vector<std::string> lines = SplitLines(text);
    edit(lines);
    return Write(path, Join(lines));
}

// Lines that go first, as the firmware that made them added them.
std::string Prepend(const fs::path &root, const char *file, const std::vector<std::string> &first)
{
    return EditLines(root, file, [&](std::vector<std::string> &lines) { lines.insert(lines.begin(), first.begin(), first.end()); });
}

std::string Append(const fs::path &root, const char *file, const std::vector<std::string> &last)
{
    return EditLines(root, file, [&](std::vector<std::string> &lines) { lines.insert(lines.end(), last.begin(), last.end()); });
}

// The local accounts' hashes: those of "password", as the fixture's.
constexpr char kMd5Password[] = "$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70";
constexpr char kSmbPassword[] = "E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C";

// Accounts a user made under the names the FTP service later needed.
std::string WriteUserMadeFtpAccounts(const fs::path &root)
{
    std::vector<std::string> passwd, shadow, smb;
    const struct {
        const char *name;
        int uid;
        const char *desc;
    } users[] = {{"ftp", 1030, "FTP uploads"}, {"ftp1", 1031, ""}, {"ftp2", 1032, ""}};
    for (const auto &u : users) {
        const std::string name = u.name;
        const std::string uid = std::to_string(u.uid);
        passwd.push_back(name + ":x:" + uid + ":100:" + u.desc + ":/volume1/homes/" + name + ":/bin/sh");
        shadow.push_back(name + ":" + kMd5Password + ":15000:0:99999:7:::");
        smb.push_back(name + ":" + uid + ":" + kSmbPassword + ":[U          ]:LCT-4F5C1E00:");
    }
    std::string error = Append(root, "etc/passwd", passwd);
    if (error.empty()) error = Append(root, "etc/shadow", shadow);
    if (error.empty()) error = Append(root, "usr/vemo/etc/private/smbpasswd", smb);
    return error;
}

std::string WriteFtpSystemAccounts(const fs::path &root)
{
    std::string error = Prepend(root, "etc/group", {"ftp:x:21:nobody,ftp,nobody"});
    if (error.empty()) {
        error = Prepend(root, "etc/passwd",
                        {"ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin",
                         "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin"});
    }
    if (error.empty()) error = Prepend(root, "etc/shadow", {"ftp:*:10933:0:99999:7:::", "anonymous:*:10933:0:99999:7:::"});
    return error;
}

std::string WriteMailAccounts(const fs::path &root)
{
    std::string error =
        Prepend(root, "etc/group", {"dovecot:x:143:dovecot", "maildrop:x:126:", "postfix:x:125:postfix"});
    if (error.empty()) {
        error = Prepend(root, "etc/passwd",
                        {"dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin",
                         "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin"});
    }
    if (error.empty()) {
        error = Prepend(root, "etc/shadow", {"dovecot:*:10933:0:99999:7:::", "postfix:*:10933:0:99999:7:::"});
    }
    return error;
}

std::string SetSmmspMembers(const fs::path &root, const std::string &members)
{
    return EditLines(root, "etc/group", [&](std::vector<std::string> &lines) {
        for (std::string &line : lines) {
            if (line.rfind("smmsp:", 0) == 0) line = "smmsp:x:25:" + members;
        }
    });
}

// Homes in the volume's own folder, a domain account the old name service
// wrote into the file, no per-user service file, the mail addresses apart.
std::string WriteOldUserFiles(const fs::path &root)
{
    std::string error = EditLines(root, "etc/passwd", [](std::vector<std::string> &lines) {
        for (std::string &line : lines) {
            const std::string home = ":/var/services/homes/";
            const size_t at = line.find(home);
            if (at != std::string::npos) line.replace(at, home.size(), ":/volume1/homes/");
        }
        lines.push_back("DOMAIN\\bob:x:1029:100:Bob of the domain:/volume1/homes/DOMAIN\\bob:/bin/sh");
    });
    if (error.empty()) {
        std::error_code ec;
        fs::remove(root / "etc/vemouser.conf", ec);
        if (ec) error = "cannot remove " + (root / "etc/vemouser.conf").string() + ": " + ec.message();
    }
    if (error.empty()) {
        error = Write(root / "etc/mail", "admin=admin@example.com\nalice=alice@example.com\nbob=bob@example.com\n");
    }
    return error;
}

}  // namespace

std::string WriteOldAccounts(const fs::path &root, int build)
{
    std::error_code ec;
    if (!fs::exists(root / "etc/passwd", ec)) return "the old-firmware configuration needs the fixture accounts (--accounts)";

    std::string error = build <= 229 ? WriteUserMadeFtpAccounts(root) : WriteFtpSystemAccounts(root);
    if (error.empty()) error = SetSmmspMembers(root, build <= 555 ? "bob,nobody" : "bob,admin,nobody");
    if (error.empty() && build <= 770) error = WriteOldUserFiles(root);
    if (error.empty() && build > 775) error = WriteMailAccounts(root);
    return error;
}

}  // namespace sim
