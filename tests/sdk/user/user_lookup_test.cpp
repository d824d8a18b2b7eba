// Looking accounts up by name and by id, field by field, in appliances with
// and without a domain; and the SMB password fields with their buffer rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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
using usertest::Describe;
using usertest::kHash;
using usertest::kJose;
using usertest::Record;
using usertest::RootWith;

// One name to look up and the line its lookup must print.
struct NameCase {
    std::string name;
    std::string expected;  // Describe() of the record, or "-1 0x...."
};

// Looks every name up in one process, passing the same record block each
// time (it is reused and grown), one result a line.
std::string LookUpAll(const ApplianceRoot &root, const std::vector<NameCase> &cases)
{
    // Runs the lookups inside the appliance root; the string the lambda returns comes back as the
    // output that is checked line by line.
    return testinside::Run(root, [&] {
        Record r;
        std::string out;
        for (const auto &c : cases) {
            // A zero return means the record was filled. On failure the error text is read at
            // once, before the next lookup runs.
            if (VEMOUserGet(c.name.c_str(), &r.p) == 0) {
                out += Describe(r.p) + "\n";
            } else {
                out += "-1 " + usertest::ErrText() + "\n";
            }
        }
        return out;
    });
}

// Compares output lines to cases by index, so each lookup must print exactly one line and keep the
// order of the cases.
void ExpectEach(const std::vector<NameCase> &cases, const std::string &out)
{
    const std::vector<std::string> lines = testsupport::Lines(out);
    // An ASSERT in a void helper returns only from this helper: if the line count is off, no
    // line-by-line comparison runs, and the whole output is shown instead.
    ASSERT_EQ(lines.size(), cases.size()) << out;
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << "name " << cases[i].name;
}

TEST(UserGet, LocalAccountsFieldByField)
{
    // The misc file written below replaces the root's own, so mail and the last field here come
    // only from these lines.
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    // admin's own line does not count (always 31, no mail); bob has no line.
    WriteFile(root.host(SZF_VEMOUSER_CONF),
              "#$_@UID__INDEX@_$1028$\n"
              "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
              "admin:5:boss@example.com\n"
              "guest:0:\n"
              "alice:3:alice@example.com\n" +
                  kJose + ":7:jose@example.com\n");
    // The name literal is split after \xB1 because a hex escape keeps taking hex digits: \xB1ez
    // would swallow the e. The 7 at the end and the mail come from this name's misc line.
    const std::string jose = kJose + "|" + kHash + "|1028|100|Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez|/var/services/homes/" +
                             kJose + "|/bin/csh|-1|0|jose@example.com|1|7";
    // Names match whatever their case, including the escaped-byte spellings of kJose. A prefix
    // ("alic") or a trailing space does not match, and either one fails with 0x1D00, as an absent
    // name does.
    const std::vector<NameCase> cases = {
        {"admin", "admin|" + kHash + "|1024|100|System default user|/var/services/homes/admin|/bin/sh|-1|0||1|31"},
        {"ADMIN", "admin|" + kHash + "|1024|100|System default user|/var/services/homes/admin|/bin/sh|-1|0||1|31"},
        {"alice",
         "alice|" + kHash + "|1026|100|Alice Archer|/var/services/homes/alice|/bin/csh|20000|0|alice@example.com|1|3"},
        // The description unescaped; the minimum days above the maximum.
        {"Bob", "bob|" + kHash + "|1027|100|Lab: room 4; east wing|/var/services/homes/bob|/bin/csh|-1|1||1|0"},
        {"guest", "guest||1025|100|Guest|/nonexistent|/sbin/nologin|-1|0||1|0"},
        {"root", "root|*|0|0|root|/root|/bin/sh|-1|0||1|0"},
        {kJose, jose},
        {"JOS\xC3\x89", jose},
        {"jOS\xC3\x89", jose},
        {"carol", "-1 0x1D00"},
        {"alic", "-1 0x1D00"},
        {"alice ", "-1 0x1D00"},
        {usertest::kDomainUser, "-1 0x1D00"},
        // The line without a field separator was never an account.
        {"this line has no field separator", "-1 0x1D00"},
    };
    ExpectEach(cases, LookUpAll(root, cases));
}

TEST(UserGet, DomainAccountsOnADomainMember)
{
    ApplianceRoot root = RootWith(sim::Accounts::kDomainMember);
    // A domain record has no hash, -1 for both ids, empty text fields, and 2 where local accounts
    // have 1.
    const std::string domainUser = usertest::kDomainUser + "||-1|-1||||-1|0||2|3";
    // Both the domain part and the user part ignore case. A known user under another domain misses
    // just as an unknown user does, and local accounts still resolve on a domain member.
    const std::vector<NameCase> cases = {
        {usertest::kDomainUser, domainUser},
        {"example\\DOMAIN_USER", domainUser},
        {"EXAMPLE\\nobody_here", "-1 0x1D00"},
        {"OTHER\\domain_user", "-1 0x1D00"},
        {"alice",
         "alice|" + kHash + "|1026|100|Alice Archer|/var/services/homes/alice|/bin/csh|20000|0|alice@example.com|1|3"},
    };
    ExpectEach(cases, LookUpAll(root, cases));
}

// A passwd line that does not split into seven fields is found but cannot be read.
TEST(UserGet, ALineOfTheWrongShapeIsAFormatError)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    // carol's line has six fields and dave's has eight. Both get shadow lines, so the lookup
    // reaches them and fails on their shape with 0x4000, not with not-found.
    WriteFile(root.host(SZF_PASSWD), ReadFile(root.host(SZF_PASSWD)) +
                                         "carol:x:1030:100:C:/c\n"
                                         "dave:x:1031:100:D:/d:/bin/sh:extra\n");
    WriteFile(root.host(SZF_SHADOW), ReadFile(root.host(SZF_SHADOW)) +
                                         "carol::15000:0:99999:7:::\n"
                                         "dave::15000:0:99999:7:::\n");
    // alice comes after the two bad lines, to show that they do not stop later lookups in the same
    // process.
    const std::vector<NameCase> cases = {
        {"carol", "-1 0x4000"},
        {"dave", "-1 0x4000"},
        {"alice",
         "alice|" + kHash + "|1026|100|Alice Archer|/var/services/homes/alice|/bin/csh|20000|0|alice@example.com|1|3"},
    };
    ExpectEach(cases, LookUpAll(root, cases));
}

TEST(UserGet, NoNameIsRefused)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string out = testinside::Run(root, [] {
        Record r;
        std::string text = usertest::Result(VEMOUserGet("", &r.p));
        text += " " + usertest::Result(VEMOUserGet(nullptr, &r.p));
        text += " " + usertest::Result(VEMOUserGet("alice", nullptr));
        return text;
    });
    // The empty name's error code is only held to four hex digits. A null name or a null record
    // pointer must give 0x0D00.
    EXPECT_THAT(out, ::testing::MatchesRegex("-1 0x[0-9A-F]{4} -1 0x0D00 -1 0x0D00"));
}

TEST(UserGetByUid, TheFirstNameIndexedUnderTheId)
{
    for (sim::Accounts accounts : {sim::Accounts::kLocal, sim::Accounts::kDomainMember}) {
        SCOPED_TRACE(static_cast<int>(accounts));
        ApplianceRoot root = RootWith(accounts);
        const struct {
            int uid;
            std::string expected;
        } cases[] = {
            {0, "root|*|0|0|root|/root|/bin/sh|-1|0||1|0"},
            {1027, "bob|" + kHash + "|1027|100|Lab: room 4; east wing|/var/services/homes/bob|/bin/csh|-1|1|bob@example.com|1|1"},
            {1024, "admin|" + kHash + "|1024|100|System default user|/var/services/homes/admin|/bin/sh|-1|0||1|31"},
            {1028, kJose + "|" + kHash + "|1028|100|Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez|/var/services/homes/" + kJose +
                       "|/bin/csh|-1|0||1|3"},
            {4242, "-1 0x1D00"},
            // Domain members have no id of their own to be found by.
            {-1, "-1 0x1D00"},
        };
        const std::string out = testinside::Run(root, [&] {
            Record r;
            std::string text;
            for (const auto &c : cases) {
                // The same record block is reused for every id, as in LookUpAll.
                text += (VEMOUserGetByUid(c.uid, &r.p) == 0 ? Describe(r.p) : "-1 " + usertest::ErrText()) + "\n";
            }
            return text;
        });
        const std::vector<std::string> lines = testsupport::Lines(out);
        // Checked once per account setting; SCOPED_TRACE tells the two runs apart.
        ASSERT_EQ(lines.size(), std::size(cases)) << out;
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << cases[i].uid;
    }
}

TEST(UserGetSmbPasswd, TheHashFieldsIntoBuffersOfExactly33Bytes)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    // dave's line has too few fields, so it is found but fails with 0x4000.
    WriteFile(root.host(SZF_SMBPASSWD), ReadFile(root.host(SZF_SMBPASSWD)) + "dave:1031:E52CAC67:[U          ]\n");
    const std::string lm = usertest::kLmPassword;
    const std::string nt = usertest::kNtPassword;
    // Each hash is 32 hex characters, so 33 bytes holds it and its terminator. 32, 34 and 0 are
    // all refused with 0x0D00, for either buffer.
    const struct {
        const char *name;
        int cbLM;
        int cbNT;
        std::string expected;
    } cases[] = {
        {"alice", 33, 33, "0 " + lm + " " + nt},
        {"ALICE", 33, 33, "0 " + lm + " " + nt},
        {"guest", 33, 33, "0 AAD3B435B51404EEAAD3B435B51404EE 31D6CFE0D16AE931B73C59D7E0C089C0"},
        {"alice", 32, 33, "-1 0x0D00"},
        {"alice", 33, 32, "-1 0x0D00"},
        {"alice", 34, 33, "-1 0x0D00"},
        {"alice", 33, 34, "-1 0x0D00"},
        {"alice", 0, 0, "-1 0x0D00"},
        {"carol", 33, 33, "-1 0x1D00"},
        // An account without an SMB password.
        {"root", 33, 33, "-1 0x1D00"},
        {"dave", 33, 33, "-1 0x4000"},
    };
    const std::string out = testinside::Run(root, [&] {
        std::string text;
        for (const auto &c : cases) {
            // The 64-byte buffers are larger than any size passed, so a size of 34 cannot write
            // past them.
            char bufLM[64];
            char bufNT[64];
            // Zeroed first, so whatever the call writes ends in a terminator before it is turned
            // into a std::string.
            std::memset(bufLM, 0, sizeof bufLM);
            std::memset(bufNT, 0, sizeof bufNT);
            // The size given is the case's value, not sizeof, so the exact-size check is what gets
            // tested.
            const int rc = VEMOUserGetSmbPasswd(c.name, bufLM, c.cbLM, bufNT, c.cbNT);
            text += rc == 0 ? "0 " + std::string(bufLM) + " " + std::string(bufNT) : "-1 " + usertest::ErrText();
            text += "\n";
        }
        return text;
    });
    const std::vector<std::string> lines = testsupport::Lines(out);
    ASSERT_EQ(lines.size(), std::size(cases)) << out;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], cases[i].expected) << cases[i].name << " " << cases[i].cbLM << "/" << cases[i].cbNT;
    }
}

}  // namespace
