// The share database against its files, inside virtual appliances: the
// store a first open builds from smb.conf (read back with db5.3_dump), the
// smb.conf a dump writes byte for byte, what the build makes of each kind
// of section and line, the changes (create, update, rename, delete) and
// the refusals that leave store and file as they were, and when the store
// is built again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "appliance_root.h"
#include "db_dump.h"
#include "inside.h"
#include "owner/owner.h"
#include "share_test_support.h"
#include "slib/group.h"
#include "slib/user.h"
#include "traced_run.h"
#include "slib/err.h"
#include "slib/share.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;
using sharetest::Conf;
using sharetest::Locked;
using sharetest::Result;
using sharetest::Section;
using sharetest::SetAndDump;
using sharetest::Share;
using sharetest::Text;
using sharetest::Walk;
using sharetest::WriteConf;

// Seconds that WriteConf gives smb.conf's mtime in most tests.
constexpr time_t kConfTime = 1500000100;

// The global section as read and as the dump writes it back; tab-indented, trimmed lines come out
// unchanged.
const char kGlobalIn[] = "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n";
const char kGlobalOut[] = "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n";

// Opens the store under lock_smb and dumps it, "dump rc".
std::string OpenAndDump(const ApplianceRoot &root)
{
    // Yields "dump 0" on success. When the store cannot be opened, Locked's text, such as "open
    // 0x0900", comes back instead.
    return testinside::Run(root, [] { return Locked([](PVEMOBDB db) { return "dump " + Result(VEMOShareDBDump(db)); }); });
}

std::string WalkInside(const ApplianceRoot &root)
{
    return testinside::Run(root, [] { return Locked(Walk); });
}

// A share with only a name and the path /volume1/<name>; the rest keeps Share's defaults.
Share Plain(const std::string &name)
{
    Share s;
    s.name = name;
    s.path = "/volume1/" + name;
    return s;
}

// The expected smb.conf text counterpart of Plain.
Section PlainSection(const std::string &name)
{
    Section s;
    s.name = name;
    s.path = "/volume1/" + name;
    return s;
}

// ---- The build and the dump ----

TEST(ShareDbBuild, TheFirstOpenBuildsTheStoreFromSmbConfAndTheDumpWritesItCanonically)
{
    ApplianceRoot root = sharetest::LocalRoot();
    // Exercises padding around keys, a blank line, a quoted comment, and lists naming both
    // accounts and non-accounts.
    WriteConf(root,
              "[global]\n"
              "\tworkgroup=WORKGROUP\n"
              "   security = user   \n"
              "\n"
              "[Public]\n"
              "\tcomment = \"Everybody's files\"\n"
              "\tpath = /volume1/Public\n"
              "\tguest ok = yes\n"
              "\twriteable = yes\n"
              "[docs]\n"
              "\tpath=/volume1/docs\n"
              "\tread list=alice,nobody,ghost\n"
              "\twrite list=bob\n"
              "\tinvalid users=guest\n"
              "\tguest ok=no\n"
              "\twriteable=no\n"
              "\tftp disable modify=yes\n"
              "\tbrowseable=no\n",
              kConfTime);
    ASSERT_EQ(OpenAndDump(root), "dump 0");

    Section docs = PlainSection("docs");
    docs.invalidUsers = "guest";
    // The valid users are the read and write lists together, each name once, in the order
    // sharetest::HashOrder gives.
    docs.validUsers = sharetest::JoinComma(sharetest::HashOrder({"alice", "bob"}));
    docs.guestOk = "no";
    docs.browseable = "no";
    docs.ftpModify = "yes";
    // "nobody" and "ghost" are not kept in the read list.
    docs.readList = "alice";
    docs.writeList = "bob";
    Section pub = PlainSection("Public");
    // Quotes are stripped on the way in. Guest ok and writeable both set to yes make the share
    // writeable.
    pub.comment = "Everybody's files";
    pub.writeable = "yes";
    // Trimmed lines, the empty one included; shares by upper-cased name.
    EXPECT_EQ(Conf(root), "[global]\n\tworkgroup=WORKGROUP\n\tsecurity = user\n\t\n" + Text(docs) + Text(pub));

    // The written smb.conf's own stat, which the store's version records must match.
    struct stat st{};
    ASSERT_EQ(::stat(root.host(SZF_SMB_CONF).c_str(), &st), 0);
    const testsupport::DbDump d = testsupport::ReadDbFile(root.host(SZF_SHARE_DB));
    ASSERT_EQ(d.exitStatus, 0);
    // The store is a btree without duplicate keys, so each key holds one value.
    EXPECT_EQ(d.header.at("type"), "btree");
    EXPECT_EQ(d.header.count("duplicates"), 0u);
    std::vector<std::string> keys;
    for (const auto &r : d.records) keys.push_back(r.first);
    // Keys sort bytewise, so "#" entries come first. Section names are upper-cased and stored with
    // their terminating NUL; the two sync keys have none.
    EXPECT_EQ(keys, (std::vector<std::string>{std::string("#GLOBAL\0", 8), std::string("#VEMO@DEPRECATED\0", 17),
                                              "#VEMO@SYNC@STAT", "#VEMO@SYNC@TIME", std::string("DOCS\0", 5),
                                              std::string("PUBLIC\0", 7)}));
    // The dump's own file is the one the store answers for.
    EXPECT_EQ(d.values("#VEMO@SYNC@TIME"), std::vector<std::string>{sharetest::Word(static_cast<uint32_t>(st.st_mtime))});
    // And beyond its seconds: inode, size, nanoseconds, most significant byte first.
    std::string version;
    // Inode takes 8 bytes, size 8 and nanoseconds 4, 20 bytes in all. For example, an inode of
    // 0x0102 gives six zero bytes, then 01 02.
    for (const auto &[v, bytes] : {std::pair<uint64_t, int>{st.st_ino, 8}, {static_cast<uint64_t>(st.st_size), 8},
                                   {static_cast<uint64_t>(st.st_mtim.tv_nsec), 4}}) {
        // Walks from the top byte down: i = bytes-1 shifts by 8*(bytes-1) first.
        for (int i = bytes - 1; i >= 0; --i) version += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    EXPECT_EQ(d.values("#VEMO@SYNC@STAT"), std::vector<std::string>{version});
    EXPECT_EQ(d.values(std::string("#VEMO@DEPRECATED\0", 17)), std::vector<std::string>{sharetest::Word(0)});
    // The reserved section is its line list, item 0 its name as written.
    PSLIBSZLIST list = VEMOListDBUnpack(d.records[0].second.data(), static_cast<unsigned>(d.records[0].second.size()));
    ASSERT_NE(list, nullptr);
    std::vector<std::string> items;
    for (uint32_t i = 0; i < list->nItem; ++i) items.emplace_back(SLIBSzListGet(list, static_cast<int>(i)));
    SLIBSzListFree(list);
    // records[0] is "#GLOBAL\0", the first key in sorted order. "global" keeps its lower case, and
    // the blank line is an empty item.
    EXPECT_EQ(items, (std::vector<std::string>{"global", "workgroup=WORKGROUP", "security = user", ""}));
}

TEST(ShareDbStore, AShareIsStoredInTheRecordLayoutUnderItsUpperCasedName)
{
    ApplianceRoot root = sharetest::LocalRoot();
    ASSERT_EQ(testinside::Run(root,
                              [] {
                                  return Locked([](PVEMOBDB db) {
                                      Share s = sharetest::Docs();
                                      const VEMOSHARE v = sharetest::View(s);
                                      // A null old name makes this a create.
                                      return Result(VEMOShareDBSet(db, nullptr, &v));
                                  });
                              }),
              "0");
    const testsupport::DbDump d = testsupport::ReadDbFile(root.host(SZF_SHARE_DB));
    ASSERT_EQ(d.exitStatus, 0);
    // The one value under "DOCS\0" must equal sharetest::DocsRecord byte for byte.
    EXPECT_EQ(d.values(std::string("DOCS\0", 5)), std::vector<std::string>{sharetest::DocsRecord()});
}

// What the build makes of one smb.conf, written back by the dump.
struct ConfCase {
    const char *title;
    // smb.conf as written before the first open.
    std::string conf;
    // The smb.conf the dump must write back.
    std::string written;
    std::vector<std::string> logged;  // each a part of some log line
};

// Takes the section by value, applies change to the copy and returns it, so one base section
// serves several cases.
Section With(Section s, const std::function<void(Section &)> &change)
{
    change(s);
    return s;
}

TEST(ShareDbBuild, EachKindOfSectionAndLineIsReadAndWrittenBackAsTheRulesSay)
{
    const std::string g = kGlobalIn;
    const Section pub = PlainSection("pub");
    const std::string head = g + "[pub]\n\tpath=/volume1/pub\n";
    // Each case starts with the global section and the pub share. The expected file is kGlobalOut
    // plus the sections Text renders, sorted by upper-cased name.
    const ConfCase cases[] = {
        {"guest ok yes and writeable no: read-only guest access, written back as it was",
         head + "\tguest ok=yes\n\twriteable=no\n", kGlobalOut + Text(pub), {}},
        {"guest ok yes and writeable yes: read-write guest access", head + "\tguest ok=yes\n\twriteable=yes\n",
         kGlobalOut + Text(With(pub, [](Section &s) { s.writeable = "yes"; })), {}},
        {"guest ok no and writeable no: no guest access", head + "\tguest ok=no\n\twriteable=no\n",
         kGlobalOut + Text(With(pub, [](Section &s) { s.guestOk = "no"; })), {}},
        {"an unknown combination is read-only guest access, and logged", head + "\tguest ok=no\n\twriteable=yes\n",
         kGlobalOut + Text(pub), {"unknown error!! guest ok = no, writeable = yes"}},
        {"the values are compared exactly", head + "\tguest ok=Yes\n\twriteable=no\n", kGlobalOut + Text(pub),
         {"unknown error!! guest ok = Yes, writeable = no"}},
        {"neither key", head, kGlobalOut + Text(pub), {"unknown error!! guest ok = NULL, writeable = NULL"}},
        {"read and write lists make the valid users, each name once",
         head + "\tread list=alice,bob\n\twrite list=bob,jos\xC3\xA9\n",
         kGlobalOut + Text(With(pub,
                                [](Section &s) {
                                    // bob is in both lists but appears in the valid users once.
                                    s.readList = "alice,bob";
                                    s.writeList = "bob,jos\xC3\xA9";
                                    s.validUsers =
                                        sharetest::JoinComma(sharetest::HashOrder({"alice", "bob", "jos\xC3\xA9"}));
                                })),
         {}},
        {"a write list alone is the valid users", head + "\twrite list=bob\n",
         kGlobalOut + Text(With(pub,
                                [](Section &s) {
                                    s.writeList = "bob";
                                    // A single name is written without a separator.
                                    s.validUsers = "bob";
                                })),
         {}},
        {"an empty invalid users list names nobody twice", head + "\tinvalid users=\n",
         kGlobalOut + Text(pub), {}},
        {"names of no account go, accounts take their stored spelling",
         head + "\tread list=ALICE,ghost,nobody,Alice\n\tinvalid users=Guest\n",
         kGlobalOut + Text(With(pub,
                                [](Section &s) {
                                    // ALICE and Alice both become the stored "alice" and count
                                    // once; ghost and nobody go.
                                    s.readList = "alice";
                                    s.validUsers = "alice";
                                    s.invalidUsers = "guest";
                                })),
         {}},
        {"only browseable=no hides a share", head + "\tbrowseable=No\n[priv]\n\tpath=/p\n\tbrowseable=no\n",
         kGlobalOut + Text(With(PlainSection("priv"),
                                [](Section &s) {
                                    // Any path beginning with / is accepted, "/p" included.
                                    s.path = "/p";
                                    s.browseable = "no";
                                })) +
             Text(pub),
         {}},
        {"each ftp restriction only when exactly yes",
         head + "\tftp disable list=yes\n\tftp disable modify=YES\n\tftp disable download=yes\n",
         kGlobalOut + Text(With(pub,
                                [](Section &s) {
                                    // "YES" is not exactly "yes", so the modify restriction stays
                                    // off.
                                    s.ftpList = "yes";
                                    s.ftpDownload = "yes";
                                })),
         {}},
        {"blanks around keys and values go, and one pair of quotes",
         head + "  comment   =   \"two  words\"  \n  path = /volume1/other  \n",
         kGlobalOut + Text(With(pub,
                                [](Section &s) {
                                    // The blanks inside the quotes stay; only those around key,
                                    // value and quotes go.
                                    s.comment = "two  words";
                                    s.path = "/volume1/other";
                                })),
         {}},
        {"a double quote inside a comment the file already holds is kept", head + "\tcomment=\"say \"hi\"\"\n",
         kGlobalOut + Text(With(pub, [](Section &s) { s.comment = "say \"hi\""; })), {}},
        {"lines before the first section are ignored", "; top\nworkgroup=X\n" + head,
         kGlobalOut + Text(pub), {}},
        {"a share section with a line without = is dropped", head + "\tguest ok=yes\n\tjunk\n\twriteable=no\n",
         kGlobalOut, {"Failed to set section data. section[pub], vemoerr=0x0D00"}},
        {"a comment line in a share section is such a line", head + "\t# note\n", kGlobalOut,
         {"Failed to set section data. section[pub], vemoerr=0x0D00"}},
        {"a share whose path does not begin with / is dropped", g + "[pub]\n\tpath=volume1/pub\n", kGlobalOut,
         {"ShareAllocFromConf [pub] failed. vemoerr=0x9900"}},
        {"a share without a path is dropped", g + "[pub]\n\tcomment=x\n", kGlobalOut,
         {"ShareAllocFromConf [pub] failed. vemoerr=0x0D00"}},
        {"a share name of 33 characters is dropped", g + "[abcdefghijklmnopqrstuvwxyz0123456]\n\tpath=/p\n",
         kGlobalOut, {"ShareAllocFromConf [abcdefghijklmnopqrstuvwxyz0123456] failed. vemoerr=0x1200"}},
        {"a share section without keys stores nothing", g + "[empty]\n\n\n" + "[pub]\n\tpath=/volume1/pub\n",
         kGlobalOut + Text(pub), {"ShareDBSetOne() failed! vemoerr="}},
        {"home and printers are kept as their lines, in key order",
         "[printers]\n\tprintable = yes\n[pub]\n\tpath=/volume1/pub\n[HOME]\n\t; kept\n" + g,
         kGlobalOut + std::string("[HOME]\n\t; kept\n[printers]\n\tprintable = yes\n") + Text(pub), {}},
    };
    // A fresh root per case, so no store built by an earlier case is reused.
    for (const ConfCase &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root = sharetest::LocalRoot();
        WriteConf(root, c.conf, kConfTime);
        ASSERT_EQ(OpenAndDump(root), "dump 0");
        EXPECT_EQ(Conf(root), c.written);
        // Each expected text may sit anywhere in the captured messages.
        for (const std::string &line : c.logged) EXPECT_THAT(root.messages(), HasSubstr(line));
    }
}

// The global section is written before the shares, though the file lists it after them. Its
// comment and blank lines are kept, the blank one as a lone tab.
TEST(ShareDbBuild, AGlobalSectionSpelledWithACapitalKeepsItsSpellingAndIsWrittenFirst)
{
    ApplianceRoot root = sharetest::LocalRoot();
    WriteConf(root,
              "[zeta]\n\tpath=/volume1/zeta\n"
              "[Global]\n  workgroup = WORKGROUP  \n\t; the appliance's own\n\n\tsecurity=user\n",
              kConfTime);
    ASSERT_EQ(OpenAndDump(root), "dump 0");
    EXPECT_EQ(Conf(root), "[Global]\n\tworkgroup = WORKGROUP\n\t; the appliance's own\n\t\n\tsecurity=user\n" +
                              Text(PlainSection("zeta")));
}

// Inside: the opens of the user and group databases' name stores during
// a rebuild of the share store from an smb.conf of n shares.
std::string OpensDuringABuild(int n, time_t mtime)
{
    // Each share has a read list, so each needs the account databases to check alice.
    std::string conf = kGlobalIn;
    for (int i = 0; i < n; ++i) conf += "[s" + std::to_string(i) + "]\n\tpath=/volume1/s\n\tread list=alice\n";
    // Runs inside the root, so SZF_SMB_CONF is the root's copy.
    owner::UniqueFile fp(std::fopen(SZF_SMB_CONF, "w"));
    if (!fp || std::fputs(conf.c_str(), fp.get()) < 0 || !owner::CloseFile(fp)) return "cannot write smb.conf";
    // A new mtime makes the next open treat smb.conf as changed and build the store again.
    if (!sharetest::SetMtime(SZF_SMB_CONF, mtime)) return "cannot date smb.conf";
    // One store open under lock_smb, reporting 0 when it succeeded.
    auto open = [] { return Locked([](PVEMOBDB) { return std::string("ok"); }) == "ok" ? 0 : 1; };
    const int user = testsupport::CountOpens(open, std::string(SZD_USER_DB) + SZ_USER_DB_NAME);
    // One second later, so the second open builds again and the group database opens are counted
    // on a build of their own.
    if (!sharetest::SetMtime(SZF_SMB_CONF, mtime + 1)) return "cannot date smb.conf";
    const int group = testsupport::CountOpens(open, std::string(SZD_GROUP_DB) + SZ_GROUP_DB_NAME);
    return "user " + std::to_string(user) + " group " + std::to_string(group);
}

TEST(ShareDbBuild, TheUserAndGroupDatabasesAreOpenedOncePerBuildHoweverManySharesItHas)
{
    ApplianceRoot root = sharetest::LocalRoot();
    // The account databases are built by a first build that needs them.
    testinside::Run(root, [] { return OpensDuringABuild(1, kConfTime - 10); });
    // The run above, whose result is not checked, only leaves the account databases built. Each of
    // these two runs dates smb.conf anew, so both make whole builds.
    const std::string one = testinside::Run(root, [] { return OpensDuringABuild(1, kConfTime); });
    const std::string six = testinside::Run(root, [] { return OpensDuringABuild(6, kConfTime + 10); });
    // Equal counts for one share and for six show that the opens do not grow with the number of
    // shares.
    EXPECT_EQ(one, six);
    EXPECT_THAT(one, ::testing::MatchesRegex("user [1-9][0-9]* group [1-9][0-9]*"));
}

// A build that cannot check the shares' user lists builds nothing: a store
// without its shares would drop them from smb.conf at the next dump.
TEST(ShareDbBuild, WithoutTheAccountDatabasesNoStoreIsBuiltAndSmbConfKeepsItsShares)
{
    ApplianceRoot root = sharetest::LocalRoot();
    const std::string conf = std::string(kGlobalIn) + "[pub]\n\tpath=/volume1/pub\n";
    WriteConf(root, conf, kConfTime);
    // Without passwd the user database cannot be opened.
    ASSERT_EQ(::unlink(root.host(SZF_PASSWD).c_str()), 0);
    // The open fails with 0x0900 and the dump never runs, so smb.conf below is still the bytes
    // WriteConf wrote.
    EXPECT_EQ(OpenAndDump(root), "open 0x0900");
    EXPECT_EQ(Conf(root), conf);
    EXPECT_THAT(root.messages(), HasSubstr("user database open failed."));
}

// The group of all local users decides the access type before the keys do,
// and group entries take the group's stored spelling.
TEST(ShareDbBuild, TheUsersGroupInAListDecidesTheAccessType)
{
    const std::string head = std::string(kGlobalIn) + "[pub]\n\tpath=/volume1/pub\n";
    const Section pub = PlainSection("pub");
    const ConfCase cases[] = {
        {"in the write list: read-write guest access whatever guest ok says",
         head + "\twrite list=@users\n\tguest ok=no\n\twriteable=no\n",
         kGlobalOut + Text(With(pub,
                                [](Section &s) {
                                    s.writeList = "@users";
                                    s.validUsers = "@users";
                                    // @users in the write list makes the share writeable, although
                                    // guest ok and writeable both say no.
                                    s.writeable = "yes";
                                })),
         {}},
        {"in the read list: read-only guest access", head + "\tread list=@USERS\n\tguest ok=no\n\twriteable=no\n",
         kGlobalOut + Text(With(pub,
                                [](Section &s) {
                                    s.readList = "@users";
                                    s.validUsers = "@users";
                                })),
         {}},
        {"in the invalid users before the write list: no guest access",
         head + "\tinvalid users=@users\n\twrite list=@users,@Staff\n\tguest ok=yes\n\twriteable=yes\n",
         kGlobalOut + Text(With(pub,
                                [](Section &s) {
                                    // The invalid users entry wins over the write list, so guest
                                    // ok is written as no despite yes and yes. @Staff takes the
                                    // stored "@staff".
                                    s.invalidUsers = "@users";
                                    s.writeList = "@users,@staff";
                                    s.validUsers = sharetest::JoinComma(sharetest::HashOrder({"@users", "@staff"}));
                                    s.guestOk = "no";
                                })),
         {}},
        {"a group that does not exist is dropped", head + "\tread list=@ghosts,alice\n",
         kGlobalOut + Text(With(pub,
                                [](Section &s) {
                                    // With @ghosts gone and neither key present, the share gets
                                    // read-only guest access, as in the neither-key case, and the
                                    // NULL line is logged.
                                    s.readList = "alice";
                                    s.validUsers = "alice";
                                })),
         {"unknown error!! guest ok = NULL"}},
    };
    for (const ConfCase &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root = sharetest::LocalRoot();
        WriteConf(root, c.conf, kConfTime);
        ASSERT_EQ(OpenAndDump(root), "dump 0");
        EXPECT_EQ(Conf(root), c.written);
        for (const std::string &line : c.logged) EXPECT_THAT(root.messages(), HasSubstr(line));
    }
}

// ---- Changes ----

TEST(ShareDbSet, CreateUpdateRenameAndDeleteRewriteSmbConf)
{
    ApplianceRoot root = sharetest::LocalRoot();
    WriteConf(root, std::string(kGlobalIn) + "[b]\n\tpath=/volume1/b\n", kConfTime);
    const Section b = PlainSection("b");

    // Created between what sorts before and after it.
    Share a = Plain("a");
    a.comment = "first";
    a.readList = "alice";
    ASSERT_EQ(testinside::Run(root, [&] { return Locked([&](PVEMOBDB db) { return SetAndDump(db, nullptr, a); }); }),
              "set 0 dump 0");
    Section aText = PlainSection("a");
    aText.comment = "first";
    aText.readList = "alice";
    // The read list alone makes the valid users.
    aText.validUsers = "alice";
    EXPECT_EQ(Conf(root), kGlobalOut + Text(aText) + Text(b));

    // Updated under its name in another letter case: the new spelling is kept.
    Share a2 = Plain("A");
    a2.comment = "changed";
    // No guest access is written as guest ok = no. Browseable 0 is written as browseable = no, and
    // the no-modify ftp flag as ftp disable modify = yes.
    a2.fType = VEMO_SHARE_NO_GUEST;
    a2.browseable = 0;
    a2.ftpDisable = VEMO_SHARE_FTP_NO_MODIFY;
    a2.writeList = "bob";
    ASSERT_EQ(testinside::Run(root, [&] { return Locked([&](PVEMOBDB db) { return SetAndDump(db, "a", a2); }); }),
              "set 0 dump 0");
    Section a2Text = PlainSection("A");
    // The path follows Plain("A"), so it changes too.
    a2Text.path = "/volume1/A";
    a2Text.comment = "changed";
    a2Text.guestOk = "no";
    a2Text.browseable = "no";
    a2Text.ftpModify = "yes";
    a2Text.writeList = "bob";
    a2Text.validUsers = "bob";
    EXPECT_EQ(Conf(root), kGlobalOut + Text(a2Text) + Text(b));

    // Renamed: the old name is gone, the new one in its own place.
    Share zed = Plain("zed");
    // Guest write access is written as writeable = yes.
    zed.fType = VEMO_SHARE_GUEST_WRITE;
    ASSERT_EQ(testinside::Run(root, [&] { return Locked([&](PVEMOBDB db) { return SetAndDump(db, "b", zed); }); }),
              "set 0 dump 0");
    Section zedText = PlainSection("zed");
    zedText.writeable = "yes";
    // "A" keeps its place before "ZED", and "b" is gone.
    EXPECT_EQ(Conf(root), kGlobalOut + Text(a2Text) + Text(zedText));

    // Deleted, by its name in another letter case.
    ASSERT_EQ(testinside::Run(root,
                              [] {
                                  return Locked([](PVEMOBDB db) {
                                      std::string out = "delete " + Result(VEMOShareDBDelete(db, "a"));
                                      out += " dump " + Result(VEMOShareDBDump(db));
                                      // Delete matches the name in any case, so "a" removed "A".
                                      // The second delete then finds nothing and records 0x1400.
                                      return out + " again " + Result(VEMOShareDBDelete(db, "A"));
                                  });
                              }),
              "delete 0 dump 0 again -1 0x1400");
    EXPECT_EQ(Conf(root), kGlobalOut + Text(zedText));
    // The one remaining share, then the code the walk ends on after the last record.
    EXPECT_EQ(WalkInside(root), "zed||/volume1/zed||||2|1|0\nend 0xB500\n");
}

TEST(ShareDbSet, CheckExistsTakesTheUpperCasedName)
{
    ApplianceRoot root = sharetest::LocalRoot();
    WriteConf(root, std::string(kGlobalIn) + "[Media]\n\tpath=/volume1/Media\n", kConfTime);
    EXPECT_EQ(testinside::Run(root,
                              [] {
                                  return Locked([](PVEMOBDB db) {
                                      std::string out;
                                      // Pairs of key and length. The key is compared as given, so
                                      // only the upper-cased "MEDIA" finds the share. "GLOBAL" is
                                      // not a share key, and a length of 0 is refused.
                                      for (const auto &[key, cb] : {std::pair<const char *, int>{"MEDIA", 5},
                                                                    {"Media", 5}, {"GLOBAL", 6}, {"MEDIA", 0}}) {
                                          // Cleared so each line shows only this call's code; a
                                          // hit leaves 0x0000.
                                          SLIBErrSetCode(0);
                                          const int rc = VEMOShareDBCheckExists(db, key, cb);
                                          out += std::to_string(rc) + " " + sharetest::ErrText() + "\n";
                                      }
                                      return out;
                                  });
                              }),
              "1 0x0000\n0 0x1400\n0 0x1400\n-1 0x0D00\n");
}

// A refused change leaves the store and smb.conf as they were: the next
// dump writes the same bytes, and the share that a refused rename or
// update named is still there.
TEST(ShareDbSet, ARefusedChangeLeavesStoreAndFileAsTheyWere)
{
    // Each refusal records its own code. A name taken in any case gives 0x1300, a path without a
    // leading / gives 0x9900, and a 33-character name 0x1200. An access type of 8 gives 0xB600. A
    // line feed, carriage return or double quote in a text field, an access type of 0 or a
    // negative browse flag gives 0x0D00.
    const struct {
        const char *title;
        const char *oldName;
        std::function<void(Share &)> change;
        const char *result;
    } cases[] = {
        {"a create of an existing name in another case", nullptr, [](Share &s) { s.name = "KEEP"; }, "-1 0x1300"},
        {"a rename onto another share", "keep", [](Share &s) { s.name = "Other"; }, "-1 0x1300"},
        {"a rename to a path without /", "keep",
         [](Share &s) {
             s.name = "new";
             s.path = "volume1/new";
         },
         "-1 0x9900"},
        {"an update to a name of 33 characters", "keep", [](Share &s) { s.name = std::string(33, 'k'); }, "-1 0x1200"},
        {"a comment with a line feed", "keep", [](Share &s) { s.comment = "a\n[evil]"; }, "-1 0x0D00"},
        {"a comment with a carriage return", "keep", [](Share &s) { s.comment = "a\rb"; }, "-1 0x0D00"},
        {"a comment with a double quote", "keep", [](Share &s) { s.comment = "say \"hi\""; }, "-1 0x0D00"},
        {"a path with a line feed", "keep", [](Share &s) { s.path = "/volume1/x\n\tguest ok=yes"; }, "-1 0x0D00"},
        {"invalid users with a line feed", "keep", [](Share &s) { s.invalidUsers = "alice\nbob"; }, "-1 0x0D00"},
        {"a write list with a carriage return", "keep", [](Share &s) { s.writeList = "alice\r"; }, "-1 0x0D00"},
        {"a read list with a line feed", "keep", [](Share &s) { s.readList = "\nalice"; }, "-1 0x0D00"},
        {"an access type of 0", "keep", [](Share &s) { s.fType = 0; }, "-1 0x0D00"},
        {"an access type without a known bit", "keep", [](Share &s) { s.fType = 8; }, "-1 0xB600"},
        {"a negative browse flag", "keep", [](Share &s) { s.browseable = -1; }, "-1 0x0D00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root = sharetest::LocalRoot();
        WriteConf(root, std::string(kGlobalIn) + "[keep]\n\tpath=/volume1/keep\n[other]\n\tpath=/volume1/other\n",
                  kConfTime);
        // The first dump makes smb.conf canonical, so before is what any later dump of an
        // unchanged store writes.
        ASSERT_EQ(OpenAndDump(root), "dump 0");
        const std::string before = Conf(root);
        // Snapshot of every share as a walk reads it, for the same comparison after the refusal.
        const std::string walked = WalkInside(root);
        Share s = Plain("keep");
        c.change(s);
        const char *oldName = c.oldName;
        EXPECT_EQ(testinside::Run(root,
                                  [&] {
                                      return Locked([&](PVEMOBDB db) {
                                          const VEMOSHARE v = sharetest::View(s);
                                          const std::string set = Result(VEMOShareDBSet(db, oldName, &v));
                                          // The dump still runs after the refusal and must
                                          // succeed.
                                          return set + " dump " + Result(VEMOShareDBDump(db));
                                      });
                                  }),
                  std::string(c.result) + " dump 0");
        EXPECT_EQ(Conf(root), before);
        EXPECT_EQ(WalkInside(root), walked);
    }
}

// ---- The written file ----

TEST(ShareDbDump, SmbConfGetsMode0644WhateverTheWritersUmask)
{
    ApplianceRoot root = sharetest::LocalRoot();
    // Mode 0600 on the existing file, so the result cannot come from the old file's mode.
    ASSERT_EQ(::chmod(root.host(SZF_SMB_CONF).c_str(), 0600), 0);
    // Under the umask set inside, a newly created file would get 0600.
    ASSERT_EQ(testinside::Run(root,
                              [] {
                                  ::umask(077);
                                  return Locked([](PVEMOBDB db) { return SetAndDump(db, nullptr, Plain("m")); });
                              }),
              "set 0 dump 0");
    struct stat st{};
    ASSERT_EQ(::stat(root.host(SZF_SMB_CONF).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(Conf(root), sharetest::kGlobal + Text(PlainSection("m")));
}

TEST(ShareDbDump, ALinkPlantedAtTheTemporaryNameIsReplacedNotFollowed)
{
    ApplianceRoot root = sharetest::LocalRoot();
    WriteFile(root.host("/etc/precious"), "keep me\n");
    // A symlink at the temporary name the dump writes to, pointing at another file.
    ASSERT_EQ(::symlink("/etc/precious", root.host(SZF_SMB_CONF_TMP).c_str()), 0);
    ASSERT_EQ(OpenAndDump(root), "dump 0");
    // The link's target keeps its contents.
    EXPECT_EQ(ReadFile(root.host("/etc/precious")), "keep me\n");
    EXPECT_EQ(Conf(root), sharetest::kGlobal);
    struct stat st{};
    // Nothing is left at the temporary name once smb.conf is in place.
    EXPECT_NE(::lstat(root.host(SZF_SMB_CONF_TMP).c_str(), &st), 0);
    EXPECT_EQ(::lstat(root.host(SZF_SMB_CONF).c_str(), &st), 0);
    // smb.conf itself is a regular file, not the planted link.
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// ---- When the store is built again ----

TEST(ShareDbCache, AChangedSmbConfIsReadAgainButTheDumpsOwnFileIsNot)
{
    ApplianceRoot root = sharetest::LocalRoot();
    WriteConf(root, std::string(kGlobalIn) + "[one]\n\tpath=/volume1/one\n", kConfTime);
    // The dump writes "two" into smb.conf, rewriting the file.
    ASSERT_EQ(testinside::Run(root, [] { return Locked([](PVEMOBDB db) { return SetAndDump(db, nullptr, Plain("two")); }); }),
              "set 0 dump 0");
    const ino_t built = sharetest::InodeOf(root.host(SZF_SHARE_DB));
    // The cache's own write: the same store answers for the new file.
    EXPECT_EQ(WalkInside(root), "one||/volume1/one||||1|1|0\ntwo||/volume1/two||||1|1|0\nend 0xB500\n");
    EXPECT_EQ(sharetest::InodeOf(root.host(SZF_SHARE_DB)), built);

    // A change behind its back: a new store, built from the file.
    WriteConf(root, std::string(kGlobalIn) + "[three]\n\tpath=/volume1/three\n", kConfTime + 7);
    // The file now has other contents and an mtime other than the one recorded. The store is built
    // from the new file alone, so "one" and "two" are gone.
    EXPECT_EQ(WalkInside(root), "three||/volume1/three||||1|1|0\nend 0xB500\n");
    EXPECT_NE(sharetest::InodeOf(root.host(SZF_SHARE_DB)), built);
    // Neither build logged a failure.
    EXPECT_THAT(root.messages(), Not(HasSubstr("failed")));
}

TEST(ShareDbCache, WithoutSmbConfTheStoreCannotBeOpened)
{
    ApplianceRoot root = sharetest::LocalRoot();
    // With smb.conf removed, the open fails with 0x0900 and the callback never runs.
    ASSERT_EQ(::unlink(root.host(SZF_SMB_CONF).c_str()), 0);
    EXPECT_EQ(testinside::Run(root, [] { return Locked([](PVEMOBDB) { return std::string("opened"); }); }),
              "open 0x0900");
}

// ---- The enumeration ----

TEST(ShareEnum, ListsTheSharesOfTheKindsAskedFor)
{
    ApplianceRoot root = sharetest::LocalRoot();
    std::string conf = kGlobalIn;
    // USB shares are usbshare followed by nothing or by digits, in any case, and usbbackup alone.
    // SATA shares are satashare and satabackup alone. usbshare1a, usbshares, usbbackup1 and
    // satashare0 are normal shares, like public.
    for (const char *name : {"usbshare1", "USBShare12", "usbshare1a", "usbshares", "usbshare", "usbbackup",
                             "usbbackup1", "satashare", "satabackup", "satashare0", "public"}) {
        conf += std::string("[") + name + "]\n\tpath=/volume1/" + name + "\n";
    }
    WriteConf(root, conf, kConfTime);
    // In the order of the upper-cased names.
    const struct {
        int mask;
        const char *names;
    } cases[] = {
        {VEMO_SHARE_KIND_NORMAL, "rc=5 public satashare0 usbbackup1 usbshare1a usbshares"},
        {VEMO_SHARE_KIND_USB, "rc=4 usbbackup usbshare usbshare1 USBShare12"},
        {VEMO_SHARE_KIND_SATA, "rc=2 satabackup satashare"},
        {VEMO_SHARE_KIND_USB | VEMO_SHARE_KIND_SATA, "rc=6 satabackup satashare usbbackup usbshare usbshare1 USBShare12"},
        {7, "rc=11 public satabackup satashare satashare0 usbbackup usbbackup1 usbshare usbshare1 USBShare12 "
            "usbshare1a usbshares"},
        {0, "rc=-1 0x0D00"},
        {8, "rc=-1 0x0D00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        const int mask = c.mask;
        const std::string got = testinside::Run(root, [mask] {
            // The caller allocates the list and passes its address; the names are added to it.
            PSLIBSZLIST list = PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK);
            // Mask 7 lists all eleven shares, while 0 and 8 are refused. rc is the number of
            // names, and a refused call adds none, so only its code prints.
            const int rc = VEMOShareEnum(&list, mask);
            std::string out = "rc=" + Result(rc);
            for (uint32_t i = 0; i < list->nItem; ++i) out += std::string(" ") + SLIBSzListGet(list, static_cast<int>(i));
            SLIBSzListFree(list);
            return out;
        });
        EXPECT_EQ(got, c.names);
    }
}

}  // namespace
