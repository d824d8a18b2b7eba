// The FTP server's lists in virtual appliances: the chroot list
// ("/usr/vemo/etc/ftpchroot.conf": additions, removals, the enumeration
// with domain names) and the host deny list ("/etc/hosts.deny": the
// enumeration of denied addresses and their removal), byte for byte, with
// their modes, the files left alone when nothing changes, and the durable
// rewrites seen in the call log of a started program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "autoblock_test_support.h"
#include "sandbox.h"
#include "slib/autoblock.h"
#include "slib/szlist.h"

namespace fs = std::filesystem;
using logtest::ModeOf;
using logtest::Outcome;
using logtest::RunIn;
using ::testing::HasSubstr;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Both are appliance paths: the library opens them as they stand inside RunIn, while the checks
// made outside go through root.host to reach the same files on the host side.
constexpr const char *kChroot = "/usr/vemo/etc/ftpchroot.conf";
constexpr const char *kDeny = "/etc/hosts.deny";

// A list of the names (made inside, where the library runs).
PSLIBSZLIST List(const std::vector<std::string> &items)
{
    // A failed allocation or any failed push returns nullptr, which WithList reports as "no list".
    PSLIBSZLIST list = PslSLIBSzListAlloc(512);
    for (const auto &item : items) {
        if (list == nullptr || SLIBSzListPush(&list, item.c_str()) < 0) return nullptr;
    }
    return list;
}

std::string Items(const SLIBSZLIST *list)
{
    std::string out;
    // Joins the items with commas and adds no trailing separator, so {"a","b"} gives "a,b" and an
    // empty list gives "".
    for (uint32_t i = 0; i < list->nItem; ++i) out += std::string(i > 0 ? "," : "") + SLIBSzListGet(list, int(i));
    return out;
}

// Runs op on a list of names inside; its outcome.
std::string WithList(const ApplianceRoot &root, const std::vector<std::string> &names,
                     int (*op)(const SLIBSZLIST *))
{
    // The list is built, used and freed inside the closure, so the library allocates and frees it
    // in the appliance. The result is only the Outcome text, such as "rc=0" or "rc=-1 err=0x0D00".
    return RunIn(root, [&] {
        PSLIBSZLIST list = List(names);
        if (list == nullptr) return std::string("no list");
        const std::string out = Outcome(op(list));
        SLIBSzListFree(list);
        return out;
    });
}

void Put(const ApplianceRoot &root, const char *path, const std::optional<std::string> &text, int mode)
{
    // A nullopt text writes nothing, so the case starts with no file at all and its mode is never
    // used.
    if (!text) return;
    WriteFile(root.host(path), *text);
    // The mode is set after writing, so the file has exactly this mode whatever mode WriteFile
    // gave it.
    fs::permissions(root.host(path), fs::perms(mode));
}

struct RewriteCase {
    const char *title;
    std::optional<std::string> before;
    int mode;
    std::vector<std::string> names;
    const char *outcome;
    // With nullopt, RunRewrites checks that the file does not exist and ignores modeAfter.
    std::optional<std::string> after;  // nullopt: no file
    int modeAfter;
};

void RunRewrites(const std::vector<RewriteCase> &cases, int (*op)(const SLIBSZLIST *))
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // Each case gets a fresh root, so no case sees the list or the leftovers of the one
        // before.
        ApplianceRoot root;
        Put(root, kChroot, c.before, c.mode);
        EXPECT_EQ(WithList(root, c.names, op), c.outcome);
        if (c.after) {
            EXPECT_EQ(ReadFile(root.host(kChroot)), *c.after);
            EXPECT_EQ(ModeOf(root.host(kChroot)), c.modeAfter);
        } else {
            EXPECT_FALSE(fs::exists(root.host(kChroot)));
        }
        // The base is passed already escaped because TempFiles uses it inside a regex, to which it
        // appends "\.[A-Za-z0-9]{6}". Any mkstemp-style file left in the folder by a rewrite makes
        // this fail.
        EXPECT_THAT(abtest::TempFiles(root, "/usr/vemo/etc", "ftpchroot\\.conf"), ::testing::IsEmpty());
    }
}

TEST(FtpChroot, AddingNamesKeepsEachNameOnceWhateverItsCase)
{
    // Names compare without regard to case, and within one call the first spelling wins, so
    // {"Bob","bob","BOB"} adds only "Bob". Comment and blank lines are dropped even when no name
    // is added, and a missing last newline is supplied. A refused name leaves the file as it was,
    // and a new list is created with mode 0644.
    RunRewrites(
        {
            {"a new list", std::nullopt, 0, {"alice", "bob"}, "rc=0", "alice\nbob\n", 0644},
            {"Bob when the list has bob", "bob\n", 0644, {"Bob"}, "rc=0", "bob\n", 0644},
            {"comment lines disappear", "# chrooted users\n\nbob\n#x\n", 0644, {"alice"}, "rc=0", "bob\nalice\n",
             0644},
            {"a last line without its newline", "bob", 0644, {"alice"}, "rc=0", "bob\nalice\n", 0644},
            {"one name in several cases", "", 0644, {"Bob", "bob", "BOB"}, "rc=0", "Bob\n", 0644},
            {"some new, some there", "alice\nBOB\n", 0644, {"bob", "carol", "Alice"}, "rc=0", "alice\nBOB\ncarol\n",
             0644},
            {"domain names", "EXAMPLE\\jo\n", 0644, {"example\\JO", "EXAMPLE\\ann"}, "rc=0",
             "EXAMPLE\\jo\nEXAMPLE\\ann\n", 0644},
            {"UTF-8 names compare by their case too", "josé\n", 0644, {"JOSÉ"}, "rc=0", "josé\n", 0644},
            {"no names still drops the comments", "#c\nbob\n", 0644, {}, "rc=0", "bob\n", 0644},
            {"the mode stays", "bob\n", 0600, {"alice"}, "rc=0", "bob\nalice\n", 0600},
            {"a name with a line end is refused", "bob\n", 0644, {"eve\nmallory"}, "rc=-1 err=0x0D00", "bob\n",
             0644},
        },
        VEMOFTPAddChrootUser);
}

TEST(FtpChroot, DeletingNamesDropsThemInEveryCase)
{
    // Removal ignores case and drops every matching line, so "Alice" removes both "alice" and
    // "ALICE". The "#c" comment line is dropped as well. An absent name, or a list that does not
    // exist, still gives rc=0 and creates no file.
    RunRewrites(
        {
            {"one name", "alice\nBob\n#c\ncarol\n", 0644, {"bob"}, "rc=0", "alice\ncarol\n", 0644},
            {"every line of the name", "alice\nALICE\nbob\n", 0644, {"Alice"}, "rc=0", "bob\n", 0644},
            {"a name not there", "alice\n", 0644, {"zed"}, "rc=0", "alice\n", 0644},
            {"a missing list stays missing", std::nullopt, 0, {"bob"}, "rc=0", std::nullopt, 0},
            {"the mode stays", "alice\nbob\n", 0640, {"alice"}, "rc=0", "bob\n", 0640},
        },
        VEMOFTPDeleteChrootUser);
}

TEST(FtpChroot, EnumerationListsLocalNamesAndDomainNamesWhenHomesAreOn)
{
    // Holds four names, one of them a domain name, plus a comment line and a blank line that must
    // not appear in the result.
    const std::string file = "bob\nEXAMPLE\\dom\n#x\n\nCarol\nalice\n";
    const struct {
        const char *title;
        std::optional<std::string> list;
        // The key is matched without regard to case, since "YES" counts as on. With the key
        // missing, domain names are left out just as with "no".
        const char *homes;  // "enableduserhome", or null
        std::vector<std::string> already;
        const char *result;
    } cases[] = {
        {"homes on", file, "yes", {}, "rc=4 alice,bob,Carol,EXAMPLE\\dom"},
        {"homes on, any case", file, "YES", {}, "rc=4 alice,bob,Carol,EXAMPLE\\dom"},
        {"homes off", file, "no", {}, "rc=3 alice,bob,Carol"},
        {"no key", file, nullptr, {}, "rc=3 alice,bob,Carol"},
        {"a missing list", std::nullopt, "yes", {}, "rc=0 "},
        {"names the caller had", file, "yes", {"zed", "EXAMPLE\\dom"},
         "rc=5 alice,bob,Carol,EXAMPLE\\dom,zed"},
    };
    // Each case writes vemoinfo.conf afresh and adds the enableduserhome key only when homes is
    // set.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        Put(root, kChroot, c.list, 0644);
        std::string conf = "company=\"Brimbox\"\n";
        if (c.homes != nullptr) conf += std::string("enableduserhome=\"") + c.homes + "\"\n";
        WriteFile(root.host("/etc/vemoinfo.conf"), conf);
        EXPECT_EQ(RunIn(root,
                        [&] {
                            // The list starts with the caller's names. The expected results show
                            // that the whole list comes back ordered without regard to case and
                            // that a name already present is not added twice.
                            PSLIBSZLIST list = List(c.already);
                            // rc is the count of the whole returned list. In the last case, 2
                            // caller names plus 4 from the file, less the duplicate EXAMPLE\dom,
                            // gives 5.
                            const int rc = VEMOFTPEnumChrootUser(&list);
                            // The caller gets an unsorted list back.
                            std::string out = Outcome(rc) + (list->sortMode != 0 ? " sorted " : " ") + Items(list);
                            SLIBSzListFree(list);
                            return out;
                        }),
                  c.result);
    }
}

// Covers comment lines (one indented), a blank line, other daemons, a non-address client,
// loopback, multicast and .255 addresses, two clients on one line, a tab with a trailing CR, a
// line with no colon, and a last line with no newline.
const std::string kHostsDeny =
    "# hosts.deny\n"
    "ftpd: 192.168.0.7\n"
    "ALL: .example\n"
    "\n"
    "#ftpd: 10.0.0.1\n"
    "  # ftpd: 10.0.0.2\n"
    "sshd : 10.1.2.3 : deny\n"
    "ftpd: 127.0.0.1\n"
    "ftpd: 10.0.0.255\n"
    "ftpd: 224.0.0.1\n"
    "ftpd: 10.0.0.4, 10.0.0.5\n"
    "ftpd:\t10.0.0.6 \r\n"
    "ftpd\n"
    "ftpd:10.0.0.9";

TEST(HostsDeny, EnumerationGivesTheDeniedHostAddresses)
{
    ApplianceRoot root;
    WriteFile(root.host(kDeny), kHostsDeny);
    EXPECT_EQ(RunIn(root,
                    [] {
                        PSLIBSZLIST list = List({"172.16.0.1"});
                        std::string out = Outcome(ConnSecurityDenyIPEnum(&list));
                        out += " " + Items(list);
                        SLIBSzListFree(list);
                        return out;
                    }),
              "rc=5 172.16.0.1,192.168.0.7,10.1.2.3,10.0.0.6,10.0.0.9");
    // Enumeration only reads: the file must come back byte for byte and no message may be logged.
    EXPECT_EQ(ReadFile(root.host(kDeny)), kHostsDeny);
    EXPECT_EQ(root.messages(), "");
}

TEST(HostsDeny, EnumerationFailsWithoutTheList)
{
    ApplianceRoot root;
    // With no file, the call fails and logs both its own name and the fopen error text.
    EXPECT_EQ(RunIn(root,
                    [] {
                        PSLIBSZLIST list = List({});
                        std::string out = Outcome(ConnSecurityDenyIPEnum(&list));
                        SLIBSzListFree(list);
                        return out;
                    }),
              "rc=-1 err=0x0900");
    EXPECT_THAT(root.messages(),
                HasSubstr("ConnSecurityDenyIPEnum(") );
    EXPECT_THAT(root.messages(), HasSubstr("fopen(/etc/hosts.deny) failed!! err=[No such file or directory]"));
}

TEST(HostsDeny, DeletionDropsTheLinesOfTheAddressesAndKeepsTheRestByteForByte)
{
    const struct {
        const char *title;
        std::string before;
        std::vector<std::string> addrs;
        const char *outcome;
        std::string after;
    } cases[] = {
        {"two of them", kHostsDeny, {"192.168.0.7", "10.0.0.9", "10.9.9.9"}, "rc=2",
         "# hosts.deny\n"
         "ALL: .example\n"
         "\n"
         "#ftpd: 10.0.0.1\n"
         "  # ftpd: 10.0.0.2\n"
         "sshd : 10.1.2.3 : deny\n"
         "ftpd: 127.0.0.1\n"
         "ftpd: 10.0.0.255\n"
         "ftpd: 224.0.0.1\n"
         "ftpd: 10.0.0.4, 10.0.0.5\n"
         "ftpd:\t10.0.0.6 \r\n"
         "ftpd\n"},
        {"a client with more fields and blanks", kHostsDeny, {"10.1.2.3", "10.0.0.6"}, "rc=2",
         "# hosts.deny\n"
         "ftpd: 192.168.0.7\n"
         "ALL: .example\n"
         "\n"
         "#ftpd: 10.0.0.1\n"
         "  # ftpd: 10.0.0.2\n"
         "ftpd: 127.0.0.1\n"
         "ftpd: 10.0.0.255\n"
         "ftpd: 224.0.0.1\n"
         "ftpd: 10.0.0.4, 10.0.0.5\n"
         "ftpd\n"
         "ftpd:10.0.0.9"},
        {"every line of an address", "ftpd: 1.2.3.4\nsshd: 1.2.3.4\nftpd: 1.2.3.5\n", {"1.2.3.4"}, "rc=2",
         "ftpd: 1.2.3.5\n"},
        {"the client field exactly", "ftpd: 10.0.0.4, 10.0.0.5\nftpd: .example\n", {"10.0.0.4", ".example"},
         "rc=1", "ftpd: 10.0.0.4, 10.0.0.5\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        WriteFile(root.host(kDeny), c.before);
        // Mode 0640 is set before the call and checked after it, so a rewrite must carry the mode
        // over to the new file.
        fs::permissions(root.host(kDeny), fs::perms(0640));
        EXPECT_EQ(WithList(root, c.addrs, ConnSecurityDenyIPDelete), c.outcome);
        EXPECT_EQ(ReadFile(root.host(kDeny)), c.after);
        EXPECT_EQ(ModeOf(root.host(kDeny)), 0640);
        EXPECT_THAT(abtest::TempFiles(root, "/etc", "hosts\\.deny"), ::testing::IsEmpty());
        EXPECT_EQ(root.messages(), "");
    }
}

TEST(HostsDeny, DeletionThatMatchesNothingRewritesNothing)
{
    const struct {
        const char *title;
        std::vector<std::string> addrs;
    } cases[] = {
        {"absent addresses", {"10.9.9.9", "192.168.0.8"}},
        {"only in comment lines", {"10.0.0.1", "10.0.0.2"}},
        {"an empty list", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        WriteFile(root.host(kDeny), kHostsDeny);
        // Device and inode are compared before and after the call, so replacing the file with
        // identical bytes would also fail the check.
        const std::string identity = abtest::Identity(root.host(kDeny));
        EXPECT_EQ(WithList(root, c.addrs, ConnSecurityDenyIPDelete), "rc=0");
        EXPECT_EQ(ReadFile(root.host(kDeny)), kHostsDeny);
        EXPECT_EQ(abtest::Identity(root.host(kDeny)), identity);
        EXPECT_THAT(abtest::TempFiles(root, "/etc", "hosts\\.deny"), ::testing::IsEmpty());
    }
}

TEST(HostsDeny, DeletionRefusesAndFails)
{
    ApplianceRoot root;
    // A null list is refused before the file is touched. A missing file then fails with a
    // different code, and the deletion does not create one.
    EXPECT_EQ(RunIn(root, [] { return Outcome(ConnSecurityDenyIPDelete(nullptr)); }), "rc=-1 err=0x0D00");
    EXPECT_EQ(WithList(root, {"10.0.0.1"}, ConnSecurityDenyIPDelete), "rc=-1 err=0x0900");
    EXPECT_FALSE(fs::exists(root.host(kDeny)));
}

// A file of the old fixed temporary name is someone else's: each deletion
// writes a temporary file of its own.
TEST(HostsDeny, DeletionLeavesAFileAtTheOldFixedTemporaryNameAlone)
{
    ApplianceRoot root;
    WriteFile(root.host(kDeny), "ftpd: 10.0.0.1\nftpd: 10.0.0.2\n");
    // The file here holds "keep"; the deletion must write its own temporary file and leave this
    // one unread and unchanged.
    WriteFile(root.host("/etc/hosts.deny.tmp"), "keep");
    EXPECT_EQ(WithList(root, {"10.0.0.1"}, ConnSecurityDenyIPDelete), "rc=1");
    EXPECT_EQ(ReadFile(root.host(kDeny)), "ftpd: 10.0.0.2\n");
    EXPECT_EQ(ReadFile(root.host("/etc/hosts.deny.tmp")), "keep");
}

// Run as a program of the appliance, each rewrite's fsyncs are in the call
// log: the new file under its temporary name, then its folder.
TEST(FtpLists, RewritesAreDurable)
{
    const struct {
        const char *title;
        const char *path;
        const char *before;
        const char *command;
        const char *after;
        // A regex, because the temporary name ends in six random characters. dirSync is compared
        // exactly.
        const char *fileSync;
        const char *dirSync;
    } cases[] = {
        {"chroot addition", kChroot, "bob\n", "chroot-add alice", "bob\nalice\n",
         R"(autoblock_probe: fsync file /usr/vemo/etc/ftpchroot\.conf\.[A-Za-z0-9]{6} = 0)",
         "autoblock_probe: fsync dir /usr/vemo/etc = 0"},
        {"chroot removal", kChroot, "bob\nalice\n", "chroot-delete bob", "alice\n",
         R"(autoblock_probe: fsync file /usr/vemo/etc/ftpchroot\.conf\.[A-Za-z0-9]{6} = 0)",
         "autoblock_probe: fsync dir /usr/vemo/etc = 0"},
        {"host deny removal", kDeny, "ftpd: 10.0.0.1\nftpd: 10.0.0.2\n", "deny-delete 10.0.0.2", "ftpd: 10.0.0.1\n",
         R"(autoblock_probe: fsync file /etc/hosts\.deny\.[A-Za-z0-9]{6} = 0)", "autoblock_probe: fsync dir /etc = 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        // AUTOBLOCK_PROBE is the probe's path in the build; Install copies it into the root with
        // mode 0755.
        abtest::Install(root, AUTOBLOCK_PROBE, "/bin/autoblock_probe");
        WriteFile(root.host(c.path), c.before);
        // Emptying the call log first means it holds only the fsyncs of this run.
        WriteFile(root.host("/.vemosim/calls"), "");
        // The probe's output is redirected to /tmp/.out inside the root so it can be read back
        // from the host side.
        EXPECT_EQ(sim::RunProgram(root.path(),
                                  {"/bin/sh", "-c", std::string("/bin/autoblock_probe ") + c.command + " > /tmp/.out"}),
                  0);
        EXPECT_THAT(ReadFile(root.host("/tmp/.out")), ::testing::MatchesRegex("rc=[01]\n"));
        EXPECT_EQ(ReadFile(root.host(c.path)), c.after);
        std::vector<std::string> calls;
        std::istringstream in(ReadFile(root.host("/.vemosim/calls")));
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        // ASSERT_EQ returns from the whole test on failure, so the remaining cases do not run.
        // Exactly two calls are expected: first the temporary file, then its folder.
        ASSERT_EQ(calls.size(), 2u) << ReadFile(root.host("/.vemosim/calls"));
        EXPECT_TRUE(std::regex_match(calls[0], std::regex(c.fileSync))) << calls[0];
        EXPECT_EQ(calls[1], c.dirSync);
    }
}

}  // namespace
