// Backup sets in virtual appliances: both set files byte for byte after
// sets are created and renamed, their mode, the records read back with
// their defaults, integers of any width, the local destination types, and
// the writes that are refused.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "slib/backup.h"
#include "slib/err.h"
#include "slib/szlist.h"
#include "temp_dir.h"

namespace {

using testing::HasSubstr;
using testsupport::ReadFile;

// Paths of the network and local set files as seen inside the appliance; the tests read them from
// the host side through root.host().
constexpr char kNet[] = "/etc/vemonetbkp.conf";
constexpr char kLocal[] = "/etc/vemolocalbkp.conf";

// Reads SLIBErrGet() only when rc is negative and prints 0 otherwise, so a stale library error
// never shows after a success: -1 with code 0x0D00 gives "-1 0x0D00", 2 gives "2 0x0000".
std::string Outcome(int rc)
{
    // Wide enough for an int of eleven characters, " 0x" and the hex code.
    char text[32];
    std::snprintf(text, sizeof text, "%d 0x%04X", rc, rc < 0 ? SLIBErrGet() : 0u);
    return text;
}

// Only the permission, setuid, setgid and sticky bits are kept, as four octal digits such as
// "0600", so the tests compare them as text; any failing stat, a missing file included, gives
// "missing".
std::string ModeOf(const testsupport::ApplianceRoot &root, const std::string &path)
{
    struct stat st{};
    if (::stat(root.host(path).c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

// A network set's record as one line of text.
std::string Text(const VEMONETBKPCONF &c)
{
    // The order here, five integers and then nine strings split by "|", is the order every
    // expected line in the tests below follows.
    return std::string(c.szName) + ": " + std::to_string(c.lastStatus) + " " + std::to_string(c.ssh) + " " +
           std::to_string(c.blockBkp) + " " + std::to_string(c.incrBkp) + " " + std::to_string(c.serverType) +
           " [" + c.szServer + "|" + c.szServerAddr + "|" + c.szUser + "|" + c.szPassword + "|" + c.szLastTime +
           "|" + c.szModule + "|" + c.szPassword2 + "|" + c.szShares + "|" + c.szApps + "]";
}

std::string Text(const VEMOLOCALBKPCONF &c)
{
    return std::string(c.szName) + ": " + std::to_string(c.destType) + " " + std::to_string(c.incrBkp) + " [" +
           c.szDestId + "|" + c.szDestShare + "|" + c.szShares + "|" + c.szApps + "|" + c.szLastTime + "|" +
           c.szLastResult + "]";
}

// Inside: every set of a type, one line each, after the count.
std::string ReadAll(int type)
{
    // With no sets the call returns 0 and may leave the array null, which the " no array" mark
    // makes visible; FreeAll is called with whatever count came back.
    void **sets = nullptr;
    const int n = VEMOBackupConfGetAll(&sets, type);
    std::string text = Outcome(n) + (sets == nullptr ? " no array" : "") + "\n";
    for (int i = 0; i < n; ++i) {
        text += type == BACKUP_TYPE_NETBKP ? Text(*static_cast<VEMONETBKPCONF *>(sets[i]))
                                           : Text(*static_cast<VEMOLOCALBKPCONF *>(sets[i]));
        text += "\n";
    }
    VEMOBackupConfFreeAll(sets, n, type);
    return text;
}

// A fixed record whose strings point at literals or at the caller's name, which must outlive the
// call that writes it; the null szPassword2 and the empty szApps both end up as "" in the file, as
// kDailyKeys shows.
VEMONETBKPCONF NetSet(const char *szName)
{
    VEMONETBKPCONF c{};
    c.lastStatus = 0;
    c.ssh = 1;
    c.blockBkp = 0;
    c.incrBkp = 1;
    c.serverType = 2;
    c.szName = const_cast<char *>(szName);
    c.szServer = const_cast<char *>("nas2");
    c.szServerAddr = const_cast<char *>("192.0.2.7");
    c.szUser = const_cast<char *>("admin");
    c.szPassword = const_cast<char *>("pw \"quoted\"");
    c.szLastTime = const_cast<char *>("2024/05/01 02:00");
    c.szModule = const_cast<char *>("NetBackup");
    c.szPassword2 = nullptr;
    c.szShares = const_cast<char *>("public,photo");
    c.szApps = const_cast<char *>("");
    return c;
}

// szApps null and szLastTime empty, both written as "", as the file expected in
// LocalDestinationTypes shows.
VEMOLOCALBKPCONF LocalSet(const char *szName, int destType)
{
    VEMOLOCALBKPCONF c{};
    c.destType = destType;
    c.incrBkp = 0;
    c.szName = const_cast<char *>(szName);
    c.szDestId = const_cast<char *>("usb1");
    c.szDestShare = const_cast<char *>("usbshare1");
    c.szShares = const_cast<char *>("public");
    c.szApps = nullptr;
    c.szLastTime = const_cast<char *>("");
    c.szLastResult = const_cast<char *>("ok");
    return c;
}

// The keys of a set as the set files hold them, in the order the writer
// lays them out.
const char kDailyKeys[] =
    "\tlast_bkp_time=\"2024/05/01 02:00\"\n"
    "\tblockbkp=\"0\"\n"
    "\tserver_pass2=\"\"\n"
    "\tbkp_apps=\"\"\n"
    "\tserver_type=\"2\"\n"
    "\tlast_bkp_status=\"0\"\n"
    "\tbkp_auth_user=\"admin\"\n"
    "\tssh=\"1\"\n"
    "\tbkp_module=\"NetBackup\"\n"
    "\tbkp_shares=\"public,photo\"\n"
    "\tserver_pass=\"pw \"quoted\"\"\n"
    "\tbkp_ip=\"192.0.2.7\"\n"
    "\tincrbkp=\"1\"\n"
    "\tbkp_server=\"nas2\"\n";

// Each test starts with a fresh root; tests that need one root per case build their own inside
// their loops.
class BackupSets : public testing::Test {
protected:
    testsupport::ApplianceRoot root_;
};

TEST_F(BackupSets, MissingFilesHaveNoSets)
{
    const std::string out = testinside::Run(root_, [] {
        return ReadAll(BACKUP_TYPE_NETBKP) + ReadAll(BACKUP_TYPE_LOCALBKP) +
               Outcome(VEMOBackupConfSectionCount(kNet)) + "\n";
    });
    // Missing files are no error: both reads give 0 sets with no array, the count gives 0, and
    // nothing is logged.
    EXPECT_EQ(out, "0 0x0000 no array\n0 0x0000 no array\n0 0x0000\n");
    EXPECT_EQ(root_.messages(), "");
}

// A header counts only from the first column, with its closing bracket followed by nothing but
// spaces, tabs or a carriage return; "[]" counts, "[a" and "[a]x" do not, and the last header may
// lack its newline, so "[a]…[b]  …[c]" gives 3.
TEST_F(BackupSets, SectionCount)
{
    struct Case {
        const char *text;
        int count;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"[a]\n\tx=\"1\"\n[b]  \n\n[c]", 3},
        {"[a\n", 0},
        {" [a]\n", 0},
        {"[a]x\n", 0},
        {"[]\n[a b]\t\r\n", 2},
        {"# [a]\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Every case rewrites the same file in the one root.
        testsupport::WriteFile(root_.host("/etc/x.conf"), c.text);
        EXPECT_EQ(testinside::Run(root_, [] { return Outcome(VEMOBackupConfSectionCount("/etc/x.conf")); }),
                  Outcome(c.count));
    }
    // A directory cannot be counted: -1 with code 0x0A00.
    EXPECT_EQ(testinside::Run(root_, [] { return Outcome(VEMOBackupConfSectionCount("/etc")); }), "-1 0x0A00");
}

// The first set makes the file: only its owner may read it, as it holds
// the server's password. A rename rewrites the section in place, keeping
// keys the record does not know, and never widens the mode.
TEST_F(BackupSets, NetSetCreatedAndRenamed)
{
    const std::string created = testinside::Run(root_, [] {
        VEMONETBKPCONF daily = NetSet("daily");
        VEMONETBKPCONF weekly = NetSet("weekly");
        weekly.szServer = const_cast<char *>("nas3");
        // A null old name and, in the next call, an empty one both mean a new set, appended after
        // the ones already there.
        const std::string first = Outcome(VEMONetBkpConfSetOne(nullptr, &daily));
        return first + " " + Outcome(VEMONetBkpConfSetOne("", &weekly));
    });
    EXPECT_EQ(created, "0 0x0000 0 0x0000");
    std::string weeklyKeys = kDailyKeys;
    // 6 is the length of "nas2" with its quotes, so only the server value changes.
    weeklyKeys.replace(weeklyKeys.find("\"nas2\""), 6, "\"nas3\"");
    EXPECT_EQ(ReadFile(root_.host(kNet)), std::string("[daily]\n") + kDailyKeys + "[weekly]\n" + weeklyKeys);
    // Mode 0600 for the file made by the first set.
    EXPECT_EQ(ModeOf(root_, kNet), "0600");

    // A key of a later firmware and a comment stay with the set.
    testsupport::WriteFile(root_.host(kNet), std::string("[daily]\n") + kDailyKeys + "\tnew_key=\"kept\"\n" +
                                                 "# note\n[weekly]\n" + weeklyKeys);
    // The rename to nightly also changes lastStatus to 4, so the rewritten section holds the new
    // values under the new header.
    const std::string renamed = testinside::Run(root_, [] {
        VEMONETBKPCONF nightly = NetSet("nightly");
        nightly.lastStatus = 4;
        return Outcome(VEMONetBkpConfSetOne("daily", &nightly));
    });
    EXPECT_EQ(renamed, "0 0x0000");
    std::string nightlyKeys = kDailyKeys;
    nightlyKeys.replace(nightlyKeys.find("last_bkp_status=\"0\""), 19, "last_bkp_status=\"4\"");
    const std::string expected = testsupport::ReadFile(root_.host(kNet));
    // The renamed header takes the old one's place at the start, the unknown key stays, and
    // everything from the comment on is untouched.
    EXPECT_THAT(expected, testing::StartsWith("[nightly]\n"));
    EXPECT_THAT(expected, HasSubstr("\tnew_key=\"kept\"\n"));
    EXPECT_THAT(expected, testing::EndsWith("# note\n[weekly]\n" + weeklyKeys));
    EXPECT_EQ(ModeOf(root_, kNet), "0600");
    EXPECT_EQ(root_.messages(), "");

    // Only two sets are read back; the unknown key and the comment line do not show in either
    // record.
    const std::string read = testinside::Run(root_, [] { return ReadAll(BACKUP_TYPE_NETBKP); });
    EXPECT_EQ(read,
              "2 0x0000\n"
              "nightly: 4 1 0 1 2 [nas2|192.0.2.7|admin|pw \"quoted\"|2024/05/01 02:00|NetBackup||public,photo|]\n"
              "weekly: 0 1 0 1 2 [nas3|192.0.2.7|admin|pw \"quoted\"|2024/05/01 02:00|NetBackup||public,photo|]\n");
    // The comment is no pair: the reader says so and goes on.
    EXPECT_THAT(root_.messages(),
                testing::MatchesRegex("user.err [^:]+: backup_conf_get_all:[0-9]+ SLIBStrSepPair \\[# note\\] failed!! "
                                      "errno=\\[0x0D00\\]\n"));
}

// Integers are written whole: a number of any width reads back as itself.
TEST_F(BackupSets, IntegersRoundTrip)
{
    // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int before
    // negation; each value gets its own root so set "s" never meets a set of that name.
    for (const int value : {-1, 0, 7, 10, 123, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(value);
        testsupport::ApplianceRoot root;
        const std::string out = testinside::Run(root, [value] {
            VEMONETBKPCONF c = NetSet("s");
            c.lastStatus = value;
            c.ssh = value;
            c.blockBkp = value;
            c.incrBkp = value;
            c.serverType = value;
            VEMOLOCALBKPCONF l = LocalSet("l", 1);
            l.incrBkp = value;
            std::string text = Outcome(VEMONetBkpConfSetOne(nullptr, &c));
            text += " " + Outcome(VEMOLocalBkpConfSetOne(nullptr, &l)) + "\n";
            text += ReadAll(BACKUP_TYPE_NETBKP);
            return text + ReadAll(BACKUP_TYPE_LOCALBKP);
        });
        const std::string v = std::to_string(value);
        // Each write makes its file with one set, and every integer field reads back as the value
        // written.
        EXPECT_EQ(out, "0 0x0000 0 0x0000\n1 0x0000\ns: " + v + " " + v + " " + v + " " + v + " " + v +
                           " [nas2|192.0.2.7|admin|pw \"quoted\"|2024/05/01 02:00|NetBackup||public,photo|]\n"
                           "1 0x0000\nl: 1 " + v + " [usb1|usbshare1|public|||ok]\n");
        EXPECT_THAT(ReadFile(root.host(kNet)), HasSubstr("\tlast_bkp_status=\"" + v + "\"\n"));
        EXPECT_THAT(ReadFile(root.host(kLocal)), HasSubstr("\tincrbkp=\"" + v + "\"\n"));
    }
}

// What a reader makes of hand-written sets: defaults for missing keys,
// blanks and quotes read away, lines before the first set ignored.
TEST_F(BackupSets, ReadTolerantly)
{
    // Traced: "stray" comes before any header and is dropped; "bare" gets the defaults -1 0 0 0 1;
    // blanks around key and value are trimmed, so status 7 reads as 7; "a=b" splits at the first
    // "="; the outer quotes of ""x"" are stripped; "[ spaced ]" keeps its inner spaces; "12days"
    // reads as 12 and "x" as 0.
    testsupport::WriteFile(root_.host(kNet),
                           "stray=\"1\"\n"
                           "[bare]\n"
                           "[status7]\n"
                           "  last_bkp_status = 7 \n"
                           "\n"
                           "bkp_server=a=b\n"
                           "no pair here\n"
                           "\tbkp_shares=\"\"x\"\"\n"
                           "[ spaced ]  \n"
                           "server_type=\"12days\"\n"
                           "ssh=\"x\"\n");
    const std::string out = testinside::Run(root_, [] { return ReadAll(BACKUP_TYPE_NETBKP); });
    EXPECT_EQ(out,
              "3 0x0000\n"
              "bare: -1 0 0 0 1 [||||||||]\n"
              "status7: 7 0 0 0 1 [a=b|||||||\"x\"|]\n"
              " spaced : -1 0 0 0 12 [||||||||]\n");
    EXPECT_THAT(root_.messages(), HasSubstr("backup_conf_get_all:"));
    EXPECT_THAT(root_.messages(), HasSubstr(" SLIBStrSepPair [no pair here] failed!! errno=[0x0D00]"));
}

// A set read and written back keeps what it had: last_bkp_status 7 stays 7,
// a missing "ssh" is written "0".
TEST_F(BackupSets, WrittenBackAsRead)
{
    // The set has no ssh and no server_type, so reading it fills in their defaults and writing it
    // back puts them in the file.
    testsupport::WriteFile(root_.host(kNet), "[s]\n\tlast_bkp_status=\"7\"\n\tbkp_server=\"nas\"\n");
    const std::string out = testinside::Run(root_, [] {
        void **sets = nullptr;
        const int n = VEMOBackupConfGetAll(&sets, BACKUP_TYPE_NETBKP);
        if (n != 1) return Outcome(n);
        const std::string rc = Outcome(VEMONetBkpConfSetOne("s", static_cast<VEMONETBKPCONF *>(sets[0])));
        VEMOBackupConfFreeAll(sets, n, BACKUP_TYPE_NETBKP);
        return rc;
    });
    EXPECT_EQ(out, "0 0x0000");
    const std::string file = ReadFile(root_.host(kNet));
    EXPECT_THAT(file, HasSubstr("\tlast_bkp_status=\"7\"\n"));
    // The defaults read in are written out: ssh as 0, server_type as 1.
    EXPECT_THAT(file, HasSubstr("\tssh=\"0\"\n"));
    EXPECT_THAT(file, HasSubstr("\tserver_type=\"1\"\n"));
    EXPECT_THAT(file, HasSubstr("\tbkp_server=\"nas\"\n"));
}

// The destination types by text and by number, both ways.
TEST_F(BackupSets, LocalDestinationTypes)
{
    struct Case {
        const char *text;  // "dest_type" in the file; null: no such key
        int type;
        const char *written;
    };
    // Five texts map to 0 through 4 and back; any other text, a different case, an empty value or
    // no key at all reads as -1, which is written as the empty text.
    const std::vector<Case> cases = {
        {"internal", 0, "internal"}, {"usb", 1, "usb"},           {"esata", 2, "esata"},
        {"usbbkp", 3, "usbbkp"},     {"esatabkp", 4, "esatabkp"}, {"floppy", -1, ""},
        {"USB", -1, ""},             {"", -1, ""},                {nullptr, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        testsupport::ApplianceRoot root;
        testsupport::WriteFile(root.host(kLocal), std::string("[l]\n") +
                                                      (c.text ? "\tdest_type=\"" + std::string(c.text) + "\"\n" : ""));
        // The lambda captures nothing: each case's file was written before it runs, and the set is
        // written back under its own name.
        const std::string out = testinside::Run(root, [] {
            void **sets = nullptr;
            const int n = VEMOBackupConfGetAll(&sets, BACKUP_TYPE_LOCALBKP);
            if (n != 1) return Outcome(n);
            const auto *set = static_cast<VEMOLOCALBKPCONF *>(sets[0]);
            const std::string text = std::to_string(set->destType) + " " + Outcome(VEMOLocalBkpConfSetOne("l", set));
            VEMOBackupConfFreeAll(sets, n, BACKUP_TYPE_LOCALBKP);
            return text;
        });
        EXPECT_EQ(out, std::to_string(c.type) + " 0 0x0000");
        EXPECT_THAT(ReadFile(root.host(kLocal)), HasSubstr("\tdest_type=\"" + std::string(c.written) + "\"\n"));
    }
    // A number without a text is written as the empty text.
    const std::string out = testinside::Run(root_, [] {
        // Type 5 has no text; the expected file below also shows the key order the writer uses for
        // local sets.
        VEMOLOCALBKPCONF l = LocalSet("l", 5);
        return Outcome(VEMOLocalBkpConfSetOne(nullptr, &l));
    });
    EXPECT_EQ(out, "0 0x0000");
    EXPECT_EQ(ReadFile(root_.host(kLocal)),
              "[l]\n"
              "\tlast_bkp_time=\"\"\n"
              "\tdest_id=\"usb1\"\n"
              "\tdest_share=\"usbshare1\"\n"
              "\tlast_bkp_result=\"ok\"\n"
              "\tbkp_apps=\"\"\n"
              "\tbkp_shares=\"public\"\n"
              "\tdest_type=\"\"\n"
              "\tincrbkp=\"0\"\n");
    EXPECT_EQ(ModeOf(root_, kLocal), "0600");
}

// A rewrite keeps the file's own mode: never wider (nor narrower) than it was.
TEST_F(BackupSets, RewriteKeepsTheMode)
{
    // Both modes must survive a rename and then an added set, each of which rewrites the file.
    for (const mode_t mode : {0600, 0640}) {
        SCOPED_TRACE(mode);
        testsupport::ApplianceRoot root;
        testsupport::WriteFile(root.host(kLocal), "[l]\n\tdest_type=\"usb\"\n");
        ASSERT_EQ(::chmod(root.host(kLocal).c_str(), mode), 0);
        const std::string out = testinside::Run(root, [] {
            VEMOLOCALBKPCONF l = LocalSet("l2", 1);
            VEMOLOCALBKPCONF m = LocalSet("m", 1);
            const std::string renamed = Outcome(VEMOLocalBkpConfSetOne("l", &l));
            return renamed + " " + Outcome(VEMOLocalBkpConfSetOne(nullptr, &m));
        });
        EXPECT_EQ(out, "0 0x0000 0 0x0000");
        char text[8];
        // Formatted as ModeOf formats, so the two compare as text.
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
        EXPECT_EQ(ModeOf(root, kLocal), text);
    }
}

// Sets that would not read back as written are refused, and the file is
// left as it was (here: not made at all).
TEST_F(BackupSets, RefusedWrites)
{
    // A name of BACKUP_SET_NAME_SIZE characters is refused, while one of a character fewer is
    // written and read back whole.
    const std::string longName(BACKUP_SET_NAME_SIZE, 'n');
    const std::string longestName(BACKUP_SET_NAME_SIZE - 1, 'n');
    const std::string out = testinside::Run(root_, [&] {
        std::string text;
        // A null szShares keeps the shares NetSet puts in.
        const auto net = [&text](const char *szOld, const char *szName, char *szShares) {
            VEMONETBKPCONF c = NetSet(szName);
            if (szShares != nullptr) c.szShares = szShares;
            text += Outcome(VEMONetBkpConfSetOne(szOld, &c)) + "\n";
        };
        // Ten refusals in all, each -1 with 0x0D00: a null record; a null, empty, bracketed,
        // two-line or too-long name; a newline or carriage return in the shares; a newline in the
        // old name; and a newline in a local field.
        text += Outcome(VEMONetBkpConfSetOne(nullptr, nullptr)) + "\n";
        net(nullptr, nullptr, nullptr);
        net(nullptr, "", nullptr);
        net(nullptr, "a]b", nullptr);
        net(nullptr, "a\nb", nullptr);
        net(nullptr, longName.c_str(), nullptr);
        net(nullptr, "s", const_cast<char *>("public\n[evil]"));
        net(nullptr, "s", const_cast<char *>("public\r"));
        net("old\n", "s", nullptr);
        VEMOLOCALBKPCONF l = LocalSet("l", 1);
        l.szLastResult = const_cast<char *>("ok\n\tdest_type=\"usb\"");
        text += Outcome(VEMOLocalBkpConfSetOne(nullptr, &l)) + "\n";
        return text;
    });
    std::string expected;
    // Ten lines, one for each refused call above.
    for (int i = 0; i < 10; ++i) expected += "-1 0x0D00\n";
    EXPECT_EQ(out, expected);
    // Since every write was refused, neither set file was ever made.
    EXPECT_EQ(ModeOf(root_, kNet), "missing");
    EXPECT_EQ(ModeOf(root_, kLocal), "missing");

    // The longest name that fits reads back whole.
    const std::string longest = testinside::Run(root_, [&] {
        VEMONETBKPCONF c = NetSet(longestName.c_str());
        const std::string rc = Outcome(VEMONetBkpConfSetOne(nullptr, &c));
        return rc + "\n" + ReadAll(BACKUP_TYPE_NETBKP);
    });
    EXPECT_THAT(longest, testing::StartsWith("0 0x0000\n1 0x0000\n" + longestName + ": "));
}

// A new set under a name taken already is refused; so is a rename onto a
// set that went away, and the file stays as it was.
TEST_F(BackupSets, NameTakenAlready)
{
    const std::string before = std::string("[daily]\n") + kDailyKeys;
    testsupport::WriteFile(root_.host(kNet), before);
    // Adding "daily" again fails, and renaming a set "gone" that is not in the file fails as well;
    // both leave the file byte for byte as it was.
    const std::string out = testinside::Run(root_, [] {
        VEMONETBKPCONF c = NetSet("daily");
        const std::string added = Outcome(VEMONetBkpConfSetOne(nullptr, &c));
        return added + " " + Outcome(VEMONetBkpConfSetOne("gone", &c));
    });
    EXPECT_EQ(out, "-1 0x0D00 -1 0x0D00");
    EXPECT_EQ(ReadFile(root_.host(kNet)), before);
    // The add logs the failed section add with the file, section and code.
    EXPECT_THAT(root_.messages(),
                HasSubstr(" ErrSLIBFileAddSection() failed!! szFile=[/etc/vemonetbkp.conf], section=[daily], "
                          "errno=[0x0D00]"));
}

TEST_F(BackupSets, AllocAndFree)
{
    const std::string out = testinside::Run(root_, [] {
        std::string text;
        // A hash with only dest_type and bkp_apps, so every other field of the records built from
        // it takes its default.
        PSLIBSZHASH hash = SLIBSzHashAlloc(1024);
        SLIBSzHashSetValue(&hash, "dest_type", "esata");
        SLIBSzHashSetValue(&hash, "bkp_apps", "photo");
        // Outcome(-1) reads whatever error code is current, so each call is preceded by resetting
        // the code to SLIB_ERR_NONE, leaving only that call's code to show.
        const auto refused = [&text](const void *record) {
            text += std::string(record == nullptr ? "null " : "record ") + Outcome(-1) + "\n";
        };
        SLIBErrSetCode(SLIB_ERR_NONE);
        refused(VEMONetBkpConfAlloc(nullptr, hash));
        SLIBErrSetCode(SLIB_ERR_NONE);
        refused(VEMONetBkpConfAlloc("", hash));
        SLIBErrSetCode(SLIB_ERR_NONE);
        refused(VEMOLocalBkpConfAlloc("x", nullptr));
        // From the hash, "esata" becomes destType 2 and bkp_apps fills szApps, for the local
        // record here and the network record below alike.
        VEMOLOCALBKPCONF *l = VEMOLocalBkpConfAlloc("x", hash);
        text += Text(*l) + "\n";
        VEMONETBKPCONF *n = VEMONetBkpConfAlloc("y", hash);
        text += Text(*n) + "\n";
        // Records of both types in one array, so that the call with type 7 matches neither.
        void **array = static_cast<void **>(std::calloc(2, sizeof(void *)));
        array[0] = l;
        array[1] = n;
        // The wrong type is logged; the blocks are released all the same.
        VEMOBackupConfFreeAll(array, 2, 7);
        SLIBSzHashFree(hash);
        return text;
    });
    // The first three allocations return null with 0x0D00; the network record shows the same
    // defaults, -1 0 0 0 1, as a set read with none of those keys.
    EXPECT_EQ(out,
              "null -1 0x0D00\nnull -1 0x0D00\nnull -1 0x0D00\n"
              "x: 2 0 [|||photo||]\n"
              "y: -1 0 0 0 1 [||||||||photo]\n");
    // The bad type is logged exactly once, with its number.
    EXPECT_THAT(root_.messages(),
                testing::MatchesRegex("user.err [^:]+: backup_conf_free_all:[0-9]+ Failed to free backup conf "
                                      "struct due to bad backup type \\[7\\]!\n"));
}

}  // namespace
