// Shared by the account-database tests (users, groups, shares): appliance
// roots with accounts, the library's results as text, and the times and
// identities of the files the caches are checked against.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "appliance_root.h"
#include "inside.h"
#include "slib/group.h"
#include "slib/share.h"
#include "temp_dir.h"
#include "slib/err.h"

namespace testsupport {

// A root with the fixture accounts of the given kind (sim/root_layout.cpp).
inline sim::CreateOptions WithAccounts(sim::Accounts accounts)
{
    sim::CreateOptions options;
    options.accounts = accounts;
    return options;
}

inline ApplianceRoot RootWith(sim::Accounts accounts) { return ApplianceRoot(WithAccounts(accounts)); }

// The library's error code as the system prints it.
inline std::string ErrText()
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", SLIBErrGet());
    return text;
}

// "rc" on success, "rc code" on failure: one value to compare.
inline std::string Result(int rc) { return rc < 0 ? std::to_string(rc) + " " + ErrText() : std::to_string(rc); }

// Gives a file a chosen modification time, so that a test's change of a
// text file never depends on the clock (the caches also record inode, size
// and nanoseconds, but a test that names the time is exact).
inline bool SetMtime(const std::string &path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The identity of the file at path (0 when there is none): a file replaced
// by rename has another.
inline ino_t InodeOf(const std::string &path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Builds the group and share caches inside the root by reading them (group
// "staff" and the normal shares): "<result of the group read> <shares>".
inline std::string BuildGroupAndShareCaches(const ApplianceRoot &root)
{
    return testinside::Run(root, [] {
        PVEMOGROUP g = nullptr;
        const int rc = VEMOGroupGet("staff", &g);
        std::free(g);
        PSLIBSZLIST shares = PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK);
        const int listed = VEMOShareEnum(&shares, VEMO_SHARE_KIND_NORMAL);
        SLIBSzListFree(shares);
        return Result(rc) + " " + std::to_string(listed);
    });
}

// The value of key in a section of smb.conf as the share dump writes it
// ("\tkey=value"), or "<none>".
inline std::string SmbConfValue(const std::string &conf, const std::string &section, const std::string &key)
{
    bool inside = false;
    for (const std::string &line : Lines(conf)) {
        if (!line.empty() && line[0] == '[') {
            inside = line == "[" + section + "]";
            continue;
        }
        const std::string prefix = "\t" + key + "=";
        if (inside && line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return "<none>";
}

}  // namespace testsupport
