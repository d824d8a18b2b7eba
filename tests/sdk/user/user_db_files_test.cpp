// The user database's cache files as another program reads them: the five
// stores a first lookup builds, their keys, values and markers; and the ways
// a set stops being current (a changed text file, a short, missing, unmarked
// or foreign file, leftovers of a killed rebuild, a planted symlink) each
// ending in a complete fresh set.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "slib/bdb.h"
#include "slib/err.h"
#include "slib/user.h"
#include "user_test_support.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;
using usertest::Describe;
using usertest::Dump;
using usertest::InodeOf;
using usertest::Int32Bytes;
using usertest::kJose;
using usertest::kJoseUpper;
using usertest::LivePath;
using usertest::Record;
using usertest::RootWith;
using usertest::RunDump;
using usertest::SetMtime;
using usertest::SizeOf;
using usertest::Suffixes;

using Records = std::vector<std::pair<std::string, std::string>>;

const std::string kDeprecatedKey("#VEMO@DEPRECATED\0", 17);
const std::string kSyncKey = "#VEMO@SYNC@TIME";
const std::string kVersionKey = "#VEMO@SYNC@STAT";
const std::string kExpireKey = "#VEMO@EXPIRE@TIME";
const std::string kCurrentUidKey = "#CURRENT_UID";

// The text files' times, set before the first build so that the sync
// markers have known values.
constexpr time_t kPasswdTime = 1500000001;
constexpr time_t kShadowTime = 1500000002;
constexpr time_t kVemouserTime = 1500000003;
constexpr time_t kSmbpasswdTime = 1500000004;

void PinTextFileTimes(const ApplianceRoot &root)
{
    ASSERT_TRUE(SetMtime(root.host(SZF_PASSWD), kPasswdTime));
    ASSERT_TRUE(SetMtime(root.host(SZF_SHADOW), kShadowTime));
    ASSERT_TRUE(SetMtime(root.host(SZF_VEMOUSER_CONF), kVemouserTime));
    ASSERT_TRUE(SetMtime(root.host(SZF_SMBPASSWD), kSmbpasswdTime));
}

// "ok <record>" or "-1 0x...." for VEMOUserGet of name, in a process of its own.
std::string Lookup(const ApplianceRoot &root, const std::string &name)
{
    return testinside::Run(root, [&] {
        Record r;
        if (VEMOUserGet(name.c_str(), &r.p) != 0) return "-1 " + usertest::ErrText();
        return "ok " + Describe(r.p);
    });
}

const std::string kAliceRecord = "alice|" + usertest::kHash +
                                 "|1026|100|Alice Archer|/var/services/homes/alice|/bin/csh|20000|0|alice@example.com|1|3";
const std::string kAlice = "ok " + kAliceRecord;

// Key of a name as the stores keep it: upper-cased, with its NUL.
std::string Key(const std::string &upper) { return upper + std::string(1, '\0'); }
std::string Z(const std::string &text) { return text + std::string(1, '\0'); }

// The data records a text file gives: upper-cased name + NUL -> line + NUL,
// in key order.
Records LineRecords(const std::vector<std::pair<std::string, std::string>> &upperAndLine)
{
    Records out;
    for (const auto &[upper, line] : upperAndLine) out.emplace_back(Key(upper), Z(line));
    std::sort(out.begin(), out.end());
    return out;
}

Records WithMarkers(Records data, Records markers)
{
    markers.insert(markers.end(), data.begin(), data.end());
    return markers;
}

const std::vector<std::pair<std::string, std::string>> kPasswdLines = {
    {"ROOT", "root:x:0:0:root:/root:/bin/sh"},
    {"SMMSP", "smmsp:x:25:25:sendmail:/var/spool/mqueue:/sbin/nologin"},
    {"NOBODY", "nobody:x:99:99:nobody:/nonexistent:/sbin/nologin"},
    {"ADMIN", "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh"},
    {"GUEST", "guest:x:1025:100:Guest:/nonexistent:/sbin/nologin"},
    {"ALICE", "alice:x:1026:100:Alice Archer:/var/services/homes/alice:/bin/csh"},
    {"BOB", "bob:x:1027:100:Lab;, room 4;; east wing:/var/services/homes/bob:/bin/csh"},
    {kJoseUpper, kJose + ":x:1028:100:Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez:/var/services/homes/" + kJose + ":/bin/csh"},
};

const std::vector<std::pair<std::string, std::string>> kShadowLines = {
    {"ROOT", "root:*:15000:0:99999:7:::"},
    {"SMMSP", "smmsp:*:15000:0:99999:7:::"},
    {"NOBODY", "nobody:*:15000:0:99999:7:::"},
    {"ADMIN", "admin:" + usertest::kHash + ":15000:0:99999:7:::"},
    {"GUEST", "guest::15000:0:99999:7:::"},
    {"ALICE", "alice:" + usertest::kHash + ":15000:0:99999:7::20000:"},
    {"BOB", "bob:" + usertest::kHash + ":15000:100000:99999:7:::"},
    {kJoseUpper, kJose + ":" + usertest::kHash + ":15000:0:99999:7:::"},
};

const std::vector<std::pair<std::string, std::string>> kVemouserLines = {
    {"ADMIN", "admin:31:"},
    {"GUEST", "guest:0:"},
    {"ALICE", "alice:3:alice@example.com"},
    {"BOB", "bob:1:bob@example.com"},
    {kJoseUpper, kJose + ":3:"},
};

std::string SmbLine(const std::string &name, int uid, bool empty = false)
{
    return name + ":" + std::to_string(uid) + ":" +
           (empty ? "AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0"
                  : usertest::kLmPassword + ":" + usertest::kNtPassword) +
           ":[U          ]:LCT-4F5C1E00:";
}

const std::vector<std::pair<std::string, std::string>> kSmbLines = {
    {"ADMIN", SmbLine("admin", 1024)}, {"GUEST", SmbLine("guest", 1025, true)}, {"ALICE", SmbLine("alice", 1026)},
    {"BOB", SmbLine("bob", 1027)},     {kJoseUpper, SmbLine(kJose, 1028)},
};

Records UidRecords()
{
    Records out;
    for (const auto &[upper, line] : kPasswdLines) {
        const int uid = std::stoi(line.substr(line.find(":x:") + 3));
        char key[16];
        std::snprintf(key, sizeof key, "%06d", uid);
        out.emplace_back(Z(key), Key(upper));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The version marker of the text file at path (on the host) as the store
// keeps it: inode, size and nanoseconds of the modification time, 8, 8 and
// 4 bytes, most significant first.
std::string FileVersion(const std::string &path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return "<no " + path + ">";
    std::string out;
    auto put = [&out](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(st.st_ino, 8);
    put(static_cast<uint64_t>(st.st_size), 8);
    put(static_cast<uint64_t>(st.st_mtim.tv_nsec), 4);
    return out;
}

Records Markers(time_t syncTime, const std::string &version)
{
    return {{kDeprecatedKey, Int32Bytes(0)}, {kVersionKey, version}, {kSyncKey, Int32Bytes(static_cast<int32_t>(syncTime))}};
}

TEST(UserDbFiles, FirstLookupBuildsFiveStoresInTheirLayout)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    PinTextFileTimes(root);
    ASSERT_EQ(Lookup(root, "alice"), kAlice);
    const std::string passwd = FileVersion(root.host(SZF_PASSWD));

    struct Expected {
        std::string suffix;
        Records records;
        bool duplicates;
    } expected[] = {
        {SZ_USER_DB_NAME, WithMarkers(LineRecords(kPasswdLines), Markers(kPasswdTime, passwd)), false},
        {SZ_USER_DB_UID,
         WithMarkers(UidRecords(), {{kCurrentUidKey, Int32Bytes(1028)}, {kDeprecatedKey, Int32Bytes(0)},
                                    {kVersionKey, passwd}, {kSyncKey, Int32Bytes(kPasswdTime)}}),
         true},
        {SZ_USER_DB_SMB,
         WithMarkers(LineRecords(kSmbLines), Markers(kSmbpasswdTime, FileVersion(root.host(SZF_SMBPASSWD)))), false},
        {SZ_USER_DB_MISC,
         WithMarkers(LineRecords(kVemouserLines), Markers(kVemouserTime, FileVersion(root.host(SZF_VEMOUSER_CONF)))),
         false},
        {SZ_USER_DB_SHADOW,
         WithMarkers(LineRecords(kShadowLines), Markers(kShadowTime, FileVersion(root.host(SZF_SHADOW)))), false},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.suffix);
        const std::string path = root.host(LivePath(e.suffix));
        EXPECT_GE(SizeOf(path), VEMO_USER_DB_MIN_SIZE);
        struct stat st{};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        const Dump d = RunDump(path);
        ASSERT_EQ(d.exitStatus, 0);
        EXPECT_EQ(d.header.at("type"), "btree");
        EXPECT_EQ(d.header.count("duplicates") == 1 && d.header.at("duplicates") == "1", e.duplicates);
        EXPECT_THAT(d.records, ElementsAreArray(e.records));
    }
    // Nothing else was left under the cache's name.
    for (const auto &entry : std::filesystem::directory_iterator(root.host("/tmp"))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".db.user", 0) != 0) continue;
        EXPECT_TRUE(name == ".db.user.lock" ||
                    std::find_if(Suffixes().begin(), Suffixes().end(), [&](const std::string &s) {
                        return name == ".db.user" + s;
                    }) != Suffixes().end())
            << name;
    }
}

// The domain members join the name store (and only it) with the time they
// were loaded.
TEST(UserDbFiles, DomainMembersAreInTheNameStoreOnly)
{
    ApplianceRoot root = RootWith(sim::Accounts::kDomainMember);
    PinTextFileTimes(root);
    ASSERT_EQ(Lookup(root, "alice"), kAlice);

    const Dump name = RunDump(root.host(LivePath(SZ_USER_DB_NAME)));
    ASSERT_EQ(name.exitStatus, 0);
    EXPECT_THAT(name.values(Key("EXAMPLE\\DOMAIN_USER")), ElementsAreArray({Z("EXAMPLE\\domain_user:x:-1:-1:::")}));
    ASSERT_EQ(name.values(kExpireKey).size(), 1u);
    EXPECT_EQ(name.values(kExpireKey)[0].size(), 4u);
    Records data = LineRecords(kPasswdLines);
    data.emplace_back(Key("EXAMPLE\\DOMAIN_USER"), Z("EXAMPLE\\domain_user:x:-1:-1:::"));
    std::sort(data.begin(), data.end());
    EXPECT_THAT(name.data(), ElementsAreArray(data));

    const Dump uid = RunDump(root.host(LivePath(SZ_USER_DB_UID)));
    ASSERT_EQ(uid.exitStatus, 0);
    EXPECT_THAT(uid.data(), ElementsAreArray(UidRecords()));
}

// Inodes of the five live files, from outside.
std::vector<ino_t> Inodes(const ApplianceRoot &root)
{
    std::vector<ino_t> out;
    for (const auto &s : Suffixes()) out.push_back(InodeOf(root.host(LivePath(s))));
    return out;
}

std::vector<std::string> Leftovers(const ApplianceRoot &root)
{
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(root.host("/tmp"))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".db.user.tmp", 0) == 0) out.push_back(name);
    }
    return out;
}

TEST(UserDbFiles, ANewShadowTimeReplacesTheWholeSet)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    PinTextFileTimes(root);
    ASSERT_EQ(Lookup(root, "alice"), kAlice);
    const std::vector<ino_t> before = Inodes(root);

    // The same lookup again reads the same files.
    ASSERT_EQ(Lookup(root, "alice"), kAlice);
    EXPECT_EQ(Inodes(root), before);

    ASSERT_TRUE(SetMtime(root.host(SZF_SHADOW), kShadowTime + 1000));
    ASSERT_EQ(Lookup(root, "alice"), kAlice);
    const std::vector<ino_t> after = Inodes(root);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NE(after[i], 0u) << Suffixes()[i];
        EXPECT_NE(after[i], before[i]) << Suffixes()[i] << " was not replaced";
    }
    EXPECT_THAT(Leftovers(root), ::testing::IsEmpty());
    const Dump shadow = RunDump(root.host(LivePath(SZ_USER_DB_SHADOW)));
    EXPECT_THAT(shadow.values(kSyncKey), ElementsAreArray({Int32Bytes(kShadowTime + 1000)}));
    EXPECT_THAT(shadow.values(kDeprecatedKey), ElementsAreArray({Int32Bytes(0)}));
}

// A process that holds the set while another rebuilds it (or that finds the
// change itself) reopens at its next check and then reads the new lines.
TEST(UserDbFiles, AHeldHandleSeesTheChangeAtItsNextCheck)
{
    const std::string newHash = "$1$brimbox2$NEWHASHNEWHASHNEWHASH0";
    for (const bool otherProcessRebuilds : {true, false}) {
        SCOPED_TRACE(otherProcessRebuilds ? "another process rebuilds" : "the holder rebuilds");
        ApplianceRoot root = RootWith(sim::Accounts::kLocal);
        PinTextFileTimes(root);
        const std::string out = testinside::Run(root, [&] {
            PVEMOUSERDB db = VEMOUserDBOpen();
            if (db == nullptr) return "open " + usertest::ErrText();
            std::string text;
            Record r;
            text += "before=" + usertest::Result(VEMOUserDBGet(db, "ALICE", &r.p));
            text += std::string(" ") + (r.p != nullptr ? r.p->szPasswd : "<null>");

            std::string shadow = ReadFile(SZF_SHADOW);
            const size_t at = shadow.find("alice:") + 6;
            shadow.replace(at, usertest::kHash.size(), newHash);
            WriteFile(SZF_SHADOW, shadow);
            SetMtime(SZF_SHADOW, kShadowTime + 77);
            if (otherProcessRebuilds) {
                const pid_t pid = fork();
                if (pid == 0) {
                    Record other;
                    _exit(VEMOUserGet("bob", &other.p) == 0 ? 0 : 1);
                }
                int status = -1;
                waitpid(pid, &status, 0);
                text += " other=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            }
            text += " check=" + usertest::Result(VEMOUserDBCheckAndRebuild(&db));
            text += " after=" + usertest::Result(VEMOUserDBGet(db, "ALICE", &r.p));
            text += std::string(" ") + (r.p != nullptr ? r.p->szPasswd : "<null>");
            text += " again=" + usertest::Result(VEMOUserDBCheckAndRebuild(&db));
            text += " close=" + usertest::Result(VEMOUserDBClose(db));
            return text;
        });
        EXPECT_EQ(out, "before=0 " + usertest::kHash + (otherProcessRebuilds ? " other=0" : "") +
                           " check=1 after=0 " + newHash + " again=0 close=0");
        EXPECT_THAT(Leftovers(root), ::testing::IsEmpty());
    }
}

// Runs code inside the appliance against the live stores: each suffix's file
// opened read-write (duplicates for the uid store) and handed to fn.
std::string WithEachStore(const ApplianceRoot &root, const std::function<std::string(const std::string &, PVEMOBDB)> &fn)
{
    return testinside::Run(root, [&] {
        std::string out;
        for (const auto &s : Suffixes()) {
            PVEMOBDB h = VEMOBDbOpen(LivePath(s).c_str(), O_RDWR, s == SZ_USER_DB_UID ? 1 : 0);
            if (h == nullptr) return "open " + s + " " + usertest::ErrText();
            out += fn(s, h);
            VEMOBDbClose(h);
        }
        return out;
    });
}

// After damage to a built set: the next lookup gives the right answers from
// a complete, current set, each uid indexed once, and the lookup after it
// does not build again.
void ExpectBuiltAfresh(const std::function<void(const ApplianceRoot &)> &damage, const char *logged)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    PinTextFileTimes(root);
    ASSERT_EQ(Lookup(root, "alice"), kAlice);
    damage(root);
    const std::string lookups = testinside::Run(root, [] {
        Record r;
        std::string out = usertest::Result(VEMOUserGet("alice", &r.p));
        out += " " + Describe(r.p);
        char lm[33] = "";
        char nt[33] = "";
        const int rc = VEMOUserGetSmbPasswd("bob", lm, 33, nt, 33);
        out += " smb=" + usertest::Result(rc) + " " + lm + " " + nt;
        return out;
    });
    EXPECT_EQ(lookups, "0 " + kAliceRecord + " smb=0 " + usertest::kLmPassword + " " + usertest::kNtPassword)
        << root.messages();
    if (logged != nullptr) {
        EXPECT_THAT(root.messages(), HasSubstr(logged));
    }

    for (const auto &s : Suffixes()) {
        SCOPED_TRACE(s);
        const Dump d = RunDump(root.host(LivePath(s)));
        ASSERT_EQ(d.exitStatus, 0);
        EXPECT_GE(SizeOf(root.host(LivePath(s))), VEMO_USER_DB_MIN_SIZE);
        EXPECT_EQ(d.values(kSyncKey).size(), 1u);
        EXPECT_THAT(d.values(kDeprecatedKey), ElementsAreArray({Int32Bytes(0)}));
    }
    const Dump uid = RunDump(root.host(LivePath(SZ_USER_DB_UID)));
    EXPECT_THAT(uid.data(), ElementsAreArray(UidRecords()));
    EXPECT_THAT(uid.values(kCurrentUidKey), ElementsAreArray({Int32Bytes(1028)}));
    EXPECT_THAT(RunDump(root.host(LivePath(SZ_USER_DB_SMB))).data(), ElementsAreArray(LineRecords(kSmbLines)));
    EXPECT_THAT(RunDump(root.host(LivePath(SZ_USER_DB_NAME))).data(), ElementsAreArray(LineRecords(kPasswdLines)));
    EXPECT_THAT(RunDump(root.host(LivePath(SZ_USER_DB_MISC))).data(), ElementsAreArray(LineRecords(kVemouserLines)));
    EXPECT_THAT(Leftovers(root), ::testing::IsEmpty());

    const std::vector<ino_t> rebuilt = Inodes(root);
    EXPECT_EQ(Lookup(root, "alice"), kAlice);
    EXPECT_EQ(Inodes(root), rebuilt) << "built again although current";
}

// The same records in a B-tree of 512-byte pages: a sound store, only too
// short to be a finished one.
void RewriteWithSmallPages(const std::string &path)
{
    const std::string small = path + ".small";
    const std::string command = "db5.3_dump -p '" + path + "' | db5.3_load -c db_pagesize=512 '" + small + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_LT(SizeOf(small), VEMO_USER_DB_MIN_SIZE);
    ASSERT_EQ(std::rename(small.c_str(), path.c_str()), 0);
}

// Every way a live set can stop being usable ends in a complete fresh set.
TEST(UserDbFiles, DamagedSetsAreBuiltAfresh)
{
    struct Case {
        const char *what;
        std::function<void(const ApplianceRoot &)> damage;
        const char *logged;  // a message the check gives, or null
    } cases[] = {
        {"a sound store shorter than 8192 bytes",
         [](const ApplianceRoot &root) { RewriteWithSmallPages(root.host(LivePath(SZ_USER_DB_MISC))); },
         "st_size(/tmp/.db.user.misc.0942)=1024, so rebuild db."},
        {"a removed store",
         [](const ApplianceRoot &root) { ASSERT_EQ(::unlink(root.host(LivePath(SZ_USER_DB_SMB)).c_str()), 0); },
         nullptr},
        {"a set without its sync markers (a cut-off build)",
         [](const ApplianceRoot &root) {
             EXPECT_EQ(WithEachStore(root,
                                     [](const std::string &, PVEMOBDB h) {
                                         return usertest::Result(VEMOBDbDelete(h, kSyncKey.data(), 15));
                                     }),
                       "00000");
         },
         nullptr},
        {"a set without any marker",
         [](const ApplianceRoot &root) {
             EXPECT_EQ(WithEachStore(root,
                                     [](const std::string &s, PVEMOBDB h) {
                                         std::string out = usertest::Result(VEMOBDbDelete(h, kSyncKey.data(), 15));
                                         out += usertest::Result(VEMOBDbDelete(h, kDeprecatedKey.data(), 17));
                                         if (s == SZ_USER_DB_UID) {
                                             out += usertest::Result(VEMOBDbDelete(h, kCurrentUidKey.data(), 12));
                                         }
                                         return out;
                                     }),
                       "00000000000");
         },
         nullptr},
        {"a store that is not a B-tree",
         [](const ApplianceRoot &root) { WriteFile(root.host(LivePath(SZ_USER_DB_MISC)), std::string(16384, 'x')); },
         nullptr},
        {"a store of zeros",
         [](const ApplianceRoot &root) { WriteFile(root.host(LivePath(SZ_USER_DB_NAME)), std::string(8192, '\0')); },
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectBuiltAfresh(c.damage, c.logged);
    }
}

// What a build killed early leaves: a store of one page. The replaced file
// cannot take the deprecation mark, which must not fail the rebuild.
TEST(UserDbFiles, AStoreCutOffAfterItsFirstPageIsBuiltAfresh)
{
    ExpectBuiltAfresh(
        [](const ApplianceRoot &root) {
            ASSERT_EQ(::truncate(root.host(LivePath(SZ_USER_DB_MISC)).c_str(), 4096), 0);
        },
        "st_size(/tmp/.db.user.misc.0942)=4096, so rebuild db.");
}

// What a killed rebuilder left under the temporary name is thrown away, not
// built into.
TEST(UserDbFiles, LeftoversOfAKilledRebuildDoNotReachTheLiveSet)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    PinTextFileTimes(root);
    ASSERT_EQ(Lookup(root, "alice"), kAlice);
    const std::string planted = testinside::Run(root, [] {
        std::string out;
        const struct {
            const char *suffix;
            int dup;
            std::string key;
            std::string value;
        } junk[] = {
            {SZ_USER_DB_NAME, 0, Key("INTRUDER"), Z("intruder:x:1500:100::/:/bin/sh")},
            {SZ_USER_DB_UID, 1, Z("001500"), Key("INTRUDER")},
            {SZ_USER_DB_UID, 1, Z("001026"), Key("ALICE")},
        };
        for (const auto &j : junk) {
            PVEMOBDB h = VEMOBDbOpen(usertest::TmpPath(j.suffix).c_str(), O_RDWR | O_CREAT, j.dup);
            if (h == nullptr) return "open " + usertest::ErrText();
            out += usertest::Result(VEMOBDbSet(h, j.key.data(), static_cast<unsigned int>(j.key.size()),
                                               j.value.data(), static_cast<unsigned int>(j.value.size())));
            VEMOBDbClose(h);
        }
        return out;
    });
    ASSERT_EQ(planted, "000");
    ASSERT_TRUE(SetMtime(root.host(SZF_PASSWD), kPasswdTime + 50));

    EXPECT_EQ(Lookup(root, "intruder"), "-1 0x1D00");
    EXPECT_EQ(Lookup(root, "alice"), kAlice);
    EXPECT_THAT(RunDump(root.host(LivePath(SZ_USER_DB_NAME))).data(), ElementsAreArray(LineRecords(kPasswdLines)));
    EXPECT_THAT(RunDump(root.host(LivePath(SZ_USER_DB_UID))).data(), ElementsAreArray(UidRecords()));
    EXPECT_THAT(Leftovers(root), ::testing::IsEmpty());
}

// A symlink planted at a cache path must not lead the library into another
// file: neither its mode (the stores are made 0666) nor its content may
// change.
struct LinkCase {
    const char *what;
    bool builtFirst;   // a live set exists before the link is planted
    std::string link;  // where the link is planted
    bool stale;        // the set must be rebuilt
};

void PlantLinkAndLookUp(const LinkCase &c, const std::string &target, const std::string &content)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    PinTextFileTimes(root);
    WriteFile(root.host(target), content);
    ASSERT_EQ(::chmod(root.host(target).c_str(), 0600), 0);
    if (c.builtFirst) {
        ASSERT_EQ(Lookup(root, "alice"), kAlice);
    }
    ::unlink(root.host(c.link).c_str());
    ASSERT_EQ(::symlink(target.c_str(), root.host(c.link).c_str()), 0);
    if (c.stale) {
        ASSERT_TRUE(SetMtime(root.host(SZF_PASSWD), kPasswdTime + 9));
    }

    const std::string result = Lookup(root, "alice");
    struct stat st{};
    ASSERT_EQ(::lstat(root.host(target).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(root.host(target)), content);
    // The link is no store: a fresh set takes its place (at the temporary
    // path it is a leftover like any other).
    EXPECT_EQ(result, kAlice) << root.messages();
    ASSERT_EQ(::lstat(root.host(c.link).c_str(), &st), c.stale ? -1 : 0);
    if (!c.stale) {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(RunDump(root.host(c.link)).exitStatus, 0);
    }
}

TEST(UserDbFiles, ASymlinkAtACachePathIsNotFollowed)
{
    const LinkCase cases[] = {
        {"at a live path before the first build", false, LivePath(SZ_USER_DB_SMB), false},
        {"in place of a live store", true, LivePath(SZ_USER_DB_NAME), false},
        {"at the temporary path of a rebuild", true, usertest::TmpPath(SZ_USER_DB_SHADOW), true},
    };
    // An empty target is what the B-tree library would make a store of.
    const std::pair<std::string, std::string> targets[] = {{"/etc/precious", "keep me as I am\n"}, {"/etc/empty", ""}};
    for (const auto &c : cases) {
        for (const auto &[target, content] : targets) {
            SCOPED_TRACE(std::string(c.what) + " -> " + target);
            PlantLinkAndLookUp(c, target, content);
        }
    }
}

}  // namespace
