// Another writer edits "/etc/passwd" within the second the user cache
// recorded for it. The seconds of the modification time then match, but the
// file's identity, size or nanoseconds do not: the next lookup must build
// the cache again and see the edit. An untouched file keeps the cache, and a
// set written before those were recorded is still judged by the seconds.
// The dump records the files it wrote, not what is at their paths when it
// ends: an edit made while it renames is seen too.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliance_root.h"
#include "file_call_trace.h"
#include "inside.h"
#include "same_second_edit.h"
#include "slib/bdb.h"
#include "slib/user.h"
#include "user_test_support.h"

namespace {

using testsupport::ApplianceRoot;
using testsupport::SameSecondEdit;
using usertest::InodeOf;
using usertest::LivePath;
using usertest::Record;
using usertest::Suffixes;

// The marker that holds the text file's identity, size and nanoseconds.
const std::string kFileVersionKey = "#VEMO@SYNC@STAT";

// How the cache was made current with the files before the edit.
enum class Made { kBuild, kDump };

// alice's description as VEMOUserGet answers it, in a process of its own.
std::string AliceDescription(const ApplianceRoot &root)
{
    return testinside::Run(root, [] {
        Record r;
        if (VEMOUserGet("alice", &r.p) != 0) return "-1 " + usertest::ErrText();
        return std::string(r.p->szDesc);
    });
}

// Opens the set, dumps it and closes it: 0 when all went well.
int DumpOnce()
{
    PVEMOUSERDB db = VEMOUserDBOpen();
    if (db == nullptr) return 1;
    const int rc = VEMOUserDBDump(db);
    return VEMOUserDBClose(db) == 0 && rc == 0 ? 0 : 1;
}

std::string MakeCurrent(const ApplianceRoot &root, Made made)
{
    if (made == Made::kBuild) return AliceDescription(root);
    return testinside::Run(root, [] { return std::to_string(DumpOnce()); });
}

// Removes the marker from every store, as a set an older library wrote
// lacks it.
std::string DropFileVersion(const ApplianceRoot &root)
{
    return testinside::Run(root, [] {
        std::string out;
        for (const std::string &suffix : Suffixes()) {
            PVEMOBDB h = VEMOBDbOpen(LivePath(suffix).c_str(), O_RDWR, suffix == SZ_USER_DB_UID);
            if (h == nullptr) return "open " + suffix + " " + usertest::ErrText();
            (void)VEMOBDbDelete(h, kFileVersionKey.data(), static_cast<unsigned int>(kFileVersionKey.size()));
            void *value = nullptr;
            unsigned int cb = 0;
            if (VEMOBDbGet(h, kFileVersionKey.data(), static_cast<unsigned int>(kFileVersionKey.size()), &value,
                           &cb) == 0) {
                out += suffix + " still has it ";
            }
            std::free(value);
            VEMOBDbClose(h);
        }
        return out;
    });
}

std::vector<ino_t> CacheInodes(const ApplianceRoot &root)
{
    std::vector<ino_t> out;
    for (const std::string &suffix : Suffixes()) out.push_back(InodeOf(root.host(LivePath(suffix))));
    return out;
}

struct Case {
    Made made;
    SameSecondEdit edit;
    bool olderSet;  // the set lacks the marker
    std::string description;
    bool rebuilt;
};

TEST(UserDbFileVersion, AnEditWithinTheRecordedSecondIsSeen)
{
    const std::string archer = "Alice Archer";
    const std::vector<Case> cases = {
        {Made::kBuild, SameSecondEdit::kNone, false, archer, false},
        {Made::kBuild, SameSecondEdit::kInPlaceOtherNs, false, "Alice Barker", true},
        {Made::kBuild, SameSecondEdit::kRenamedSameTime, false, "Alice Barker", true},
        {Made::kBuild, SameSecondEdit::kLongerSameTime, false, "Alice Archer-Smith", true},
        {Made::kDump, SameSecondEdit::kNone, false, archer, false},
        {Made::kDump, SameSecondEdit::kInPlaceOtherNs, false, "Alice Barker", true},
        {Made::kDump, SameSecondEdit::kRenamedSameTime, false, "Alice Barker", true},
        {Made::kDump, SameSecondEdit::kLongerSameTime, false, "Alice Archer-Smith", true},
        // What an older library wrote is judged as it always was.
        {Made::kBuild, SameSecondEdit::kInPlaceOtherNs, true, archer, false},
        {Made::kDump, SameSecondEdit::kRenamedSameTime, true, archer, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.made == Made::kBuild ? "built" : "dumped") + ", " + testsupport::Describe(c.edit) +
                     (c.olderSet ? ", set without the marker" : ""));
        ApplianceRoot root = usertest::RootWith(sim::Accounts::kLocal);
        ASSERT_EQ(MakeCurrent(root, c.made), c.made == Made::kBuild ? archer : "0");
        if (c.olderSet) {
            ASSERT_EQ(DropFileVersion(root), "");
        }
        const std::vector<ino_t> before = CacheInodes(root);
        ASSERT_EQ(testsupport::EditKeepingSeconds(root.host(SZF_PASSWD), archer, c.description, c.edit), "");

        EXPECT_EQ(AliceDescription(root), c.description) << root.messages();
        const std::vector<ino_t> after = CacheInodes(root);
        if (c.rebuilt) {
            EXPECT_NE(after[0], before[0]);
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

// The other writer edits "/etc/passwd" after the dump renamed its new
// passwd into place and before the dump's last rename, as a process that
// does not take the account lock may.
TEST(UserDbFileVersion, AnEditWhileTheDumpRenamesIsSeen)
{
    for (const SameSecondEdit edit : {SameSecondEdit::kInPlaceOtherNs, SameSecondEdit::kRenamedSameTime}) {
        SCOPED_TRACE(testsupport::Describe(edit));
        ApplianceRoot root = usertest::RootWith(sim::Accounts::kLocal);
        ASSERT_EQ(AliceDescription(root), "Alice Archer");  // the cache is built
        const std::string out = testinside::Run(root, [edit] {
            std::string fail;
            std::string edited = "no edit";
            (void)testsupport::FileCalls(DumpOnce, &fail,
                                         [&](const testsupport::Call &c) {
                                             if (c.what == "rename" && c.to == SZF_VEMOUSER_CONF) {
                                                 edited = testsupport::EditKeepingSeconds(SZF_PASSWD, "Alice Archer",
                                                                                          "Alice Barker", edit);
                                             }
                                         });
            return fail + "|" + edited;
        });
        ASSERT_EQ(out, "|");
        EXPECT_EQ(AliceDescription(root), "Alice Barker") << root.messages();
    }
}

}  // namespace
