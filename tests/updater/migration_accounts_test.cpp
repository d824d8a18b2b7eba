// The account and mail-service migrations in process, each inside a
// virtual appliance with the fixture accounts: the "smmsp" member list, the
// FTP system accounts and the user-made accounts and groups moved out of
// their names, the homes in "/etc/passwd", "/etc/vemouser.conf" and the mail
// service's accounts; the files they leave byte for byte, their log lines
// and results, and the old-firmware accounts the virtual appliance makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "account_test_support.h"
#include "appliance_root.h"
#include "inside.h"
#include "migration_accounts.h"
#include "root_layout.h"
#include "run_state.h"
#include "temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testsupport::ApplianceRoot;
using testsupport::InodeOf;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace fs = std::filesystem;

using Step = int (*)(UPDTRun &);

ApplianceRoot LocalRoot()
{
    // Every test starts from a fresh root with the local-account fixtures; each call makes a new
    // one, so cases in a loop do not see each other's files.
    return testsupport::RootWith(sim::Accounts::kLocal);
}

// Runs steps one after another inside the root; their results, " "-joined.
std::string RunSteps(const ApplianceRoot &root, const std::vector<Step> &steps)
{
    // All steps share one UPDTRun, so state an earlier step leaves in it reaches the later ones.
    // Every step runs even after one fails: results 0 and -1 give "0 -1".
    return testinside::Run(root, [&] {
        UPDTRun run;
        std::string results;
        for (Step step : steps) results += (results.empty() ? "" : " ") + std::to_string(step(run));
        return results;
    });
}

std::string RunStep(const ApplianceRoot &root, Step step)
{
    return RunSteps(root, {step});
}

// The captured log's messages with their line numbers as "L": the texts
// are fixed, where they are in the source is not.
std::vector<std::string> Logged(const ApplianceRoot &root)
{
    // Each pattern masks the line number in one of the updater's message styles. They are anchored
    // at the start and applied in order, so "updater.c:123 x" becomes "updater.c:L x" and "Foo(12)
    // x" becomes "Foo(L) x".
    static const std::regex kLineNumbers[] = {
        std::regex(R"(^(updater\.c):\d+ )"),        // "updater.c:123 "
        std::regex(R"(^(\w+) \(\d+\) )"),           // "function (123) "
        std::regex(R"(^(\w+)\(\d+\) )"),            // "function(123) "
        std::regex(R"(^(updater\.c \(\w+\)):\d+ )"),  // "updater.c (function):123 "
    };
    // Replacement i goes with pattern i, so both arrays must stay in step.
    static const char *const kMasks[] = {"$1:L ", "$1 (L) ", "$1(L) ", "$1:L "};
    std::vector<std::string> messages;
    for (const std::string &line : testsupport::Lines(root.messages())) {
        // The text starts after the first ": " that follows the first space, which drops the
        // facility and tag; a line without one is kept whole.
        const size_t tag = line.find(": ", line.find(' '));
        std::string text = tag == std::string::npos ? line : line.substr(tag + 2);
        for (size_t i = 0; i < std::size(kLineNumbers); ++i) text = std::regex_replace(text, kLineNumbers[i], kMasks[i]);
        messages.push_back(text);
    }
    return messages;
}

// The account files a step may change, as they are now.
struct AccountFiles {
    std::string passwd, shadow, group, groupDesc, vemouser, smbpasswd;
    // Compares all six files at once, so one expectation proves a step changed nothing else.
    bool operator==(const AccountFiles &) const = default;
};

AccountFiles Files(const ApplianceRoot &root)
{
    // ReadFile yields an empty string for a missing or unreadable file, so a missing file and an
    // empty one compare equal here.
    return {ReadFile(root.host("/etc/passwd")),       ReadFile(root.host("/etc/shadow")),
            ReadFile(root.host("/etc/group")),        ReadFile(root.host("/etc/group_desc")),
            ReadFile(root.host("/etc/vemouser.conf")), ReadFile(root.host("/usr/vemo/etc/private/smbpasswd"))};
}

// Names left in a folder that begin with a prefix (the new files of a rewrite).
std::vector<std::string> Leftovers(const ApplianceRoot &root, const std::string &folder, const std::string &prefix)
{
    // With prefix "passwd." this finds extra files whose names start "passwd.", left beside the
    // target by an unfinished rewrite; a file named exactly by the prefix is not counted.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(root.host(folder))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name != prefix) names.push_back(name);
    }
    return names;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st{};
    // stat follows links and gives 0 for a missing file, which no expected mode equals.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Field n (from 0) of the line of a name in a ":"-separated file, or "<none>".
std::string FieldOf(const std::string &text, const std::string &name, size_t n)
{
    // Only the first line starting with the name and ':' counts, so "ftp" never matches "ftp1:".
    // For "alice:x:1026:100:..." and n 2, the loop skips two colons and returns "1026". With n 0
    // it returns the name itself, which is a way to test that a line exists.
    for (const std::string &line : testsupport::Lines(text)) {
        if (line.rfind(name + ":", 0) != 0) continue;
        size_t start = 0;
        for (size_t i = 0; i < n; ++i) start = line.find(':', start) + 1;
        return line.substr(start, line.find(':', start) - start);
    }
    return "<none>";
}

// ---------------------------------------------------------------- smmsp

constexpr char kGroupBefore[] = "root:x:0:\n";
// The lines around the smmsp line let each case check that only that line changes.
constexpr char kGroupAfter[] =
    "nobody:x:99:\n"
    "users:x:100:\n"
    "administrators:x:101:admin\n";

struct SmmspCase {
    const char *members;
    const char *expected;  // null: the file is left as it is
};

TEST(SmmspGroup, AddsTheAdministratorAsAWholeMemberBeforeNobodyOrLast)
{
    // In these cases, "admin" goes before the first whole member "nobody", or else at the end.
    // Empty members are dropped, and "ADMIN" already counts as the administrator, so the file is
    // left alone.
    const SmmspCase cases[] = {
        {"bob,nobody", "bob,admin,nobody"},
        {"bob", "bob,admin"},
        {"bob,admin,nobody", nullptr},
        {"ADMIN", nullptr},
        // Whole names: neither is the administrator, and bob stays.
        {"sysadmin", "sysadmin,admin"},
        {"nobody,bob", "admin,nobody,bob"},
        {"nobodyelse", "nobodyelse,admin"},
        // No comma to find, or no member at all.
        {"nobody", "admin,nobody"},
        {"", "admin"},
        {"bob,,nobody,", "bob,admin,nobody"},
    };
    for (const SmmspCase &c : cases) {
        SCOPED_TRACE(c.members);
        ApplianceRoot root = LocalRoot();
        const std::string before =
            std::string(kGroupBefore) + "smmsp:x:25:" + c.members + "\n" + kGroupAfter;
        WriteFile(root.host("/etc/group"), before);
        // When nothing changes, the file must keep its inode, which proves it was not rewritten;
        // rewrites replace the file, as the passwd test shows.
        const ino_t inode = InodeOf(root.host("/etc/group"));

        // The step returns 0 in every case, including the ones it leaves alone.
        EXPECT_EQ(RunStep(root, &CheckAndUpdateSmmspGroup), "0");
        if (c.expected == nullptr) {
            EXPECT_EQ(ReadFile(root.host("/etc/group")), before);
            EXPECT_EQ(InodeOf(root.host("/etc/group")), inode) << "rewritten without a change";
        } else {
            EXPECT_EQ(ReadFile(root.host("/etc/group")),
                      std::string(kGroupBefore) + "smmsp:x:25:" + c.expected + "\n" + kGroupAfter);
        }
        EXPECT_THAT(Logged(root), IsEmpty());
    }
}

TEST(SmmspGroup, LogsAndLeavesTheFileWhenThereIsNoLineToExtend)
{
    // Each case lacks a line to extend. Either the near-miss name "smmspx" does not match the key
    // "smmsp:", or the file is absent, or the line has no fourth field.
    const struct {
        const char *name;
        const char *group;  // null: no group file
        const char *logged;
    } cases[] = {
        {"no smmsp line", "root:x:0:\nsmmspx:x:26:\n",
         "updater.c (CheckAndUpdateSmmspGroup):L SLIBFileGetLine() failed! file=[/etc/group] key=[smmsp:] "
         "errno=[0x2000]"},
        {"no group file", nullptr,
         "updater.c (CheckAndUpdateSmmspGroup):L SLIBFileGetLine() failed! file=[/etc/group] key=[smmsp:] "
         "errno=[0x0900]"},
        {"no member field", "smmsp:x:25\n",
         "updater.c (CheckAndUpdateSmmspGroup):L no member list in [smmsp:x:25] of /etc/group"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root = LocalRoot();
        if (c.group == nullptr) {
            fs::remove(root.host("/etc/group"));
        } else {
            WriteFile(root.host("/etc/group"), c.group);
        }
        EXPECT_EQ(RunStep(root, &CheckAndUpdateSmmspGroup), "-1");
        // The file is left byte for byte, and the single log line names the cause.
        EXPECT_EQ(ReadFile(root.host("/etc/group")), c.group == nullptr ? "" : c.group);
        EXPECT_THAT(Logged(root), ElementsAre(c.logged));
    }
}

// ---------------------------------------------------------------- FTP accounts

constexpr char kSystemFtpGroup[] = "ftp:x:21:nobody,ftp,nobody\n";
constexpr char kAnonymousPasswd[] = "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n";
constexpr char kAnonymousShadow[] = "anonymous:*:10933:0:99999:7:::\n";
constexpr char kFtpPasswd[] = "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n";
constexpr char kFtpShadow[] = "ftp:*:10933:0:99999:7:::\n";

constexpr char kMd5OfSecret[] = "$1$ftpsalt1$";  // any hash the copy must carry over as it is
constexpr char kLmOfSecret[] = "012046483184B37353025E1DC52D7ECD";
constexpr char kNtOfSecret[] = "A4E95E29D8383AC9F976D93D529F1951";

void AppendTo(const ApplianceRoot &root, const std::string &file, const std::string &text)
{
    // A missing file is treated as empty, so the text becomes the whole file.
    WriteFile(root.host(file), ReadFile(root.host(file)) + text);
}

// A local account as the user database writes it (the description
// escaped), with its own password hashes.
void AddUser(const ApplianceRoot &root, const std::string &name, int uid, const std::string &desc = "")
{
    const std::string id = std::to_string(uid);
    AppendTo(root, "/etc/passwd", name + ":x:" + id + ":100:" + desc + ":/var/services/homes/" + name + ":/bin/sh\n");
    // Each user's shadow hash is kMd5OfSecret followed by the name, so a copy's hash shows whose
    // hash it carries. Field 7 (expiry) is 21000, and the smbpasswd line holds the uid and both
    // hashes.
    AppendTo(root, "/etc/shadow", name + ":" + kMd5OfSecret + name + ":15000:0:99999:7::21000:\n");
    AppendTo(root, "/usr/vemo/etc/private/smbpasswd",
             name + ":" + id + ":" + kLmOfSecret + ":" + kNtOfSecret + ":[U          ]:LCT-4F5C1E00:\n");
}

TEST(FtpAccounts, ADeviceWithTheSystemAccountsGetsNoLineAndNoCopy)
{
    ApplianceRoot root = LocalRoot();
    // With the system ftp group and the ftp and anonymous accounts already at the top, the step
    // has nothing to add and must change none of the six files.
    WriteFile(root.host("/etc/group"), kSystemFtpGroup + ReadFile(root.host("/etc/group")));
    WriteFile(root.host("/etc/passwd"), std::string(kFtpPasswd) + kAnonymousPasswd + ReadFile(root.host("/etc/passwd")));
    WriteFile(root.host("/etc/shadow"), std::string(kFtpShadow) + kAnonymousShadow + ReadFile(root.host("/etc/shadow")));
    const AccountFiles before = Files(root);

    EXPECT_EQ(RunStep(root, &UPDTAddFtpAccounts), "0");
    EXPECT_EQ(Files(root), before);
    EXPECT_THAT(Logged(root), IsEmpty());
}

TEST(FtpAccounts, AddsTheMissingSystemLinesFirstInTheirFiles)
{
    ApplianceRoot root = LocalRoot();
    const AccountFiles before = Files(root);

    EXPECT_EQ(RunStep(root, &UPDTAddFtpAccounts), "0");
    AccountFiles expected = before;
    // The system lines go to the front of their files, ftp before anonymous, and shadow keeps mode
    // 0600.
    expected.group = kSystemFtpGroup + before.group;
    expected.passwd = std::string(kFtpPasswd) + kAnonymousPasswd + before.passwd;
    expected.shadow = std::string(kFtpShadow) + kAnonymousShadow + before.shadow;
    EXPECT_EQ(Files(root), expected);
    EXPECT_EQ(ModeOf(root.host("/etc/shadow")), 0600u);
    EXPECT_THAT(Logged(root), IsEmpty());
}

TEST(FtpAccounts, CopiesAUserMadeAccountToTheFirstFreeNumberWithItsPassword)
{
    // With ftp, ftp1 and ftp2 taken, the copy of "ftp" is ftp3, the first free numbered name;
    // "anonymous" alone moves to anonymous1.
    const struct {
        const char *name;
        std::vector<std::pair<std::string, int>> users;  // made before the step
        const char *copied;                              // the account that moves
        const char *copy;
    } cases[] = {
        {"ftp with ftp1 and ftp2 taken", {{"ftp", 1030}, {"ftp1", 1031}, {"ftp2", 1032}}, "ftp", "ftp3"},
        {"anonymous", {{"anonymous", 1040}}, "anonymous", "anonymous1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root = LocalRoot();
        // Only the account that moves gets a description, with ';' and ',' in it, to show that the
        // copy carries it over as it stands.
        for (const auto &[name, uid] : c.users) AddUser(root, name, uid, name == c.copied ? "Uploads;, team" : "");
        const AccountFiles before = Files(root);

        EXPECT_EQ(RunStep(root, &UPDTAddFtpAccounts), "0");
        EXPECT_THAT(Logged(root), IsEmpty());
        const AccountFiles after = Files(root);
        const std::string copied = c.copied;
        const std::string copy = c.copy;
        // The account stays as it was; the copy has a new id, group 100,
        // the description, expiry and every password hash of the account.
        EXPECT_EQ(FieldOf(after.passwd, copied, 2), FieldOf(before.passwd, copied, 2));
        EXPECT_EQ(FieldOf(after.shadow, copied, 1), FieldOf(before.shadow, copied, 1));
        EXPECT_EQ(FieldOf(after.passwd, copy, 3), "100");
        EXPECT_EQ(FieldOf(after.passwd, copy, 4), "Uploads;, team");
        // The copy's hash is the copied account's own (kMd5OfSecret plus that name), not another
        // user's.
        EXPECT_EQ(FieldOf(after.shadow, copy, 1), kMd5OfSecret + copied);
        EXPECT_EQ(FieldOf(after.shadow, copy, 7), "21000");
        EXPECT_EQ(FieldOf(after.smbpasswd, copy, 2), kLmOfSecret);
        EXPECT_EQ(FieldOf(after.smbpasswd, copy, 3), kNtOfSecret);
        const std::string copyUid = FieldOf(after.passwd, copy, 2);
        // The copy's uid lies above 1024 and clashes with none of the accounts made here.
        EXPECT_GT(std::stoi(copyUid), 1024);
        for (const auto &[name, uid] : c.users) EXPECT_NE(copyUid, std::to_string(uid));
        // The name stays the user's: no system line under it, the other one added.
        EXPECT_EQ(FieldOf(after.passwd, copied, 2), std::to_string(c.users.front().second));
        // The system account of the other name is still added with uid 21, and so is the system
        // group, since no user-made group holds "ftp".
        const std::string other = copied == "ftp" ? "anonymous" : "ftp";
        EXPECT_EQ(FieldOf(after.passwd, other, 2), "21");
        EXPECT_EQ(FieldOf(after.group, "ftp", 2), "21");
    }
}

TEST(FtpAccounts, AUserMadeGroupKeepsItsMembersUnderTheFirstFreeNumber)
{
    ApplianceRoot root = LocalRoot();
    // A user-made group "ftp" with ftp1 taken moves its members to ftp2, while the ftp account
    // line is still the system one.
    AppendTo(root, "/etc/group", "ftp:x:65540:alice,bob\nftp1:x:65541:\n");

    EXPECT_EQ(RunStep(root, &UPDTAddFtpAccounts), "0");
    const AccountFiles after = Files(root);
    EXPECT_EQ(FieldOf(after.group, "ftp2", 3), "alice,bob");
    // Group "ftp" is still the user's: the system group is not added.
    EXPECT_EQ(FieldOf(after.group, "ftp", 2), "65540");
    EXPECT_THAT(after.group, ::testing::Not(::testing::HasSubstr(kSystemFtpGroup)));
    EXPECT_EQ(FieldOf(after.passwd, "ftp", 2), "21");
    EXPECT_THAT(Logged(root), IsEmpty());
}

TEST(FtpAccounts, FailsWhenNoNumberedNameIsFreeOrALineCannotBeAdded)
{
    const struct {
        const char *name;
        std::function<void(const ApplianceRoot &)> setUp;
        std::vector<std::string> logged;
    } cases[] = {
        {"ftp1 to ftp63 taken for a user-made group",
         [](const ApplianceRoot &root) {
             // Taking ftp1 to ftp63 for a group, or ftp1 to ftp127 for an account, leaves the step
             // no numbered name in these cases, and it fails with one log line.
             std::string groups = "ftp:x:1100:alice\n";
             for (int n = 1; n <= 63; ++n) groups += "ftp" + std::to_string(n) + ":x:" + std::to_string(2000 + n) + ":\n";
             AppendTo(root, "/etc/group", groups);
         },
         {"UPDTAddFtpAccounts (L) Failed to add ftp user/group."}},
        {"ftp1 to ftp127 taken for a user-made account",
         [](const ApplianceRoot &root) {
             std::string users = "ftp:x:1500:100::/nonexist:/bin/sh\n";
             for (int n = 1; n <= 127; ++n) {
                 users += "ftp" + std::to_string(n) + ":x:" + std::to_string(1500 + n) + ":100::/nonexist:/bin/sh\n";
             }
             AppendTo(root, "/etc/passwd", users);
         },
         {"UPDTAddFtpAccounts (L) Failed to add ftp user/group."}},
        {"shadow cannot be written",
         [](const ApplianceRoot &root) {
             // A folder at /etc/shadow makes adding a line there fail after the earlier lines went
             // in.
             fs::remove(root.host("/etc/shadow"));
             fs::create_directory(root.host("/etc/shadow"));
         },
         {"AddFtpAccountLines (L) Failed to SLIBFileAddLine in to /etc/shadow.",
          "UPDTAddFtpAccounts (L) Failed to add ftp user/group."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root = LocalRoot();
        c.setUp(root);
        const AccountFiles before = Files(root);

        EXPECT_EQ(RunStep(root, &UPDTAddFtpAccounts), "-1");
        // The log lines must match exactly and in order.
        EXPECT_THAT(Logged(root), ElementsAreArray(c.logged));
        AccountFiles expected = before;
        // Two expected log lines mark the shadow case. The system group line and the anonymous
        // passwd line were added before the failing shadow line, and they are not taken back.
        if (c.logged.size() == 2) {
            // What was added before the failing line stays.
            expected.group = kSystemFtpGroup + before.group;
            expected.passwd = kAnonymousPasswd + before.passwd;
        }
        EXPECT_EQ(Files(root), expected);
    }
}

// ---------------------------------------------------------------- homes in /etc/passwd

constexpr char kOldPasswd[] =
    "# local accounts\n"
    "root:x:0:0:root:/root:/bin/sh\n"
    "admin:x:1024:100:System default user:/volume1/homes/admin:/bin/sh\n"
    "guest:x:1025:100:Guest:/nonexistent:/sbin/nologin\n"
    "alice:x:1026:100:Alice;, Archer:/home/alice:/bin/csh\n"
    "DOMAIN\\bob:x:1029:100::/volume1/homes/DOMAIN\\bob:/bin/sh\n"
    "this line has no field separator\n"
    "high:x:4294967294:100::/old:/bin/sh\n"
    "jos\xC3\xA9:x:1028:100::/volume1/jos\xC3\xA9:/bin/csh";  // no newline at the end

// Compared with kOldPasswd, root and guest keep their homes and the other users' homes become
// /var/services/homes/<name>. The DOMAIN\bob line is dropped, the comment and the line without
// separators stay, and the last line gains a newline.
constexpr char kNewPasswd[] =
    "# local accounts\n"
    "root:x:0:0:root:/root:/bin/sh\n"
    "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
    "guest:x:1025:100:Guest:/nonexistent:/sbin/nologin\n"
    "alice:x:1026:100:Alice;, Archer:/var/services/homes/alice:/bin/csh\n"
    "this line has no field separator\n"
    "high:x:4294967294:100::/var/services/homes/high:/bin/sh\n"
    "jos\xC3\xA9:x:1028:100::/var/services/homes/jos\xC3\xA9:/bin/csh\n";

TEST(PasswdHomes, PointsTheUsersHomesIntoTheHomesShareAndDropsDomainAccounts)
{
    ApplianceRoot root = LocalRoot();
    WriteFile(root.host("/etc/passwd"), kOldPasswd);
    const ino_t inode = InodeOf(root.host("/etc/passwd"));

    EXPECT_EQ(RunStep(root, &UPDTRewritePasswdHomes), "0");
    EXPECT_EQ(ReadFile(root.host("/etc/passwd")), kNewPasswd);
    // A changed inode, mode 0644 and no passwd.* leftovers show that the file was replaced whole
    // by a new one.
    EXPECT_NE(InodeOf(root.host("/etc/passwd")), inode) << "written in place";
    EXPECT_EQ(ModeOf(root.host("/etc/passwd")), 0644u);
    EXPECT_THAT(Leftovers(root, "/etc", "passwd."), IsEmpty());
    EXPECT_THAT(Logged(root), IsEmpty());
}

// The name service may list other accounts than the file (network
// accounts), or none of it: the rewrite is of the file.
TEST(PasswdHomes, ReadsTheFileNotTheNameService)
{
    ApplianceRoot root = LocalRoot();
    WriteFile(root.host("/etc/passwd"), kOldPasswd);
    // nsswitch.conf points passwd at dns only, yet the result still matches kNewPasswd, so the
    // step takes its lines from the file.
    WriteFile(root.host("/etc/nsswitch.conf"), "passwd: dns\ngroup: files\nshadow: files\n");

    EXPECT_EQ(RunStep(root, &UPDTRewritePasswdHomes), "0");
    EXPECT_EQ(ReadFile(root.host("/etc/passwd")), kNewPasswd);
}

TEST(PasswdHomes, AFileThatCannotBeReadFailsTheStepAndStaysAsItWas)
{
    const struct {
        const char *name;
        bool folder;  // /etc/passwd a folder (reads fail), else missing
        const char *logged;
    } cases[] = {
        {"read error", true, "updater.c:L read /etc/passwd failed. errno:21, message:Is a directory"},
        {"missing", false, "updater.c:L open /etc/passwd failed. errno:2, message:No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root = LocalRoot();
        fs::remove(root.host("/etc/passwd"));
        // A folder lets the open succeed and the read fail (errno 21), while removing the file
        // makes the open fail (errno 2).
        if (c.folder) fs::create_directory(root.host("/etc/passwd"));

        EXPECT_EQ(RunStep(root, &UPDTRewritePasswdHomes), "-1");
        // After a failure, a folder stays a folder and a missing file is not created. No temporary
        // file is left, and there are two log lines: the cause, then the step's failure.
        EXPECT_EQ(fs::is_directory(root.host("/etc/passwd")), c.folder);
        EXPECT_EQ(fs::exists(root.host("/etc/passwd")), c.folder);
        EXPECT_THAT(Leftovers(root, "/etc", "passwd."), IsEmpty());
        EXPECT_THAT(Logged(root), ElementsAre(c.logged, "UPDTRewritePasswdHomes(L) Rewrite /etc/passwd user home failed."));
    }
}

// ---------------------------------------------------------------- /etc/vemouser.conf

constexpr char kMail[] = "alice=alice@example.com\nbob = \"bob@example.org\"\nnobody=no@example.com\n";

// In kMail, bob's address is spaced and quoted and must come out bare, and nobody has no account,
// so it gets no line.
TEST(VemoUserConf, OneLinePerUserAboveGuestWithThePrivilegeOfTheDownloadSetting)
{
    // Only the exact value "yes" gives privilege 11. "no", "YES", a missing key and an over-long
    // value all give 3, and the over-long value also logs a read error.
    const struct {
        const char *setting;  // "download_enabled" line, or null
        int privilege;
        std::vector<std::string> logged;
    } cases[] = {
        {"download_enabled=\"yes\"", 11, {}},
        {"download_enabled=\"no\"", 3, {}},
        {"download_enabled=\"YES\"", 3, {}},
        {nullptr, 3, {}},
        // Too long for its buffer: a read error, and not "yes".
        {"download_enabled=\"yes please\"", 3, {"updater.c:L SLIBFileGetKeyValue failed. vemoerr=[0x0100]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting == nullptr ? "no key" : c.setting);
        ApplianceRoot root = LocalRoot();
        if (c.setting != nullptr) AppendTo(root, "/etc/vemoinfo.conf", std::string(c.setting) + "\n");
        WriteFile(root.host("/etc/mail"), kMail);
        const ino_t inode = InodeOf(root.host("/etc/vemouser.conf"));

        EXPECT_EQ(RunStep(root, &UPDTCreateVemoUserConf), "0");
        const std::string p = std::to_string(c.privilege);
        // In the order of the upper-cased names; admin and guest have none.
        EXPECT_EQ(ReadFile(root.host("/etc/vemouser.conf")),
                  "alice:" + p + ":alice@example.com\nbob:" + p + ":bob@example.org\njos\xC3\xA9:" + p + ":\n");
        EXPECT_EQ(ModeOf(root.host("/etc/vemouser.conf")), 0644u);
        EXPECT_NE(InodeOf(root.host("/etc/vemouser.conf")), inode) << "written in place";
        EXPECT_THAT(Leftovers(root, "/etc", "vemouser.conf."), IsEmpty());
        EXPECT_THAT(Logged(root), ElementsAreArray(c.logged));
    }
}

TEST(VemoUserConf, WithoutTheMailFileEveryLineHasAnEmptyMailAndEachUserALogLine)
{
    ApplianceRoot root = LocalRoot();
    fs::remove(root.host("/etc/mail"));

    EXPECT_EQ(RunStep(root, &UPDTCreateVemoUserConf), "0");
    // With no mail file, every user still gets a line with an empty mail field, and each of the
    // three users logs one failed lookup.
    EXPECT_EQ(ReadFile(root.host("/etc/vemouser.conf")), "alice:3:\nbob:3:\njos\xC3\xA9:3:\n");
    const std::string line = "updater.c:L SLIBFileGetKeyValue failed. vemoerr=[0x0900]";
    EXPECT_THAT(Logged(root), ElementsAre(line, line, line));
}

// Builds before the file had none; the user database cannot be read without it.
TEST(VemoUserConf, IsCreatedWhereThereWasNone)
{
    ApplianceRoot root = LocalRoot();
    fs::remove(root.host("/etc/vemouser.conf"));
    WriteFile(root.host("/etc/mail"), kMail);

    EXPECT_EQ(RunStep(root, &UPDTCreateVemoUserConf), "0");
    // The new file gets the same content and mode 0644 that a rewrite gives.
    EXPECT_EQ(ReadFile(root.host("/etc/vemouser.conf")), "alice:3:alice@example.com\nbob:3:bob@example.org\njos\xC3\xA9:3:\n");
    EXPECT_EQ(ModeOf(root.host("/etc/vemouser.conf")), 0644u);
    EXPECT_THAT(Logged(root), IsEmpty());
}

TEST(VemoUserConf, AFailedEnumerationLeavesTheOldFileWhole)
{
    ApplianceRoot root = LocalRoot();
    // Without the shadow file the user database cannot be built.
    fs::remove(root.host("/etc/shadow"));
    // The old content is kept for comparison: a failed enumeration must leave it untouched, with
    // no temporary file.
    const std::string before = ReadFile(root.host("/etc/vemouser.conf"));

    EXPECT_EQ(RunStep(root, &UPDTCreateVemoUserConf), "-1");
    EXPECT_EQ(ReadFile(root.host("/etc/vemouser.conf")), before);
    EXPECT_THAT(Leftovers(root, "/etc", "vemouser.conf."), IsEmpty());
    const std::vector<std::string> logged = Logged(root);
    // At least two lines are asserted first so the indexing below stays in range; the last two are
    // the enumeration failure and the step's own failure.
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[logged.size() - 2], "updater.c:L VEMOLocalUserInfoEnum failed. vemoerr=[0x0900]");
    EXPECT_EQ(logged.back(), "UPDTCreateVemoUserConf(L) Create /etc/vemouser failed.");
}

// ---------------------------------------------------------------- mail-service accounts

constexpr char kMailGroups[] = "dovecot:x:143:dovecot\nmaildrop:x:126:\npostfix:x:125:postfix\n";
// These lines and kMailGroups are in the order the step leaves them: groups dovecot, maildrop,
// postfix, and in passwd and shadow dovecot before postfix.
constexpr char kPostfixPasswd[] = "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n";
constexpr char kDovecotPasswd[] = "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n";
constexpr char kPostfixShadow[] = "postfix:*:10933:0:99999:7:::\n";
constexpr char kDovecotShadow[] = "dovecot:*:10933:0:99999:7:::\n";

TEST(MailAccounts, AddsWhatIsMissingInTheirOrder)
{
    // Each case lists what is already there and what the step must put in front of each file:
    // nothing when all lines exist, and only the dovecot and maildrop lines when postfix exists.
    const struct {
        const char *name;
        std::string group, passwd, shadow;  // there before the step, first in their files
        std::string addedGroup, addedPasswd, addedShadow;
    } cases[] = {
        {"none there", "", "", "", kMailGroups, std::string(kDovecotPasswd) + kPostfixPasswd,
         std::string(kDovecotShadow) + kPostfixShadow},
        {"all there", kMailGroups, std::string(kDovecotPasswd) + kPostfixPasswd,
         std::string(kDovecotShadow) + kPostfixShadow, "", "", ""},
        {"group and user postfix there", "postfix:x:125:postfix\n", kPostfixPasswd, kPostfixShadow,
         "dovecot:x:143:dovecot\nmaildrop:x:126:\n", kDovecotPasswd, kDovecotShadow},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root = LocalRoot();
        // Lines already there are put at the top of each file, where the step itself places its
        // own.
        WriteFile(root.host("/etc/group"), c.group + ReadFile(root.host("/etc/group")));
        WriteFile(root.host("/etc/passwd"), c.passwd + ReadFile(root.host("/etc/passwd")));
        WriteFile(root.host("/etc/shadow"), c.shadow + ReadFile(root.host("/etc/shadow")));
        const AccountFiles before = Files(root);

        EXPECT_EQ(RunStep(root, &UPDTAddMailAccounts), "0");
        AccountFiles expected = before;
        expected.group = c.addedGroup + before.group;
        expected.passwd = c.addedPasswd + before.passwd;
        expected.shadow = c.addedShadow + before.shadow;
        EXPECT_EQ(Files(root), expected);
        EXPECT_THAT(Logged(root), IsEmpty());
    }
}

TEST(MailAccounts, TheFirstLineThatCannotBeAddedEndsTheStep)
{
    ApplianceRoot root = LocalRoot();
    // A folder at /etc/shadow makes the first shadow line fail. By then all the group lines and
    // the postfix passwd line are in, and they stay. The dovecot passwd line is never added, and
    // the step returns -1.
    fs::remove(root.host("/etc/shadow"));
    fs::create_directory(root.host("/etc/shadow"));
    const AccountFiles before = Files(root);

    EXPECT_EQ(RunStep(root, &UPDTAddMailAccounts), "-1");
    AccountFiles expected = before;
    expected.group = kMailGroups + before.group;
    expected.passwd = kPostfixPasswd + before.passwd;
    EXPECT_EQ(Files(root), expected);
    EXPECT_THAT(Logged(root), ElementsAre("updater.c:L Failed to SLIBFileAddLine in to /etc/shadow.",
                                          "UPDTAddMailAccounts(L) Create postwick users failed."));
}

// ---------------------------------------------------------------- old firmware

ApplianceRoot OldRoot(int build)
{
    // A local-account root with the configuration the given build left, before any conversion
    // runs.
    sim::CreateOptions options = testsupport::WithAccounts(sim::Accounts::kLocal);
    options.oldConfig = true;
    options.buildNumber = build;
    return ApplianceRoot(options);
}

// The account steps of a build's gates, in the order the migration runs them.
std::vector<Step> AccountSteps(int build)
{
    // Gates by build number: 107 and 229 run all five steps, 555 runs four (no FTP step), 770 runs
    // three, and 775 runs only the mail step.
    std::vector<Step> steps;
    if (build <= 555) steps.push_back(&CheckAndUpdateSmmspGroup);
    if (build <= 229) steps.push_back(&UPDTAddFtpAccounts);
    if (build <= 770) steps.push_back(&UPDTRewritePasswdHomes);
    if (build <= 770) steps.push_back(&UPDTCreateVemoUserConf);
    if (build <= 775) steps.push_back(&UPDTAddMailAccounts);
    return steps;
}

TEST(OldFirmwareAccounts, TheStepsOfEachBuildConvertWhatItLeft)
{
    for (int build : {107, 229, 555, 770, 775}) {
        SCOPED_TRACE(build);
        ApplianceRoot root = OldRoot(build);
        // The code pages are converted before the flash is written, ahead of
        // every account step: names are upper-cased in the new code page.
        const std::string settings = ReadFile(root.host("/etc/vemoinfo.conf"));
        WriteFile(root.host("/etc/vemoinfo.conf"), std::regex_replace(settings, std::regex("codepage=\"936\""), "codepage=\"chs\""));
        const AccountFiles before = Files(root);
        // Builds up to 770 leave no vemouser.conf content, and builds up to 555 leave an smmsp
        // list without admin, so each build starts with the work its steps exist for.
        EXPECT_EQ(before.vemouser.empty(), build <= 770);
        EXPECT_EQ(FieldOf(before.group, "smmsp", 3), build <= 555 ? "bob,nobody" : "bob,admin,nobody");

        const std::vector<Step> steps = AccountSteps(build);
        std::string allSucceed;
        // One "0" per step, space-joined the way RunSteps joins them, so three steps expect "0 0
        // 0".
        for (size_t i = 0; i < steps.size(); ++i) allSucceed += i == 0 ? "0" : " 0";
        EXPECT_EQ(RunSteps(root, steps), allSucceed);
        const AccountFiles after = Files(root);
        EXPECT_EQ(FieldOf(after.group, "smmsp", 3), "bob,admin,nobody");
        // Up to build 229, the old root has a user-made ftp account at uid 1030 that keeps the
        // name, and its copy ftp3 carries its hash; later builds have the system ftp account.
        EXPECT_EQ(FieldOf(after.passwd, "ftp", 2), build <= 229 ? "1030" : "21");
        EXPECT_EQ(FieldOf(after.shadow, "ftp3", 1), build <= 229 ? FieldOf(before.shadow, "ftp", 1) : "<none>");
        EXPECT_EQ(FieldOf(after.passwd, "anonymous", 2), "21");
        EXPECT_EQ(FieldOf(after.passwd, "alice", 5), "/var/services/homes/alice");
        EXPECT_EQ(FieldOf(after.passwd, "DOMAIN\\bob", 0), "<none>");
        EXPECT_EQ(FieldOf(after.vemouser, "alice", 2), "alice@example.com");
        EXPECT_EQ(FieldOf(after.passwd, "postfix", 2), "125");
        EXPECT_EQ(FieldOf(after.group, "maildrop", 2), "126");
    }
}

TEST(OldFirmwareAccounts, LaterBuildsHaveTheConvertedAccountsAlready)
{
    // Build 903 is past every gate in AccountSteps, so its root must already hold the converted
    // accounts and have no /etc/mail.
    ApplianceRoot root = OldRoot(903);
    const AccountFiles files = Files(root);
    EXPECT_EQ(FieldOf(files.passwd, "ftp", 2), "21");
    EXPECT_EQ(FieldOf(files.passwd, "anonymous", 2), "21");
    EXPECT_EQ(FieldOf(files.group, "ftp", 3), "nobody,ftp,nobody");
    EXPECT_EQ(FieldOf(files.group, "smmsp", 3), "bob,admin,nobody");
    EXPECT_EQ(FieldOf(files.passwd, "alice", 5), "/var/services/homes/alice");
    EXPECT_EQ(FieldOf(files.passwd, "dovecot", 2), "143");
    EXPECT_EQ(FieldOf(files.group, "postfix", 3), "postfix");
    EXPECT_FALSE(files.vemouser.empty());
    EXPECT_FALSE(fs::exists(root.host("/etc/mail")));
}

}  // namespace
