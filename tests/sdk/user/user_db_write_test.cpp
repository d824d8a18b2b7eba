// The database-level writes of the user cache in virtual appliances: the
// free user id at the edges of its range, deleting one of two names that
// share an id, storing accounts (created, updated with the same hash, given
// a new password) and the exact lines of the four files the dump writes,
// their modes and temporary files, the refusals, and the sync marker that
// makes an interrupted batch rebuild while a finished one keeps the cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "slib/err.h"
#include "slib/user.h"
#include "user_test_support.h"

namespace {

using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;
using usertest::Fields;
using usertest::kHash;
using usertest::kJose;
using usertest::kLmPassword;
using usertest::kNtPassword;
using usertest::Record;
using usertest::LineOf;
using usertest::OpensslNtHash;
using usertest::Program;
using usertest::RootWith;

// Opens the live set inside root, runs fn on it, closes it; fn's text.
std::string WithDb(const ApplianceRoot &root, const std::function<std::string(PVEMOUSERDB)> &fn)
{
    // Runs open, fn and close inside root through testinside::Run, so the library works on root's
    // files; a failed open returns "open failed" plus the error text, which no expected result
    // matches, so the caller's check fails with the reason shown.
    return testinside::Run(root, [&]() -> std::string {
        PVEMOUSERDB db = VEMOUserDBOpen();
        if (db == nullptr) return "open failed " + usertest::ErrText();
        // fn's text is captured while the handle is still open, so fn can use db right up to the
        // end and the close still follows.
        const std::string out = fn(db);
        VEMOUserDBClose(db);
        return out;
    });
}

// R turns a return code into the text the expected strings compare against, such as "0", "1033"
// from a free-id lookup, or "-1 0x1D00" where a failure is followed by its error code.
std::string R(int rc) { return testsupport::Result(rc); }

// Results joined with " ", the calls run in the order written (the
// elements of a braced list are evaluated in order; operands of + are not).
std::string Join(std::initializer_list<std::string> parts)
{
    std::string out;
    // The separator goes only between parts, so {"0", "-1 0x1C00", "0"} gives "0 -1 0x1C00 0"; a
    // refusal therefore adds two words to an expected string.
    for (const std::string &p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

// What a creation would store as the id handed out last.
int SetCurrentUid(PVEMOUSERDB db, int32_t uid)
{
    // Writes uid straight into the uid index under the current-uid key; the create test calls it
    // after Store, and the dump then writes "#$_@UID__INDEX@_$1033$" as the misc file's first
    // line.
    return VEMOBDbSet(db->pPWDUID, SZK_USER_DB_CURRENT_UID, CBK_USER_DB_CURRENT_UID, &uid, sizeof uid);
}

// The defaults are password "password", uid 1030, empty texts, privilege 0, expire -1 and noChange
// 0; each test changes only the fields its case is about.
struct NewUser {
    explicit NewUser(std::string n) : name(std::move(n)) {}
    std::string name;
    std::string password = "password";
    int uid = 1030;
    std::string desc;
    std::string home;
    std::string shell;
    std::string mail;
    int privilege = 0;
    // Passed through to VEMOUserAlloc as is; the create test sets 21000 and finds it in the expire
    // field of the shadow line.
    int expire = -1;
    int noChange = 0;
};

// The record of u as a caller hands it over (empty texts are null).
int Alloc(const NewUser &u, Record *r)
{
    // An empty field reaches VEMOUserAlloc as null; a non-empty one points into u, which stays
    // alive for the whole call.
    auto z = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    // 100 is the group id, matching the ":100:" the tests expect in every passwd line.
    return VEMOUserAlloc(&r->p, u.name.c_str(), u.password.c_str(), u.uid, 100, z(u.desc), z(u.home), z(u.shell),
                         u.expire, u.noChange, z(u.mail), u.privilege);
}

// A null oldKey creates an account; otherwise it is the upper-case key of the name being replaced,
// as in "CAROL". -2 keeps an allocation failure apart from VEMOUserDBSet's 0 and -1 results.
int Store(PVEMOUSERDB db, const char *oldKey, const NewUser &u)
{
    Record r;
    if (Alloc(u, &r) != 0) return -2;
    // The key length is oldKey's byte count, or 0 with no key; the alice update passes "ALICE"
    // with 5 in the same way.
    return VEMOUserDBSet(db, oldKey, oldKey == nullptr ? 0 : static_cast<int>(std::strlen(oldKey)), r.p);
}

// openssl's MD5-crypt of password with the salt (the text between "$1$"
// and the next "$").
std::string OpensslMd5Crypt(const std::string &salt, const std::string &password)
{
    // The salt and password are each single-quoted, so the shell passes "s3cret pass" as one
    // argument.
    return Program("openssl passwd -1 -salt '" + salt + "' '" + password + "'");
}

mode_t ModeOf(const std::string &path)
{
    // lstat, not stat, so a symbolic link is reported as itself rather than as its target.
    struct stat st{};
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type; a missing path
    // gives 0, which no expected mode equals.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The fixture's files with extra passwd lines, each with a shadow line (uid
// index line of the misc file set to current).
void AddAccounts(const ApplianceRoot &root, const std::string &passwdLines, int current)
{
    WriteFile(root.host(SZF_PASSWD), ReadFile(root.host(SZF_PASSWD)) + passwdLines);
    std::string shadow = ReadFile(root.host(SZF_SHADOW));
    for (const std::string &line : testsupport::Lines(passwdLines)) {
        // Each added name gets a shadow line with the shared hash kHash and fixed ageing fields;
        // the name is the text before the first colon of its passwd line.
        shadow += line.substr(0, line.find(':')) + ":" + kHash + ":15000:0:99999:7:::\n";
    }
    WriteFile(root.host(SZF_SHADOW), shadow);
    std::string misc = ReadFile(root.host(SZF_VEMOUSER_CONF));
    // Replaces the first line of the misc file, up to but not including its newline; with current
    // 1030 that line becomes "#$_@UID__INDEX@_$1030$".
    misc.replace(0, misc.find('\n'), "#$_@UID__INDEX@_$" + std::to_string(current) + "$");
    WriteFile(root.host(SZF_VEMOUSER_CONF), misc);
}

// ---- The free user id ----

struct FreeUidCase {
    const char *what;
    std::string extraPasswd;
    int current;
    // Removes admin's passwd line so that 1024 is free for the wrap-around case.
    bool dropAdmin;
    std::string expected;
};

TEST(UserGetFreeUid, EdgesOfTheRange)
{
    // The fixture holds 1024 to 1028 (admin, guest, alice, bob, kJose). With current 1030 and 1031
    // and 1032 taken, the next free id is 1033. Current 3072 wraps to the start: 1024 if admin is
    // dropped, else 1029. Current 3071 gives 3072, so the cases treat 3072 as inside the range.
    const std::vector<FreeUidCase> cases = {
        {"after the last handed out, stepping over taken ids",
         "carol:x:1031:100::/var/services/homes/carol:/bin/csh\ndave:x:1032:100::/var/services/homes/dave:/bin/csh\n",
         1030, false, "1033"},
        {"wraps from the top of the range to a free 1024", "", 3072, true, "1024"},
        {"wraps past a taken 1024 to the first free id", "", 3072, false, "1029"},
        {"just after 1024, stepping over taken ids", "", 1024, false, "1029"},
        {"the top of the range itself", "", 3071, false, "3072"},
    };
    for (const FreeUidCase &c : cases) {
        // Each case gets a fresh root, so one case's added accounts or dropped admin never reach
        // the next.
        ApplianceRoot root = RootWith(sim::Accounts::kLocal);
        // Even with no extra lines, AddAccounts still rewrites the uid index line to c.current.
        AddAccounts(root, c.extraPasswd, c.current);
        if (c.dropAdmin) {
            std::string passwd = ReadFile(root.host(SZF_PASSWD));
            // LineOf returns the line without its newline, so "\n" is added before erasing, which
            // removes exactly the whole line.
            const std::string admin = LineOf(passwd, "admin") + "\n";
            passwd.erase(passwd.find(admin), admin.size());
            WriteFile(root.host(SZF_PASSWD), passwd);
        }
        // The db is opened only after the files are edited; the expected ids depend on the open
        // seeing those edits.
        EXPECT_EQ(WithDb(root, [](PVEMOUSERDB db) { return R(VEMOUserGetFreeUid(db)); }), c.expected) << c.what;
    }
}

TEST(UserGetFreeUid, NoFreeIdFails)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string out = WithDb(root, [](PVEMOUSERDB db) {
        // Takes every id in the range directly in the uid index. Keys are six zero-padded digits,
        // so 1024 becomes "001024"; length 7 counts the NUL that snprintf writes. The value "X"
        // with its NUL is 2 bytes.
        for (int uid = VEMO_USER_UID_FIRST; uid <= VEMO_USER_UID_LAST; ++uid) {
            char key[16];
            std::snprintf(key, sizeof key, "%06d", uid);
            // A failed store yields its own text, so it can't pass for the lookup's result.
            if (VEMOBDbSet(db->pPWDUID, key, 7, "X", 2) != 0) return std::string("store failed");
        }
        return R(VEMOUserGetFreeUid(db));
    });
    EXPECT_EQ(out, "-1 0x1F00");
}

// ---- Deleting ----

TEST(UserDBDelete, OnlyThatNamesIndexRecordGoes)
{
    // carol and dave both hold 1030, so the test can check that the delete removes only carol's
    // name record and leaves dave on the shared id.
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    AddAccounts(root,
                "carol:x:1030:100::/var/services/homes/carol:/bin/csh\n"
                "dave:x:1030:100::/var/services/homes/dave:/bin/csh\n",
                1030);
    const std::string out = WithDb(root, [](PVEMOUSERDB db) {
        Record r;
        // The braced list fixes the order: delete, dump, then lookup. The keys are the upper-cased
        // name, and the lookup fails with the same code as a delete of a name that never existed.
        return Join({R(VEMOUserDBDelete(db, "CAROL")), R(VEMOUserDBDump(db)), R(VEMOUserDBGet(db, "CAROL", &r.p))});
    });
    EXPECT_EQ(out, "0 0 -1 0x1D00");
    const std::string passwd = ReadFile(root.host(SZF_PASSWD));
    // dave's line is unchanged even though the uid he shares with carol lost one of its names.
    EXPECT_EQ(LineOf(passwd, "dave"), "dave:x:1030:100::/var/services/homes/dave:/bin/csh");
    EXPECT_EQ(LineOf(passwd, "carol"), "");
}

TEST(UserDBDelete, UpdatingOneOfTwoNamesOnAnIdKeepsTheOther)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    AddAccounts(root,
                "carol:x:1030:100::/var/services/homes/carol:/bin/csh\n"
                "dave:x:1030:100::/var/services/homes/dave:/bin/csh\n",
                1030);
    const std::string out = WithDb(root, [](PVEMOUSERDB db) {
        NewUser carol{"carol"};
        carol.desc = "Carol";
        // carol's home and shell are null, yet her line still gets /var/services/homes/carol and
        // /bin/csh, along with the new description and the shared 1030.
        return Join({R(Store(db, "CAROL", carol)), R(VEMOUserDBDump(db))});
    });
    EXPECT_EQ(out, "0 0");
    const std::string passwd = ReadFile(root.host(SZF_PASSWD));
    EXPECT_EQ(LineOf(passwd, "dave"), "dave:x:1030:100::/var/services/homes/dave:/bin/csh");
    EXPECT_EQ(LineOf(passwd, "carol"), "carol:x:1030:100:Carol:/var/services/homes/carol:/bin/csh");
}

TEST(UserDBDelete, RefusedForSystemAndMissingAccounts)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string out = WithDb(root, [](PVEMOUSERDB db) {
        std::string s;
        // ADMIN, GUEST and ROOT are refused with one code and NOSUCH with another; every result
        // ends in "|" so the closing lookup is the last field.
        for (const char *key : {"ADMIN", "GUEST", "ROOT", "NOSUCH"}) s += R(VEMOUserDBDelete(db, key)) + "|";
        Record r;
        // A result of 0 shows that the refused delete left admin in place.
        s += R(VEMOUserDBGet(db, "ADMIN", &r.p));
        return s;
    });
    EXPECT_EQ(out, "-1 0xB800|-1 0xB800|-1 0xB800|-1 0x1D00|0");
}

// ---- The sync marker ----

// A change that never reached the files (no dump) must not survive as a
// cache that claims to match them.
TEST(UserDBSyncMarker, ABatchCutShortIsRebuiltFromTheFiles)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    // alice is deleted and the handle is closed with no dump, so the change reaches the cache but
    // never the files.
    EXPECT_EQ(WithDb(root, [](PVEMOUSERDB db) { return R(VEMOUserDBDelete(db, "ALICE")); }), "0");
    // The inode of the live cache file after the cut-short batch; a rebuild shows up as a
    // different inode.
    const ino_t before = usertest::InodeOf(root.host(usertest::LivePath(SZ_USER_DB_NAME)));
    EXPECT_EQ(WithDb(root,
                     [](PVEMOUSERDB db) {
                         Record r;
                         // alice is found again, which matches the files that still list her, not
                         // the cache from which she was deleted.
                         return R(VEMOUserDBGet(db, "ALICE", &r.p));
                     }),
              "0");
    // A new inode means the cache file was replaced, not reused.
    EXPECT_NE(usertest::InodeOf(root.host(usertest::LivePath(SZ_USER_DB_NAME))), before);
}

TEST(UserDBSyncMarker, TheLookupAfterADumpKeepsTheCache)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    EXPECT_EQ(WithDb(root,
                     [](PVEMOUSERDB db) {
                         // Create then dump, so this batch finishes before the handle closes.
                         return Join({R(Store(db, nullptr, NewUser{"carol"})), R(VEMOUserDBDump(db))});
                     }),
              "0 0");
    std::vector<ino_t> inodes;
    // The inode of each live file named by usertest::Suffixes, so the test can show the later
    // lookup replaces none of them.
    for (const std::string &suffix : usertest::Suffixes()) inodes.push_back(usertest::InodeOf(root.host(usertest::LivePath(suffix))));
    const std::string out = testinside::Run(root, [] {
        Record r;
        // The lookup asks for "Carol" although "carol" was stored, and it goes through VEMOUserGet
        // rather than an open db handle.
        const std::string rc = R(VEMOUserGet("Carol", &r.p));
        // r.p is checked before use; if it is null, only the code and a trailing space are
        // printed.
        return rc + " " + (r.p != nullptr ? std::to_string(r.p->uid) : "");
    });
    // 1030 is NewUser's default uid, so the stored record was found.
    EXPECT_EQ(out, "0 1030");
    // Every live file keeps its inode, so the finished batch's cache was kept as it was.
    for (size_t i = 0; i < inodes.size(); ++i) {
        EXPECT_EQ(usertest::InodeOf(root.host(usertest::LivePath(usertest::Suffixes()[i]))), inodes[i])
            << usertest::Suffixes()[i];
    }
}

// ---- Storing and dumping ----

const char kFixturePasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "smmsp:x:25:25:sendmail:/var/spool/mqueue:/sbin/nologin\n"
    "nobody:x:99:99:nobody:/nonexistent:/sbin/nologin\n"
    "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
    "guest:x:1025:100:Guest:/nonexistent:/sbin/nologin\n"
    "alice:x:1026:100:Alice Archer:/var/services/homes/alice:/bin/csh\n"
    "bob:x:1027:100:Lab;, room 4;; east wing:/var/services/homes/bob:/bin/csh\n";

// admin, alice and bob share one MD5-crypt hash with the salt "brimbox1"; guest's hash field is
// empty. alice's expire of 20000 and bob's minimum age of 100000 are the fields the update tests
// expect to survive.
const char kFixtureShadow[] =
    "root:*:15000:0:99999:7:::\n"
    "smmsp:*:15000:0:99999:7:::\n"
    "nobody:*:15000:0:99999:7:::\n"
    "admin:$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70:15000:0:99999:7:::\n"
    "guest::15000:0:99999:7:::\n"
    "alice:$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70:15000:0:99999:7::20000:\n"
    "bob:$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70:15000:100000:99999:7:::\n";

// Going by the vectors of the SMB hash test, admin, alice and bob carry the hashes of "password"
// and guest those of the empty password.
const char kFixtureSmb[] =
    "admin:1024:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-4F5C1E00:\n"
    "guest:1025:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-4F5C1E00:\n"
    "alice:1026:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-4F5C1E00:\n"
    "bob:1027:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-4F5C1E00:\n";

// Times the checks may see: between the two readings around the call.
struct Window {
    // from is read before the call and to after it, so any time the code stamped must lie between
    // them.
    time_t from;
    time_t to;
};

// A created account's lines: everything exact but the times and the salt,
// which are checked against the window and against openssl.
TEST(UserDBSet, CreateWritesTheExactLinesOfTheFourFiles)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    AddAccounts(root,
                "dave:x:1031:100::/var/services/homes/dave:/bin/csh\n"
                "erin:x:1032:100::/var/services/homes/erin:/bin/csh\n",
                1030);
    Window w{std::time(nullptr), 0};
    const std::string out = WithDb(root, [](PVEMOUSERDB db) {
        // With current at 1030 and 1031 and 1032 taken by dave and erin, the free id is 1033, the
        // first value in the result.
        const int uid = VEMOUserGetFreeUid(db);
        NewUser carol{"Carol"};
        carol.password = "s3cret pass";
        carol.uid = uid;
        // The colon comes out in the passwd line as "Carol;, lab 2", the same form as bob's
        // fixture description.
        carol.desc = "Carol: lab 2";
        carol.mail = "carol@example.com";
        carol.privilege = 3;
        carol.expire = 21000;
        // The order is fixed: find the free id, store carol under it, record it as current, then
        // dump.
        return Join({std::to_string(uid), R(Store(db, nullptr, carol)), R(SetCurrentUid(db, uid)), R(VEMOUserDBDump(db))});
    });
    w.to = std::time(nullptr);
    ASSERT_EQ(out, "1033 0 0 0");

    // The existing accounts keep their order and Carol comes last; her null home and shell become
    // /var/services/homes/Carol and /bin/csh, keeping the name's case.
    EXPECT_EQ(ReadFile(root.host(SZF_PASSWD)),
              std::string(kFixturePasswd) + kJose + ":x:1028:100:Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez:/var/services/homes/" +
                  kJose + ":/bin/csh\n" +
                  "dave:x:1031:100::/var/services/homes/dave:/bin/csh\n"
                  "erin:x:1032:100::/var/services/homes/erin:/bin/csh\n"
                  "Carol:x:1033:100:Carol;, lab 2:/var/services/homes/Carol:/bin/csh\n");
    // After the uid index line and the header come "name:privilege:mail" lines; Carol's carries
    // privilege 3 and her mail.
    EXPECT_EQ(ReadFile(root.host(SZF_VEMOUSER_CONF)),
              "#$_@UID__INDEX@_$1033$\n"
              "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
              "admin:31:\nguest:0:\nalice:3:alice@example.com\nbob:1:bob@example.com\n" +
                  kJose + ":3:\nCarol:3:carol@example.com\n");

    const std::string shadow = ReadFile(root.host(SZF_SHADOW));
    const std::string carolShadow = LineOf(shadow, "Carol");
    // Carol's line is taken as read here because her salt and day vary; it is checked field by
    // field below.
    EXPECT_EQ(shadow, std::string(kFixtureShadow) + kJose + ":" + kHash + ":15000:0:99999:7:::\ndave:" + kHash +
                          ":15000:0:99999:7:::\nerin:" + kHash + ":15000:0:99999:7:::\n" + carolShadow + "\n");
    const std::vector<std::string> f = Fields(carolShadow);
    ASSERT_EQ(f.size(), 9u) << carolShadow;
    // The salt: two characters of the creation time.
    ASSERT_GE(f[1].size(), 6u);
    // In "$1$xy$..." characters 3 and 4 are the salt, and character 5 must be the "$" that closes
    // it, as the next line checks.
    const std::string salt = f[1].substr(3, 2);
    EXPECT_EQ(f[1].substr(0, 3) + f[1].substr(5, 1), "$1$$") << f[1];
    // Comparing with openssl under the salt that was read checks both the algorithm and the
    // password, without knowing the salt in advance.
    EXPECT_EQ(f[1], OpensslMd5Crypt(salt, "s3cret pass"));
    const long day = std::stol(f[2]);
    // Field 2 counts days since the epoch; the day at either end of the window is accepted, in
    // case the call crosses a day boundary.
    EXPECT_TRUE(day == w.from / 86400 || day == w.to / 86400) << carolShadow;
    // Minimum 0, maximum 99999, warn 7, inactive empty, expire 21000 as given, and the last field
    // empty.
    EXPECT_EQ(f[3] + ":" + f[4] + ":" + f[5] + ":" + f[6] + ":" + f[7] + ":" + f[8], "0:99999:7::21000:");

    const std::string smb = ReadFile(root.host(SZF_SMBPASSWD));
    const std::string carolSmb = LineOf(smb, "Carol");
    EXPECT_EQ(smb, std::string(kFixtureSmb) + kJose + ":1028:" + kLmPassword + ":" + kNtPassword +
                       ":[U          ]:LCT-4F5C1E00:\n" + carolSmb + "\n");
    const std::vector<std::string> s = Fields(carolSmb);
    ASSERT_EQ(s.size(), 7u) << carolSmb;
    EXPECT_EQ(s[1], "1033");
    // The NT hash is checked against openssl; the LM hash is checked only for its 32-character
    // length.
    EXPECT_EQ(s[3], OpensslNtHash("s3cret pass"));
    EXPECT_EQ(s[2].size(), 32u);
    EXPECT_EQ(s[4], "[U          ]");
    // substr(4) skips "LCT-" and reads the rest as hex seconds; a total of 12 characters means 8
    // hex digits.
    const unsigned long lct = std::stoul(s[5].substr(4), nullptr, 16);
    EXPECT_EQ(s[5].size(), 12u);
    EXPECT_TRUE(lct >= static_cast<unsigned long>(w.from) && lct <= static_cast<unsigned long>(w.to)) << carolSmb;
}

TEST(UserDBSet, UpdateWithTheStoredHashKeepsEveryHash)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string out = WithDb(root, [](PVEMOUSERDB db) {
        Record r;
        // alice's stored record is fetched, so what is passed back is what the database holds,
        // hash included.
        if (VEMOUserDBGet(db, "ALICE", &r.p) != 0) return std::string("get failed");
        const std::string mail = "alice@lab.example.com";
        // mail lives until the lambda returns, which is after both the Set and the Dump that read
        // it.
        r.p->szMail = const_cast<char *>(mail.c_str());
        return Join({R(VEMOUserDBSet(db, "ALICE", 5, r.p)), R(VEMOUserDBDump(db))});
    });
    ASSERT_EQ(out, "0 0");
    const std::vector<std::string> sh = Fields(LineOf(ReadFile(root.host(SZF_SHADOW)), "alice"));
    ASSERT_EQ(sh.size(), 9u);
    // The shadow hash is unchanged, and alice's expire of 20000 also survives the update.
    EXPECT_EQ(sh[1], kHash);
    EXPECT_EQ(sh[7], "20000");
    const std::vector<std::string> smb = Fields(LineOf(ReadFile(root.host(SZF_SMBPASSWD)), "alice"));
    ASSERT_EQ(smb.size(), 7u);
    // Both SMB hashes stay those of "password".
    EXPECT_EQ(smb[2] + ":" + smb[3], kLmPassword + ":" + kNtPassword);
    EXPECT_EQ(LineOf(ReadFile(root.host(SZF_VEMOUSER_CONF)), "alice"), "alice:3:alice@lab.example.com");
    EXPECT_EQ(LineOf(ReadFile(root.host(SZF_PASSWD)), "alice"),
              "alice:x:1026:100:Alice Archer:/var/services/homes/alice:/bin/csh");
}

TEST(UserDBSet, ANewPasswordKeepsTheSaltAndChangesBothSmbHashes)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string out = WithDb(root, [](PVEMOUSERDB db) {
        NewUser bob{"bob"};
        bob.uid = 1027;
        bob.password = "n3w-Secret";
        bob.noChange = 1;
        return Join({R(Store(db, "BOB", bob)), R(VEMOUserDBDump(db))});
    });
    ASSERT_EQ(out, "0 0");
    const std::vector<std::string> sh = Fields(LineOf(ReadFile(root.host(SZF_SHADOW)), "bob"));
    ASSERT_EQ(sh.size(), 9u);
    // openssl's MD5-crypt under bob's old salt "brimbox1" must match, so the salt was reused
    // rather than drawn anew.
    EXPECT_EQ(sh[1], OpensslMd5Crypt("brimbox1", "n3w-Secret"));
    EXPECT_EQ(sh[1].substr(0, 12), "$1$brimbox1$");
    // bob's fixture ageing fields, 100000 and 99999, are kept.
    EXPECT_EQ(sh[3] + ":" + sh[4], "100000:99999");
    const std::vector<std::string> smb = Fields(LineOf(ReadFile(root.host(SZF_SMBPASSWD)), "bob"));
    ASSERT_EQ(smb.size(), 7u);
    EXPECT_EQ(smb[3], OpensslNtHash("n3w-Secret"));
    // The LM hash must differ from that of "password" yet still be 32 characters long; its exact
    // value is not checked.
    EXPECT_NE(smb[2], kLmPassword);
    EXPECT_EQ(smb[2].size(), 32u);
}

struct RefusalCase {
    const char *what;
    NewUser user;
    std::string expected;
};

TEST(UserDBSet, RefusesWhatWouldBreakTheLines)
{
    // Builds carol with one field changed by f, so each case differs from a valid account only in
    // what it tests.
    auto with = [](std::function<void(NewUser &)> f) {
        NewUser u{"carol"};
        f(u);
        return u;
    };
    // Newlines and carriage returns in any text field, and colons in home, shell or mail, give one
    // code. Names made only of dots give another. An id or case-folded name that is already held
    // gives a third.
    const std::vector<RefusalCase> cases = {
        {"newline in the description", with([](NewUser &u) { u.desc = "x\nevil::0:0::/:/bin/sh"; }), "-1 0x0D00"},
        {"carriage return in the description", with([](NewUser &u) { u.desc = "x\r"; }), "-1 0x0D00"},
        {"newline in the home", with([](NewUser &u) { u.home = "/var/services/homes/c\n"; }), "-1 0x0D00"},
        {"newline in the shell", with([](NewUser &u) { u.shell = "/bin/sh\nroot2:x:0:0::/:/bin/sh"; }), "-1 0x0D00"},
        {"newline in the mail", with([](NewUser &u) { u.mail = "c@example.com\n"; }), "-1 0x0D00"},
        {"newline in the password", with([](NewUser &u) { u.password = "pass\nword"; }), "-1 0x0D00"},
        {"colon in the home", with([](NewUser &u) { u.home = "/var:0:0"; }), "-1 0x0D00"},
        {"colon in the shell", with([](NewUser &u) { u.shell = "/bin/sh:x"; }), "-1 0x0D00"},
        {"colon in the mail", with([](NewUser &u) { u.mail = "a:b@example.com"; }), "-1 0x0D00"},
        {"name \".\"", with([](NewUser &u) { u.name = "."; }), "-1 0x1A00"},
        {"name \"..\"", with([](NewUser &u) { u.name = ".."; }), "-1 0x1A00"},
        {"name \"...\"", with([](NewUser &u) { u.name = "..."; }), "-1 0x1A00"},
        {"an id another name holds", with([](NewUser &u) { u.uid = 1026; }), "-1 0x1C00"},
        {"a name that exists in other letters", with([](NewUser &u) { u.name = "ALICE"; }), "-1 0x1C00"},
    };
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string passwd = ReadFile(root.host(SZF_PASSWD));
    const std::string out = WithDb(root, [&](PVEMOUSERDB db) {
        std::string s;
        // All cases run on one handle, with one line per result; two lookups follow them.
        for (const RefusalCase &c : cases) s += R(Store(db, nullptr, c.user)) + "\n";
        // None of them left a record behind.
        Record r;
        s += R(VEMOUserDBGet(db, "CAROL", &r.p)) + "\n";
        // ".." is looked up as well, so a refused name has not been stored either.
        s += R(VEMOUserDBGet(db, "..", &r.p)) + "\n";
        return s;
    });
    const std::vector<std::string> lines = testsupport::Lines(out);
    // The count is checked first so the indexing below stays in range.
    ASSERT_EQ(lines.size(), cases.size() + 2) << out;
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << cases[i].what;
    EXPECT_EQ(lines[cases.size()], "-1 0x1D00");
    EXPECT_EQ(lines[cases.size() + 1], "-1 0x1D00");
    // The passwd file is byte for byte what it was before the cases ran.
    EXPECT_EQ(ReadFile(root.host(SZF_PASSWD)), passwd);
}

TEST(UserDBSet, AnAccountKeepsAnIdItSharesAndMayNotTakeAnother)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    // carol is added on 1026, which alice already holds, with current set to 1028.
    AddAccounts(root, "carol:x:1026:100::/var/services/homes/carol:/bin/csh\n", 1028);
    const std::string out = WithDb(root, [](PVEMOUSERDB db) {
        NewUser carol{"carol"};
        carol.uid = 1026;  // shared with alice already: kept
        NewUser bob{"bob"};
        bob.uid = 1026;  // alice's: refused
        return Join({R(Store(db, "CAROL", carol)), R(Store(db, "BOB", bob)), R(VEMOUserDBDump(db))});
    });
    // carol's update keeps the id she shares, bob's move onto alice's id is refused, and the dump
    // still succeeds.
    EXPECT_EQ(out, "0 -1 0x1C00 0");
    const std::string passwd = ReadFile(root.host(SZF_PASSWD));
    EXPECT_EQ(LineOf(passwd, "alice"), "alice:x:1026:100:Alice Archer:/var/services/homes/alice:/bin/csh");
    // The refused change leaves bob's line as it is in the fixture, uid 1027 and escaped
    // description included.
    EXPECT_EQ(LineOf(passwd, "bob"), "bob:x:1027:100:Lab;, room 4;; east wing:/var/services/homes/bob:/bin/csh");
    EXPECT_EQ(LineOf(passwd, "carol"), "carol:x:1026:100::/var/services/homes/carol:/bin/csh");
}

// ---- The dump's files ----

// Names in dir beginning with prefix (temporary files left behind).
std::vector<std::string> Leftovers(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    DIR *d = ::opendir(dir.c_str());
    // A missing directory gives an empty list.
    if (d == nullptr) return out;
    // readdir also yields "." and "..", but neither starts with any prefix used here.
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
    }
    ::closedir(d);
    return out;
}

TEST(UserDBDump, ModesUnderAnyUmaskAndWithStaleTemporaryFiles)
{
    // Runs once on a clean root and once with stale temporary names in place.
    for (const bool stale : {false, true}) {
        ApplianceRoot root = RootWith(sim::Accounts::kLocal);
        // Loose modes before, and the names an older writer used left behind:
        // one a file anyone may read, one a link to a file elsewhere.
        for (const char *f : {SZF_PASSWD, SZF_SHADOW, SZF_VEMOUSER_CONF, SZF_SMBPASSWD}) ::chmod(root.host(f).c_str(), 0666);
        if (stale) {
            WriteFile(root.host("/etc/shadow.tmp"), "stale\n");
            ::chmod(root.host("/etc/shadow.tmp").c_str(), 0666);
            WriteFile(root.host("/etc/elsewhere"), "untouched\n");
            // The link target is written as seen inside the root; the check that "/etc/elsewhere"
            // still reads "untouched\n" shows the dump did not write through it.
            ASSERT_EQ(::symlink("/etc/elsewhere", root.host("/etc/passwd.tmp").c_str()), 0);
        }
        const std::string out = testinside::Run(root, [] {
            ::umask(077);
            // With umask 077 set before the open, the 0644 modes below must come from the dump
            // itself, since the mask clears group and other bits on new files.
            PVEMOUSERDB db = VEMOUserDBOpen();
            if (db == nullptr) return std::string("open failed");
            const std::string s = R(VEMOUserDBDump(db));
            VEMOUserDBClose(db);
            return s;
        });
        EXPECT_EQ(out, "0");
        // Starting from 0666 on all four, passwd and the misc file end up readable by all, while
        // shadow and smbpasswd end up owner only.
        EXPECT_EQ(ModeOf(root.host(SZF_PASSWD)), 0644u) << stale;
        EXPECT_EQ(ModeOf(root.host(SZF_VEMOUSER_CONF)), 0644u) << stale;
        EXPECT_EQ(ModeOf(root.host(SZF_SHADOW)), 0600u) << stale;
        EXPECT_EQ(ModeOf(root.host(SZF_SMBPASSWD)), 0600u) << stale;
        if (stale) {
            EXPECT_EQ(ReadFile(root.host("/etc/elsewhere")), "untouched\n");
            // The stale file keeps its content, so the dump did not reuse that name.
            EXPECT_EQ(ReadFile(root.host("/etc/shadow.tmp")), "stale\n");
        }
        // Nothing of this dump is left behind.
        std::vector<std::string> left = Leftovers(root.host("/etc"), "passwd.");
        for (const std::string &p : {std::string("shadow."), std::string("vemouser.conf.")}) {
            for (const std::string &n : Leftovers(root.host("/etc"), p)) left.push_back(n);
        }
        for (const std::string &n : Leftovers(root.host("/usr/vemo/etc/private"), "smbpasswd.")) left.push_back(n);
        std::vector<std::string> expected;
        // Only the two planted names may remain; any other name with these prefixes is one this
        // dump left behind.
        if (stale) expected = {"passwd.tmp", "shadow.tmp"};
        EXPECT_THAT(left, testing::UnorderedElementsAreArray(expected)) << stale;
    }
}

TEST(UserDBDump, ReplacesEachFileByRename)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    std::vector<ino_t> before;
    const std::vector<const char *> files = {SZF_PASSWD, SZF_SHADOW, SZF_VEMOUSER_CONF, SZF_SMBPASSWD};
    for (const char *f : files) before.push_back(usertest::InodeOf(root.host(f)));
    EXPECT_EQ(WithDb(root, [](PVEMOUSERDB db) { return R(VEMOUserDBDump(db)); }), "0");
    // A new inode for each of the four files shows each was replaced by a new file rather than
    // rewritten in place.
    for (size_t i = 0; i < files.size(); ++i) EXPECT_NE(usertest::InodeOf(root.host(files[i])), before[i]) << files[i];
    // The malformed line and the comment lines go; every account stays.
    EXPECT_EQ(ReadFile(root.host(SZF_PASSWD)),
              std::string(kFixturePasswd) + kJose + ":x:1028:100:Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez:/var/services/homes/" +
                  kJose + ":/bin/csh\n");
}

}  // namespace
