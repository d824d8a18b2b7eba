// Roots with accounts: the account files read as their formats say, by the
// C library's own reader inside the appliance and field by field, and the
// stand-in vemologset1 records its calls exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim_test_util.h"
#include "slib/str.h"

namespace fs = std::filesystem;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;

namespace {

using testsupport::Lines;

// Every field, empty ones included.
std::vector<std::string> Fields(const std::string &line)
{
    // Splits on every ":" and keeps empty pieces, so "a::b:" gives four fields ("a", "", "b", "")
    // and a line with no colon gives one field, the whole line.
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1) {
        fields.push_back(line.substr(start, colon - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// Digits only: an empty string, a sign or a space makes it false, so "-1" and " 5" are rejected.
bool IsDecimal(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Both the exact length and upper-case digits are required, so a lower-case hash or one a digit
// short fails.
bool IsUpperHex(const std::string &text, size_t length)
{
    return text.size() == length && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Only the accounts kind is set; every other creation option keeps its default.
ApplianceRoot RootWith(sim::Accounts accounts)
{
    sim::CreateOptions options;
    options.accounts = accounts;
    return ApplianceRoot(options);
}

// A name with multibyte UTF-8 bytes, so lookups by it check that non-ASCII names survive the files
// and the readers.
const std::string kJose = "jos\xC3\xA9";

TEST(AccountFixtures, TheSystemsOwnReaderSeesEveryWellFormedAccountAndGroup)
{
    // Both account layouts must pass the same check, and the trace's integer tells which one
    // failed.
    for (sim::Accounts accounts : {sim::Accounts::kLocal, sim::Accounts::kDomainMember}) {
        SCOPED_TRACE(static_cast<int>(accounts));
        ApplianceRoot root = RootWith(accounts);
        // getent lists what it parsed, so every line it drops or mangles shows.
        const simtest::Result all = simtest::Inside(root, "getent passwd; echo --; getent group");
        ASSERT_EQ(all.status, 0) << all.output;
        std::string passwd;
        // The expected passwd text is the file minus its lines without ":", since getent is
        // expected to skip exactly the malformed line and echo every other one unchanged.
        for (const std::string &line : Lines(ReadFile(root.host("/etc/passwd")))) {
            if (line.find(':') != std::string::npos) passwd += line + "\n";
        }
        EXPECT_EQ(all.output, passwd + "--\n" + ReadFile(root.host("/etc/group")));

        // Looks up by number, by the multibyte name, by a plain name and a group by name; each
        // result must match its stored line byte for byte, including bob's still-escaped
        // description.
        const simtest::Result lookups = simtest::Inside(
            root, "getent passwd 1027; getent passwd '" + kJose + "'; getent passwd admin; getent group staff");
        EXPECT_EQ(lookups.status, 0);
        EXPECT_EQ(lookups.output,
                  "bob:x:1027:100:Lab;, room 4;; east wing:/var/services/homes/bob:/bin/csh\n" + kJose +
                      ":x:1028:100:Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez:/var/services/homes/" + kJose + ":/bin/csh\n"
                      "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                      "staff:x:1100:alice,bob," + kJose + "\n");
    }
}

TEST(AccountFixtures, EveryFileHasTheFieldsItsReadersDemand)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);

    // passwd: seven fields, a decimal id; the malformed line has no ":" at all.
    std::map<std::string, std::string> uidOf;
    // Tracks the largest uid so the vemouser.conf index line can be rebuilt at the end.
    int highestUid = 0;
    int malformed = 0;
    for (const std::string &line : Lines(ReadFile(root.host("/etc/passwd")))) {
        SCOPED_TRACE(line);
        if (line.find(':') == std::string::npos) {
            ++malformed;
            continue;
        }
        const std::vector<std::string> f = Fields(line);
        ASSERT_EQ(f.size(), 7u);
        ASSERT_TRUE(IsDecimal(f[2]) && IsDecimal(f[3]));
        EXPECT_EQ(f[1], "x");
        // Maps each well-formed account to its uid; shadow, vemouser.conf and smbpasswd are all
        // checked against this map.
        uidOf[f[0]] = f[2];
        highestUid = std::max(highestUid, std::stoi(f[2]));
    }
    EXPECT_EQ(malformed, 1);
    EXPECT_EQ(uidOf["root"], "0");
    EXPECT_EQ(uidOf["admin"], "1024");
    EXPECT_EQ(uidOf["guest"], "1025");
    EXPECT_EQ(uidOf["alice"], "1026");
    EXPECT_EQ(uidOf[kJose], "1028");

    // The description comes back whole through the library's own unescaping.
    const std::vector<std::string> bob = Fields(Lines(ReadFile(root.host("/etc/passwd")))[6]);
    char desc[64];
    // A positive return means success; here ";," decodes to ":" and ";;" to ";", turning "Lab;,
    // room 4;; east wing" into "Lab: room 4; east wing".
    ASSERT_GT(SLIBStrDecodeColon(bob[4].c_str(), desc, sizeof desc), 0);
    EXPECT_STREQ(desc, "Lab: room 4; east wing");

    // shadow: nine fields, one per passwd account; numbers decimal or empty.
    std::map<std::string, std::vector<std::string>> shadow;
    for (const std::string &line : Lines(ReadFile(root.host("/etc/shadow")))) {
        SCOPED_TRACE(line);
        const std::vector<std::string> f = Fields(line);
        ASSERT_EQ(f.size(), 9u);
        // Fields 2 to 7 are the numeric aging fields; the last field is not checked.
        for (size_t i = 2; i < 8; ++i) EXPECT_TRUE(f[i].empty() || IsDecimal(f[i])) << i;
        shadow[f[0]] = f;
    }
    // Equal counts plus the per-name check below mean shadow holds exactly the passwd accounts, no
    // more and no fewer.
    EXPECT_EQ(shadow.size(), uidOf.size());
    for (const auto &[name, uid] : uidOf) EXPECT_EQ(shadow.count(name), 1u) << name;
    EXPECT_EQ(shadow["alice"][7], "20000");                              // expires
    // A minimum age (field 3) at or above the maximum (field 4) is what keeps bob from changing
    // his password.
    EXPECT_GE(std::stol(shadow["bob"][3]), std::stol(shadow["bob"][4]));  // may not change his password

    // vemouser.conf: the uid index line, the comment line, then name:privilege:mail.
    const std::vector<std::string> misc = Lines(ReadFile(root.host("/etc/vemouser.conf")));
    ASSERT_GE(misc.size(), 3u);
    char index[64];
    // With a highest uid of 1028 this builds "#$_@UID__INDEX@_$1028$".
    std::snprintf(index, sizeof index, "#$%s$%d$", "_@UID__INDEX@_", highestUid);
    EXPECT_EQ(misc[0], index);
    EXPECT_EQ(misc[1], "# record user misc, format \"user_name:user_privilege:user_mail\"");
    for (size_t i = 2; i < misc.size(); ++i) {
        SCOPED_TRACE(misc[i]);
        const std::vector<std::string> f = Fields(misc[i]);
        ASSERT_EQ(f.size(), 3u);
        EXPECT_TRUE(IsDecimal(f[1]));
        EXPECT_EQ(uidOf.count(f[0]), 1u);
    }

    // smbpasswd: seven fields (the last empty), the passwd id, hashes of 32
    // upper-case hex digits, the flags and the change time as written.
    int smbUsers = 0;
    for (const std::string &line : Lines(ReadFile(root.host("/usr/vemo/etc/private/smbpasswd")))) {
        SCOPED_TRACE(line);
        const std::vector<std::string> f = Fields(line);
        ASSERT_EQ(f.size(), 7u);
        // operator[] yields "" for a name missing from passwd, so an unknown account fails here as
        // a uid mismatch.
        EXPECT_EQ(f[1], uidOf[f[0]]);
        EXPECT_TRUE(IsUpperHex(f[2], 32) && IsUpperHex(f[3], 32));
        EXPECT_EQ(f[4], "[U          ]");
        // The change time is "LCT-" followed by exactly eight upper-case hex digits.
        EXPECT_TRUE(f[5].rfind("LCT-", 0) == 0 && IsUpperHex(f[5].substr(4), 8));
        EXPECT_EQ(f[6], "");
        ++smbUsers;
    }
    EXPECT_EQ(smbUsers, 5);  // admin, guest and the three users
}

TEST(AccountFixtures, OnlyTheDomainMemberHasTheDomainSettingsAndMembers)
{
    // A root created without an accounts kind gets no account files and no vemologset1.
    ApplianceRoot none;
    EXPECT_FALSE(fs::exists(none.host("/etc/passwd")));
    EXPECT_FALSE(fs::exists(none.host("/usr/vemo/bin/vemologset1")));

    ApplianceRoot local = RootWith(sim::Accounts::kLocal);
    EXPECT_EQ(ReadFile(local.host("/usr/vemo/etc/smb.conf")),
              "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n\tserver string=Brimbox\n");
    EXPECT_FALSE(fs::exists(local.host("/usr/vemo/etc/private/domain_user")));

    ApplianceRoot member = RootWith(sim::Accounts::kDomainMember);
    EXPECT_EQ(ReadFile(member.host("/usr/vemo/etc/smb.conf")),
              "[global]\n\tworkgroup=EXAMPLE\n\trealm=EXAMPLE.LAN\n\tsecurity=ads\n\tserver string=Brimbox\n");
    EXPECT_EQ(ReadFile(member.host("/usr/vemo/etc/private/domain_user")), "EXAMPLE\\domain_user:\n");
    // Both layouts start with file sharing on, read through the appliance's own key reader.
    for (const ApplianceRoot *root : {&local, &member}) {
        const simtest::Result r = simtest::Inside(*root, "get_key_value /etc/vemoinfo.conf runsamba");
        EXPECT_EQ(r.output, "yes\n");
    }
}

TEST(AccountFixtures, Vemologset1RecordsEachCallAsOneUnambiguousLine)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    // The three calls cover plain arguments, no arguments, and an empty argument plus arguments
    // holding a space, quotes, a backslash, a newline and a tab.
    const simtest::Result r = simtest::Inside(root,
                                              "/usr/vemo/bin/vemologset1 sys err 0x1180050A &&"
                                              " /usr/vemo/bin/vemologset1 &&"
                                              " /usr/vemo/bin/vemologset1 '' 'a b' 'say \"hi\"' 'c:\\d' \"$(printf 'x\\ny\\tz')\"");
    ASSERT_EQ(r.status, 0) << r.output;
    // Each argument is quoted, with quotes and backslashes escaped, a newline written as \n and a
    // tab as \x09; a call with no arguments records an empty line.
    EXPECT_EQ(ReadFile(root.host(sim::kVemologset1CallsPath)),
              "\"sys\" \"err\" \"0x1180050A\"\n"
              "\n"
              "\"\" \"a b\" \"say \\\"hi\\\"\" \"c:\\\\d\" \"x\\ny\\x09z\"\n");
}

// Runs the appliance command through the shell with stderr discarded; returns its exit code, or -1
// when it did not exit normally, such as when a signal killed it.
int Command(const std::string &args)
{
    const int status = std::system((std::string(APPLIANCE_BIN) + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AccountFixtures, CreateCommandTakesTheAccountsKind)
{
    testsupport::TempDir dir;
    ASSERT_EQ(Command("create " + dir.file("member") + " --no-flash --accounts domain"), 0);
    EXPECT_TRUE(fs::exists(dir.file("member/usr/vemo/etc/private/domain_user")));
    EXPECT_TRUE(fs::exists(dir.file("member/usr/vemo/bin/vemologset1")));
    ASSERT_EQ(Command("create " + dir.file("local") + " --no-flash --accounts local"), 0);
    EXPECT_TRUE(fs::exists(dir.file("local/etc/shadow")));
    EXPECT_FALSE(fs::exists(dir.file("local/usr/vemo/etc/private/domain_user")));
    // An unknown accounts kind is a usage error, exit code 2.
    EXPECT_EQ(Command("create " + dir.file("bad") + " --accounts ldap"), 2);
}

}  // namespace
