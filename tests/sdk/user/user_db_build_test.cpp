// How the build reads the text files: user ids that are not numbers, the uid
// index line and its fallback, shadow lines without a field separator, and
// the domain members (loaded only on a member whose file sharing runs; a
// missing member list is reported but does not stop the build).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "root_layout.h"
#include "slib/bdb.h"
#include "slib/err.h"
#include "slib/user.h"
#include "user_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;
using usertest::Describe;
using usertest::Int32Bytes;
using usertest::LivePath;
using usertest::Record;
using usertest::RootWith;
using usertest::RunDump;
using usertest::SetMtime;

std::string Lookup(const ApplianceRoot &root, const std::string &name)
{
    return testinside::Run(root, [&] {
        Record r;
        if (VEMOUserGet(name.c_str(), &r.p) != 0) return "-1 " + usertest::ErrText();
        return "ok " + Describe(r.p);
    });
}

void Append(const ApplianceRoot &root, const std::string &file, const std::string &text)
{
    WriteFile(root.host(file), ReadFile(root.host(file)) + text);
}

// VEMOUserDBBuild over five empty stores of a private set.
std::string BuildIntoEmptyStores(const ApplianceRoot &root)
{
    return testinside::Run(root, [] {
        VEMOUSERDB db{};
        PVEMOBDB *stores[] = {&db.pPWDName, &db.pPWDUID, &db.pPWDSMB, &db.pPWDVemoser, &db.pPWDShadow};
        const char *suffixes[] = {SZ_USER_DB_NAME, SZ_USER_DB_UID, SZ_USER_DB_SMB, SZ_USER_DB_MISC, SZ_USER_DB_SHADOW};
        for (size_t i = 0; i < 5; ++i) {
            const std::string path = std::string("/tmp/empty") + suffixes[i];
            *stores[i] = VEMOBDbOpen(path.c_str(), O_RDWR | O_CREAT, stores[i] == &db.pPWDUID ? 1 : 0);
        }
        SLIBErrSetCode(0);
        const std::string out = usertest::Result(VEMOUserDBBuild(&db));
        for (PVEMOBDB *s : stores) {
            if (*s != nullptr) VEMOBDbClose(*s);
        }
        return out;
    });
}

// The id field must be a number; "0" is one. The build's own code is in its
// message; the lookup reports that the database could not be opened.
TEST(UserDbBuild, AUserIdThatIsNotANumberFailsTheBuild)
{
    const struct {
        const char *uid;
        const char *expected;  // the lookup of mallory
    } cases[] = {
        {"abc", "-1 0x0900"},
        {"", "-1 0x0900"},
        {"x1", "-1 0x0900"},
        {"0", "ok mallory||0|100|M|/m|/bin/sh|-1|0||1|0"},
        {"000", "ok mallory||0|100|M|/m|/bin/sh|-1|0||1|0"},
        {"1500", "ok mallory||1500|100|M|/m|/bin/sh|-1|0||1|0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("uid field \"") + c.uid + "\"");
        ApplianceRoot root = RootWith(sim::Accounts::kLocal);
        Append(root, SZF_PASSWD, std::string("mallory:x:") + c.uid + ":100:M:/m:/bin/sh\n");
        Append(root, SZF_SHADOW, "mallory::15000:0:99999:7:::\n");
        const std::string got = Lookup(root, "mallory");
        EXPECT_EQ(got, c.expected);
        const bool fails = std::string(c.expected).rfind("-1", 0) == 0;
        if (fails) {
            EXPECT_THAT(root.messages(), HasSubstr("UserDBPasswdBuild() failed! vemoerr=0x4000"));
            EXPECT_EQ(Lookup(root, "alice"), "-1 0x0900") << "fails again while the line is there";
            EXPECT_EQ(BuildIntoEmptyStores(root), "-1 0x4000");
            // Once the line is mended the next lookup builds.
            std::string passwd = ReadFile(root.host(SZF_PASSWD));
            passwd.replace(passwd.find("mallory:x:"), 10 + std::string(c.uid).size(), "mallory:x:1500");
            WriteFile(root.host(SZF_PASSWD), passwd);
            ASSERT_TRUE(SetMtime(root.host(SZF_PASSWD), 1600000000));
            EXPECT_EQ(Lookup(root, "mallory"), "ok mallory||1500|100|M|/m|/bin/sh|-1|0||1|0");
        } else {
            EXPECT_THAT(root.messages(), Not(HasSubstr("UserDBPasswdBuild() failed!")));
        }
    }
}

// A second account with id 0 is indexed after root; the id names root first.
TEST(UserDbBuild, TheUidIndexKeepsEveryAccountOfAnId)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    Append(root, SZF_PASSWD, "toor:x:0:0:M:/m:/bin/sh\n");
    Append(root, SZF_SHADOW, "toor::15000:0:99999:7:::\n");
    const std::string out = testinside::Run(root, [] {
        Record r;
        std::string text = usertest::Result(VEMOUserGetByUid(0, &r.p));
        return text + " " + (r.p != nullptr ? r.p->szName : "<null>");
    });
    EXPECT_EQ(out, "0 root");
    EXPECT_THAT(RunDump(root.host(LivePath(SZ_USER_DB_UID))).values(std::string("000000\0", 7)),
                ElementsAre(std::string("ROOT\0", 5), std::string("TOOR\0", 5)));
}

// "#CURRENT_UID" comes from the index line when it lies in 1024..3072, else
// from the highest id in "/etc/passwd" (here 2000, above the fixture's).
TEST(UserDbBuild, TheCurrentUidComesFromTheIndexLineOrTheHighestId)
{
    const struct {
        const char *firstLine;  // null: no index line
        int expected;
    } cases[] = {
        {"#$_@UID__INDEX@_$1500$", 1500},
        {"#$_@UID__INDEX@_$1024$", 1024},
        {"#$_@UID__INDEX@_$3072$", 3072},
        {"#$_@UID__INDEX@_$5000$", 2000},
        {"#$_@UID__INDEX@_$3073$", 2000},
        {"#$_@UID__INDEX@_$1023$", 2000},
        {"#$_@UID__INDEX@_$-1$", 2000},
        {"#$_@UID__INDEX@_$$", 2000},
        {"#$OTHER@INDEX$1500$", 2000},
        {nullptr, 2000},
    };
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    Append(root, SZF_PASSWD, "dave:x:2000:100:D:/d:/bin/sh\n");
    Append(root, SZF_SHADOW, "dave::15000:0:99999:7:::\n");
    const std::string rest = "# record user misc, format \"user_name:user_privilege:user_mail\"\nalice:3:alice@example.com\n";
    time_t mtime = 1600000000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.firstLine == nullptr ? "no index line" : c.firstLine);
        WriteFile(root.host(SZF_VEMOUSER_CONF), (c.firstLine == nullptr ? "" : std::string(c.firstLine) + "\n") + rest);
        // Each case is a change of the file: the next lookup rebuilds.
        ASSERT_TRUE(SetMtime(root.host(SZF_VEMOUSER_CONF), ++mtime));
        ASSERT_THAT(Lookup(root, "alice"), HasSubstr("ok alice|"));
        EXPECT_THAT(RunDump(root.host(LivePath(SZ_USER_DB_UID))).values("#CURRENT_UID"),
                    ElementsAre(Int32Bytes(c.expected)));
    }
}

TEST(UserDbBuild, AShadowLineWithoutSeparatorIsReportedAndSkipped)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    std::string shadow = ReadFile(root.host(SZF_SHADOW));
    shadow.insert(0, "no separator here\n");
    WriteFile(root.host(SZF_SHADOW), shadow + "# comment: skipped\n");
    EXPECT_THAT(Lookup(root, "bob"), HasSubstr("ok bob|" + usertest::kHash + "|1027|"));
    EXPECT_THAT(root.messages(), HasSubstr("format error, user name = no separator here"));
    const auto data = RunDump(root.host(LivePath(SZ_USER_DB_SHADOW))).data();
    EXPECT_EQ(data.size(), 8u);
    for (const auto &r : data) {
        EXPECT_EQ(r.first.find("NO SEPARATOR"), std::string::npos);
        EXPECT_EQ(r.first.find("#"), std::string::npos);
    }
}

// Domain members are loaded on a member of a domain whose file sharing runs;
// a member whose list is missing still builds, and says so to the event log.
TEST(UserDbBuild, DomainMembersAreLoadedOnlyOnARunningDomainMember)
{
    const std::string vemologCall = "\"sys\" \"err\" \"0x1180050A\"\n";
    const struct {
        const char *what;
        sim::Accounts accounts;
        const char *domainUser;  // content of the member list; null: no file
        bool sambaRuns;
        std::vector<std::string> domainNames;  // VEMOUserEnum kind 2
        bool reported;                         // the failed domain build is logged and sent on
    } cases[] = {
        {"member", sim::Accounts::kDomainMember, "EXAMPLE\\domain_user:\nEXAMPLE\\Zoe Smith:x\nno separator\n", true,
         {"EXAMPLE\\domain_user", "EXAMPLE\\Zoe Smith"}, false},
        {"member with an empty list", sim::Accounts::kDomainMember, "", true, {}, false},
        {"member without the list", sim::Accounts::kDomainMember, nullptr, true, {}, true},
        {"member whose file sharing is off", sim::Accounts::kDomainMember, nullptr, false, {}, false},
        {"no member", sim::Accounts::kLocal, "EXAMPLE\\domain_user:\n", true, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ApplianceRoot root = RootWith(c.accounts);
        if (c.domainUser == nullptr) {
            std::remove(root.host(SZF_DOMAIN_USER).c_str());
        } else {
            WriteFile(root.host(SZF_DOMAIN_USER), c.domainUser);
        }
        if (!c.sambaRuns) {
            std::string info = ReadFile(root.host("/etc/vemoinfo.conf"));
            info.replace(info.find("runsamba=\"yes\""), 14, "runsamba=\"no\"");
            WriteFile(root.host("/etc/vemoinfo.conf"), info);
        }
        const std::string out = testinside::Run(root, [] {
            Record r;
            std::string text = usertest::Result(VEMOUserGet("alice", &r.p));
            usertest::List names;
            text += " enum=" + usertest::Result(VEMOUserEnum(&names.p, VEMO_USER_KIND_DOMAIN));
            for (const auto &n : names.items()) {
                text += "\n" + n;
                Record d;
                const int rc = VEMOUserGet(n.c_str(), &d.p);
                text += " " + usertest::Result(rc) + " " + Describe(d.p);
            }
            return text;
        });
        std::string expected = "0 enum=" + std::to_string(c.domainNames.size());
        for (const auto &n : c.domainNames) expected += "\n" + n + " 0 " + n + "||-1|-1||||-1|0||2|3";
        EXPECT_EQ(out, expected);
        const std::string messages = root.messages();
        const std::string calls = ReadFile(root.host(sim::kVemologset1CallsPath));
        if (c.reported) {
            EXPECT_THAT(messages, HasSubstr("UserDBDomainBuild() failed!"));
            EXPECT_EQ(calls, vemologCall);
        } else {
            EXPECT_THAT(messages, Not(HasSubstr("UserDBDomainBuild() failed!")));
            EXPECT_EQ(calls, "");
        }
        if (c.domainUser != nullptr && *c.domainUser == '\0') {
            EXPECT_THAT(messages, HasSubstr("domain user build nothing"));
        }
    }
}

}  // namespace
