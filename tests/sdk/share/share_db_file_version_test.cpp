// Another writer edits smb.conf within the second the share cache recorded
// for it: the next walk must see the edit through the file's identity, size
// or nanoseconds; an untouched file keeps the cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inside.h"
#include "same_second_edit.h"
#include "share_test_support.h"

namespace {

using testsupport::SameSecondEdit;

// How the store last came to match smb.conf: either built by the open from the file, or having
// rewritten the file itself with its dump.
enum class Made { kBuild, kDump };

const std::string kConf = "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n[zeta]\n\tpath=/volume1/zeta\n";

// The path of the one share, as a walk of the store reads it.
std::string ZetaPath(const testsupport::ApplianceRoot &root)
{
    return testinside::Run(root, [] {
        return sharetest::Locked([](PVEMOBDB db) {
            sharetest::Block b;
            if (VEMOBDbCursorSetType(db, VEMO_BDB_CURSOR_FIRST) != 0 || VEMOShareDBCursorGet(db, &b.p) != 0) {
                return "walk " + sharetest::ErrText();
            }
            return std::string(b.p->szPath);
        });
    });
}

// path is what the walk must read after the edit. rebuilt says whether the store file must be
// replaced, seen as a new inode.
struct Case {
    Made made;
    SameSecondEdit edit;
    std::string path;
    bool rebuilt;
};

TEST(ShareDbFileVersion, AnEditWithinTheRecordedSecondIsSeen)
{
    const std::string zeta = "/volume1/zeta";
    // The three edits keep the seconds but change, in turn, the nanoseconds, the file's identity
    // (a renamed file) and the size ("zetas" is one byte longer). Only the untouched file keeps
    // the store.
    const std::vector<Case> cases = {
        {Made::kBuild, SameSecondEdit::kNone, zeta, false},
        {Made::kBuild, SameSecondEdit::kInPlaceOtherNs, "/volume1/beta", true},
        {Made::kBuild, SameSecondEdit::kRenamedSameTime, "/volume1/beta", true},
        {Made::kBuild, SameSecondEdit::kLongerSameTime, "/volume1/zetas", true},
        {Made::kDump, SameSecondEdit::kNone, zeta, false},
        {Made::kDump, SameSecondEdit::kInPlaceOtherNs, "/volume1/beta", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.made == Made::kBuild ? "built" : "dumped") + ", " + testsupport::Describe(c.edit));
        testsupport::ApplianceRoot root = sharetest::LocalRoot();
        sharetest::WriteConf(root, kConf, 1600000000);
        // This first walk builds the store, which records the file's version.
        ASSERT_EQ(ZetaPath(root), zeta);
        // After the dump, the store must take the file it just wrote as current, so the edit below
        // is measured against that.
        if (c.made == Made::kDump) {
            ASSERT_EQ(testinside::Run(root,
                                      [] {
                                          return sharetest::Locked(
                                              [](PVEMOBDB db) { return sharetest::Result(VEMOShareDBDump(db)); });
                                      }),
                      "0");
        }
        const ino_t before = testsupport::InodeOf(root.host(SZF_SHARE_DB));
        // An empty string is the helper's success.
        ASSERT_EQ(testsupport::EditKeepingSeconds(root.host(SZF_SMB_CONF), "path=" + zeta, "path=" + c.path, c.edit),
                  "");

        EXPECT_EQ(ZetaPath(root), c.path) << root.messages();
        if (c.rebuilt) {
            EXPECT_NE(testsupport::InodeOf(root.host(SZF_SHARE_DB)), before);
        } else {
            EXPECT_EQ(testsupport::InodeOf(root.host(SZF_SHARE_DB)), before);
        }
    }
}

}  // namespace
