// Another writer edits "/etc/group" within the second the group cache
// recorded for it: the next lookup must see the edit through the file's
// identity, size or nanoseconds. An untouched file keeps the cache, and a
// set written before those were recorded is still judged by the seconds.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group_test_support.h"
#include "inside.h"
#include "same_second_edit.h"
#include "slib/bdb.h"

namespace {

using testsupport::SameSecondEdit;

// The record DropFileVersion deletes from each cache file. With it gone the cache counts as a set
// written before it was recorded, and those cases expect the old "eng" line and unchanged inodes
// even after a same-second edit.
const std::string kFileVersionKey = "#VEMO@SYNC@STAT";

// CacheInodes keeps this order, so index 0 is the SZ_GROUP_DB_NAME file, the only one compared
// when a case expects a rebuild.
const char *const kSuffixes[] = {SZ_GROUP_DB_NAME, SZ_GROUP_DB_GID, SZ_GROUP_DB_DESC};

enum class Made { kBuild, kDump };

// A lookup inside the appliance. On a stale or missing cache it goes through the build, and its
// text is what Case::eng is compared with.
std::string Eng(const grouptest::GroupRoot &root)
{
    return testinside::Run(root, [] { return grouptest::Get("eng"); });
}

// A build returns the "eng" line, but a dump returns only its result code, which the test expects
// to be "0".
std::string MakeCurrent(const grouptest::GroupRoot &root, Made made)
{
    if (made == Made::kBuild) return Eng(root);
    return testinside::Run(root, [] {
        return grouptest::WithDb([](PVEMOGROUPDB db) { return grouptest::Result(VEMOGroupDBDump(db)); });
    });
}

std::string DropFileVersion(const grouptest::GroupRoot &root)
{
    // Returns "" when every file was handled, or "open <path> <error>" for the first file that
    // would not open, leaving later files untouched.
    return testinside::Run(root, [] {
        std::string out;
        for (const char *suffix : kSuffixes) {
            const std::string path = std::string(SZD_GROUP_DB) + suffix;
            // The last argument is true only for the SZ_GROUP_DB_GID file.
            PVEMOBDB h = VEMOBDbOpen(path.c_str(), O_RDWR, std::string(suffix) == SZ_GROUP_DB_GID);
            if (h == nullptr) return "open " + path + " " + grouptest::ErrText();
            (void)VEMOBDbDelete(h, kFileVersionKey.data(), static_cast<unsigned int>(kFileVersionKey.size()));
            VEMOBDbClose(h);
        }
        return out;
    });
}

// Reads the inodes through the host path. A file written anew shows as a changed inode, which is
// how the test tells a rebuild from a kept cache.
std::vector<ino_t> CacheInodes(const grouptest::GroupRoot &root)
{
    std::vector<ino_t> out;
    for (const char *suffix : kSuffixes) out.push_back(testsupport::InodeOf(root.host(std::string(SZD_GROUP_DB) + suffix)));
    return out;
}

// olderSet drops the recorded key before the edit, eng is the lookup expected afterwards, and
// rebuilt says whether the name file must be a new one.
struct Case {
    Made made;
    SameSecondEdit edit;
    bool olderSet;
    std::string to;  // what "70002:alice" becomes
    std::string eng;
    bool rebuilt;
};

TEST(GroupDbFileVersion, AnEditWithinTheRecordedSecondIsSeen)
{
    const std::string from = "70002:alice";
    const std::string before = "eng|70002|alice,bob|1";
    // The kNone cases leave the text alone and keep the cache. Each other edit keeps the seconds
    // but changes only the nanoseconds, the inode by a rename, or the size. The last two are the
    // same edits on an older set, which only the seconds judge, so "before" stays.
    const std::vector<Case> cases = {
        {Made::kBuild, SameSecondEdit::kNone, false, from, before, false},
        {Made::kBuild, SameSecondEdit::kInPlaceOtherNs, false, "70002:admin", "eng|70002|admin,bob|1", true},
        {Made::kBuild, SameSecondEdit::kRenamedSameTime, false, "70002:admin", "eng|70002|admin,bob|1", true},
        {Made::kBuild, SameSecondEdit::kLongerSameTime, false, "70002:admin,alice", "eng|70002|admin,alice,bob|1",
         true},
        {Made::kDump, SameSecondEdit::kNone, false, from, before, false},
        {Made::kDump, SameSecondEdit::kInPlaceOtherNs, false, "70002:admin", "eng|70002|admin,bob|1", true},
        {Made::kDump, SameSecondEdit::kRenamedSameTime, false, "70002:admin", "eng|70002|admin,bob|1", true},
        {Made::kBuild, SameSecondEdit::kInPlaceOtherNs, true, "70002:admin", before, false},
        {Made::kDump, SameSecondEdit::kRenamedSameTime, true, "70002:admin", before, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.made == Made::kBuild ? "built" : "dumped") + ", " + testsupport::Describe(c.edit) +
                     (c.olderSet ? ", set without the marker" : ""));
        grouptest::GroupRoot root;
        // A dump answers "0" rather than the line, hence the two expectations.
        ASSERT_EQ(MakeCurrent(root, c.made), c.made == Made::kBuild ? before : "0");
        if (c.olderSet) {
            ASSERT_EQ(DropFileVersion(root), "");
        }
        // Taken after the drop and before the edit, so only the edit and the following lookup can
        // change them.
        const std::vector<ino_t> inodes = CacheInodes(root);
        ASSERT_EQ(testsupport::EditKeepingSeconds(root.host(SZF_GROUP), from, c.to, c.edit), "");

        // root.messages() is printed only when the lookup differs.
        EXPECT_EQ(Eng(root), c.eng) << root.messages();
        const std::vector<ino_t> after = CacheInodes(root);
        // A rebuild is checked on the name file alone. A kept cache must keep all three inodes.
        if (c.rebuilt) {
            EXPECT_NE(after[0], inodes[0]);
        } else {
            EXPECT_EQ(after, inodes);
        }
    }
}

}  // namespace
