// The valid user lists the share settings are written with: accounts in
// their stored spelling, once each, without "nobody"; domain names only on a
// domain member whose file sharing runs, looked up while the loaded domain
// entries are fresh and taken as given once they are stale.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "slib/bdb.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/group.h"
#include "slib/user.h"
#include "user_test_support.h"

namespace {

using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;
using usertest::kJose;
using usertest::RootWith;

struct ListCase {
    std::vector<std::string> names;
    std::string expected;  // the joined names, or "-1 0x...."
};

std::string Joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const auto &n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// Builds the set, optionally makes its domain entries stale, then asks both
// forms (the array, and the text against an open database) under lock_pw
// as their callers hold it. One line a case: "<array result>|<text result>".
std::string AskBoth(const ApplianceRoot &root, const std::vector<ListCase> &cases, bool stale)
{
    return testinside::Run(root, [&] {
        if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_SHARED, 5) != 0) return "lock " + usertest::ErrText();
        PVEMOUSERDB db = VEMOUserDBOpen();
        if (db == nullptr) return "open " + usertest::ErrText();
        if (stale) {
            // Written while no handle of this process holds the store, then
            // opened again, so no cached page hides the change.
            VEMOUserDBClose(db);
            // Loaded long ago: an expiry time far in the past.
            PVEMOBDB name = VEMOBDbOpen(usertest::LivePath(SZ_USER_DB_NAME).c_str(), O_RDWR, 0);
            if (name == nullptr) return "open name " + usertest::ErrText();
            const std::string old = usertest::Int32Bytes(1000);
            const int rc = VEMOBDbSet(name, "#VEMO@EXPIRE@TIME", 17, old.data(), 4);
            VEMOBDbClose(name);
            if (rc != 0) return "set " + usertest::ErrText();
            db = VEMOUserDBOpen();
            if (db == nullptr) return "reopen " + usertest::ErrText();
        }
        // Small buffers, reused from case to case: growing is part of the job.
        usertest::TextBuf one(2);
        usertest::TextBuf two(2);
        std::string out;
        for (const auto &c : cases) {
            std::vector<const char *> array;
            for (const auto &n : c.names) array.push_back(n.c_str());
            array.push_back(nullptr);
            out += VEMOUserGetValidUserList(array.data(), &one.p, &one.cb) == 0 ? one.str() : "-1 " + usertest::ErrText();
            out += "|";
            const std::string text = Joined(c.names);
            out += VEMOUserGetValidUserList2(text.c_str(), &two.p, &two.cb, nullptr, db) == 0 ? two.str()
                                                                                              : "-1 " + usertest::ErrText();
            out += "\n";
        }
        VEMOUserDBClose(db);
        SLIBFileUnlock(SLIB_LOCK_PW);
        return out;
    });
}

void ExpectEach(const std::vector<ListCase> &cases, const std::string &out)
{
    const std::vector<std::string> lines = testsupport::Lines(out);
    ASSERT_EQ(lines.size(), cases.size()) << out;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[i], cases[i].expected + "|" + cases[i].expected) << Joined(cases[i].names);
    }
}

const std::string kDomainUser = usertest::kDomainUser;

TEST(ValidUserList, LocalNamesInTheirStoredSpellingOnceEach)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::vector<ListCase> cases = {
        {{"alice", "ALICE", "Bob", "nobody", "carol", "admin"}, "alice,bob,admin"},
        {{"NoBody"}, ""},
        {{}, ""},
        {{"carol", "dave"}, ""},
        {{"JOS\xC3\x89", kJose, "jOS\xC3\xA9"}, kJose},
        {{"root", "guest"}, "root,guest"},
        // Not a domain member: domain names are dropped, existing or not.
        {{kDomainUser, "alice", "EXAMPLE\\ghost"}, "alice"},
        // Group entries need the group database (below).
        {{"alice", "@staff"}, "-1 0x4000"},
    };
    ExpectEach(cases, AskBoth(root, cases, false));
}

TEST(ValidUserList, DomainNamesCheckedWhileFreshTakenAsGivenWhenStale)
{
    const std::vector<ListCase> fresh = {
        {{"example\\DOMAIN_USER", "alice", "EXAMPLE\\ghost", kDomainUser}, kDomainUser + ",alice"},
        {{"EXAMPLE\\ghost"}, ""},
        {{kDomainUser, "nobody", "Alice"}, kDomainUser + ",alice"},
    };
    const std::vector<ListCase> stale = {
        {{"example\\DOMAIN_USER", "alice", "EXAMPLE\\ghost", kDomainUser}, "example\\DOMAIN_USER,alice,EXAMPLE\\ghost"},
        {{"EXAMPLE\\ghost"}, "EXAMPLE\\ghost"},
        // Local names are still looked up.
        {{"carol", "EXAMPLE\\Ghost", "example\\ghost"}, "EXAMPLE\\Ghost"},
    };
    {
        SCOPED_TRACE("fresh");
        ApplianceRoot root = RootWith(sim::Accounts::kDomainMember);
        ExpectEach(fresh, AskBoth(root, fresh, false));
    }
    {
        SCOPED_TRACE("stale");
        ApplianceRoot root = RootWith(sim::Accounts::kDomainMember);
        ExpectEach(stale, AskBoth(root, stale, true));
    }
}

// A member whose file sharing is off has no domain accounts to offer.
TEST(ValidUserList, DomainNamesNeedFileSharingToRun)
{
    ApplianceRoot root = RootWith(sim::Accounts::kDomainMember);
    std::string info = ReadFile(root.host("/etc/vemoinfo.conf"));
    info.replace(info.find("runsamba=\"yes\""), 14, "runsamba=\"no\"");
    WriteFile(root.host("/etc/vemoinfo.conf"), info);
    const std::vector<ListCase> cases = {
        {{kDomainUser, "alice"}, "alice"},
    };
    ExpectEach(cases, AskBoth(root, cases, false));
    ExpectEach(cases, AskBoth(root, cases, true));
}

// The text form against a group database: a group entry stands while the
// group exists and is taken in its stored spelling; a domain group is
// looked up while the loaded domain groups are fresh and taken as given
// once they are stale. One line a case.
std::string AskWithGroups(const ApplianceRoot &root, const std::vector<ListCase> &cases, bool stale)
{
    return testinside::Run(root, [&] {
        if (stale) {
            // The domain groups loaded long ago: written while no handle of
            // this process holds the store.
            if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SHARED, 5) != 0) return "lock " + usertest::ErrText();
            PVEMOGROUPDB groups = VEMOGroupDBOpen();
            if (groups == nullptr) return "open groups " + usertest::ErrText();
            VEMOGroupDBClose(groups);
            SLIBFileUnlock(SLIB_LOCK_PW | SLIB_LOCK_GR);
            PVEMOBDB name = VEMOBDbOpen(SZD_GROUP_DB SZ_GROUP_DB_NAME, O_RDWR, 0);
            if (name == nullptr) return "open name " + usertest::ErrText();
            const std::string old = usertest::Int32Bytes(1000);
            const int rc = VEMOBDbSet(name, "#VEMO@EXPIRE@TIME", 17, old.data(), 4);
            VEMOBDbClose(name);
            if (rc != 0) return "set " + usertest::ErrText();
        }
        if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SHARED, 5) != 0) return "lock " + usertest::ErrText();
        PVEMOGROUPDB groups = VEMOGroupDBOpen();
        PVEMOUSERDB users = VEMOUserDBOpen();
        if (groups == nullptr || users == nullptr) return "open " + usertest::ErrText();
        usertest::TextBuf buf(2);
        std::string out;
        for (const auto &c : cases) {
            const std::string text = Joined(c.names);
            out += VEMOUserGetValidUserList2(text.c_str(), &buf.p, &buf.cb, groups, users) == 0
                       ? buf.str()
                       : "-1 " + usertest::ErrText();
            out += "\n";
        }
        VEMOUserDBClose(users);
        VEMOGroupDBClose(groups);
        SLIBFileUnlock(SLIB_LOCK_PW | SLIB_LOCK_GR);
        return out;
    });
}

void ExpectEachWithGroups(const std::vector<ListCase> &cases, const std::string &out)
{
    const std::vector<std::string> lines = testsupport::Lines(out);
    ASSERT_EQ(lines.size(), cases.size()) << out;
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << Joined(cases[i].names);
}

TEST(ValidUserList, GroupEntriesStandForGroupsThatExistInTheirStoredSpelling)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::vector<ListCase> cases = {
        {{"alice", "@staff"}, "alice,@staff"},
        {{"@STAFF", "@Staff", "@staff"}, "@staff"},
        {{"@ghost", "@", "bob", "@users"}, "bob,@users"},
        // A group and a user of one name are two entries.
        {{"@smmsp", "smmsp"}, "@smmsp,smmsp"},
    };
    ExpectEachWithGroups(cases, AskWithGroups(root, cases, false));
}

TEST(ValidUserList, DomainGroupsCheckedWhileFreshTakenAsGivenWhenStale)
{
    const std::string group = "@EXAMPLE\\domain users";
    const std::vector<ListCase> fresh = {
        {{"@example\\DOMAIN USERS", "@EXAMPLE\\ghosts", "@staff"}, group + ",@staff"},
    };
    const std::vector<ListCase> stale = {
        {{"@example\\DOMAIN USERS", "@EXAMPLE\\ghosts", "@staff", "@ghost"}, "@example\\DOMAIN USERS,@EXAMPLE\\ghosts,@staff"},
    };
    {
        SCOPED_TRACE("fresh");
        ApplianceRoot root = RootWith(sim::Accounts::kDomainMember);
        ExpectEachWithGroups(fresh, AskWithGroups(root, fresh, false));
    }
    {
        SCOPED_TRACE("stale");
        ApplianceRoot root = RootWith(sim::Accounts::kDomainMember);
        ExpectEachWithGroups(stale, AskWithGroups(root, stale, true));
    }
}

}  // namespace
