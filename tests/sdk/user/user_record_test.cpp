// The account name rules, and the record block with its passwd and shadow
// lines: assembling, growing, refusing strings out of its own block, packing
// to a line and splitting lines into their fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "slib/err.h"
#include "slib/str.h"
#include "slib/szlist.h"
#include "slib/user.h"
#include "user_test_support.h"

namespace {

using testsupport::ApplianceRoot;
using usertest::Describe;
using usertest::Record;

// Returns n copies of piece joined end to end, or an empty string when n is zero or less; the
// tests use it to build names just at and just past the 64-character limit and a 2400-byte
// description.
std::string Repeat(const std::string &piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(UserNameIsValid, TheNameRules)
{
    const std::string e = "\xC3\xA9";           // é, two bytes
    const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
    // Each name is paired with 1 when it must be accepted and 0 when it must be refused.
    const struct {
        std::string name;
        int valid;
    } cases[] = {
        {"alice", 1},
        {"", 0},
        {"-alice", 0},
        {"alice-", 1},
        {"a-b.c_d9", 1},
        {" alice", 0},
        {"alice ", 0},
        {"al ice", 1},
        {"al/ice", 0},
        {"al:ice", 0},
        {"al@ice", 0},
        {"al\\ice", 0},
        {"EXAMPLE\\alice", 0},
        {"al\tice", 0},
        {"al*ice", 0},
        {"al,ice", 0},
        {"al\x7Fice", 0},
        {"jos" + e, 1},
        {"\xC3\x9C" "n\xC3\xAF" "c\xC3\xB6" "d" + e, 1},
        {"\xE4\xB8\xAD\xE6\x96\x87", 1},
        {Repeat("a", 64), 1},
        {Repeat("a", 65), 0},
        // Characters are counted, not bytes.
        {Repeat(e, 64), 1},
        {Repeat(e, 65), 0},
        {Repeat("a", 63) + e, 1},
        {Repeat(smile, 64), 1},
        {Repeat(smile, 65), 0},
        {"-", 0},
        {" ", 0},
    };
    ApplianceRoot root;
    // All names are checked in one run inside the appliance, each result appended as its decimal
    // text, so the host side gets one character per case.
    const std::string out = testinside::Run(root, [&] {
        std::string text;
        for (const auto &c : cases) text += std::to_string(VEMOUserNameIsValid(c.name.c_str()));
        return text;
    });
    // A result other than 0 or 1, such as -1, adds more than one character, so this size check
    // fails before the loop below misreads the positions.
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i] - '0', cases[i].valid) << "\"" << cases[i].name << "\" (" << cases[i].name.size() << " bytes)";
    }
}

TEST(UserAlloc, AssemblesGrowsAndDerivesTheType)
{
    ApplianceRoot root;
    const std::string longDesc = Repeat("description ", 200);
    const std::string out = testinside::Run(root, [&] {
        Record r;
        std::string text;
        // Appends the return code and the record's description, then checks that the block holds
        // every string.
        auto step = [&](int rc) {
            text += usertest::Result(rc) + " " + Describe(r.p);
            if (r.p != nullptr) {
                // Every string lies inside the block the record claims.
                const char *begin = reinterpret_cast<const char *>(r.p);
                const char *end = begin + r.p->cbAlloc;
                // The block must at least hold the header before any string can lie inside it.
                bool inside = r.p->cbAlloc >= static_cast<int>(sizeof(VEMOUSER));
                for (const char *s : {r.p->szName, r.p->szPasswd, r.p->szDesc, r.p->szHome, r.p->szShell, r.p->szMail}) {
                    // A string counts as inside only if it starts after the header and its
                    // terminating zero byte is still below the end of the block.
                    inside = inside && s != nullptr && s >= begin + sizeof(VEMOUSER) && s + std::strlen(s) < end;
                }
                text += inside ? " inside" : " outside";
            }
            text += "\n";
        };
        step(VEMOUserAlloc(&r.p, "bob", "secret", 1027, 100, "Lab: room 4", "/home/bob", "/bin/csh", 20000, 1,
                           "bob@example.com", 5));
        // The first block's size, kept so the third call can show that the block grew.
        const int small = r.p != nullptr ? r.p->cbAlloc : 0;
        // The same record is reused with null strings and -1 numbers; the expected line shows the
        // nulls as empty fields and a different derived value (2 instead of 1) for the backslash
        // name.
        step(VEMOUserAlloc(&r.p, "EXAMPLE\\carol", nullptr, -1, -1, nullptr, nullptr, nullptr, -1, 0, nullptr, 3));
        // The 2400-byte description cannot fit in the block made for bob, so this call has to
        // enlarge it.
        step(VEMOUserAlloc(&r.p, "dave", "", 1, 2, longDesc.c_str(), "", "", 0, 0, "", 0));
        // Grown means larger than before and large enough for the header, the description and its
        // terminating zero.
        const bool grown = r.p != nullptr && r.p->cbAlloc > small &&
                           r.p->cbAlloc >= static_cast<int>(sizeof(VEMOUSER) + longDesc.size() + 1);
        text += grown ? "grown\n" : "not grown\n";
        return text;
    });
    EXPECT_EQ(out,
              "0 bob|secret|1027|100|Lab: room 4|/home/bob|/bin/csh|20000|1|bob@example.com|1|5 inside\n"
              "0 EXAMPLE\\carol||-1|-1||||-1|0||2|3 inside\n"
              "0 dave||1|2|" + longDesc + "|||0|0||1|0 inside\n"
              "grown\n");
}

// A string that lies in the block being rewritten would be overwritten
// while it is copied; an empty name is no account.
TEST(UserAlloc, RefusesNoNameAndStringsOfItsOwnBlock)
{
    ApplianceRoot root;
    const std::string out = testinside::Run(root, [] {
        Record r;
        // If the setup record cannot be made, the error text is returned so that the expected
        // output fails to match and shows why.
        if (VEMOUserAlloc(&r.p, "alice", "h", 1026, 100, "Alice", "/h/alice", "/bin/sh", -1, 0, "a@x", 3) != 0) {
            return std::string("setup ") + usertest::ErrText();
        }
        // Each refused call below is compared against this snapshot to prove it left the record
        // unchanged.
        const std::string before = Describe(r.p);
        std::string text;
        auto refused = [&](const char *what, int rc) {
            text += std::string(what) + "=" + usertest::Result(rc) + (Describe(r.p) == before ? " kept" : " changed") + "\n";
        };
        refused("empty name", VEMOUserAlloc(&r.p, "", "h", 1, 1, "d", "/h", "/s", -1, 0, "m", 0));
        refused("null name", VEMOUserAlloc(&r.p, nullptr, "h", 1, 1, "d", "/h", "/s", -1, 0, "m", 0));
        refused("own name", VEMOUserAlloc(&r.p, r.p->szName, "h", 1, 1, "d", "/h", "/s", -1, 0, "m", 0));
        refused("own description", VEMOUserAlloc(&r.p, "bob", "h", 1, 1, r.p->szDesc, "/h", "/s", -1, 0, "m", 0));
        refused("own mail", VEMOUserAlloc(&r.p, "bob", "h", 1, 1, "d", "/h", "/s", -1, 0, r.p->szMail, 0));
        // A pointer into the header's number fields is refused just like one into the string area.
        refused("inside the header", VEMOUserAlloc(&r.p, "bob", reinterpret_cast<const char *>(&r.p->uid), 1, 1, "d",
                                                   "/h", "/s", -1, 0, "m", 0));
        // The very last byte of the block is still inside it, so even a string starting there is
        // refused.
        const char *last = reinterpret_cast<const char *>(r.p) + r.p->cbAlloc - 1;
        refused("last byte", VEMOUserAlloc(&r.p, "bob", "h", 1, 1, "d", last, "/s", -1, 0, "m", 0));
        // A copy from outside the block is fine.
        const std::string name = r.p->szName;
        const int rc = VEMOUserAlloc(&r.p, name.c_str(), "h", 1, 1, "d", "/h", "/s", -1, 0, "m", 0);
        text += "copy=" + usertest::Result(rc) + " " + Describe(r.p) + "\n";
        return text;
    });
    EXPECT_EQ(out,
              "empty name=-1 0x0D00 kept\n"
              "null name=-1 0x0D00 kept\n"
              "own name=-1 0x0D00 kept\n"
              "own description=-1 0x0D00 kept\n"
              "own mail=-1 0x0D00 kept\n"
              "inside the header=-1 0x0D00 kept\n"
              "last byte=-1 0x0D00 kept\n"
              "copy=0 alice|h|1|1|d|/h|/s|-1|0|m|1|0\n");
}

// "rc field|field|..." of a split line.
std::string Split(int (*unpack)(const char *, PSLIBSZLIST *), const std::string &line)
{
    PSLIBSZLIST fields = nullptr;
    const int rc = unpack(line.c_str(), &fields);
    // Only a failing code is written as result text; any code of zero or more shows as "ok"
    // followed by the fields.
    std::string out = rc < 0 ? usertest::Result(rc) : "ok";
    if (rc >= 0 && fields != nullptr) {
        // The first field follows a space and the rest are joined with '|', so an empty field
        // shows as two adjacent bars.
        for (uint32_t i = 0; i < fields->nItem; ++i) out += std::string(i == 0 ? " " : "|") + SLIBSzListGet(fields, static_cast<int>(i));
    }
    SLIBSzListFree(fields);
    return out;
}

// A passwd line must split into exactly 7 fields and a shadow line into exactly 9; for example
// "a:x:1:2:::" has six colons and so 7 fields, while one colon fewer or one more is refused with
// 0x4000.
TEST(UserDBUnpack, LinesSplitIntoExactlyTheirFieldCount)
{
    const struct {
        bool shadow;
        std::string line;
        std::string expected;
    } cases[] = {
        {false, "bob:x:1027:100:Lab;, room 4:/home/bob:/bin/csh", "ok bob|x|1027|100|Lab;, room 4|/home/bob|/bin/csh"},
        {false, "a:x:1:2:::", "ok a|x|1|2|||"},
        {false, "a:x:1:2::", "-1 0x4000"},
        {false, "a:x:1:2::::", "-1 0x4000"},
        {false, "no separator", "-1 0x4000"},
        {false, "", "-1 0x4000"},
        {true, "alice:h:15000:0:99999:7::20000:", "ok alice|h|15000|0|99999|7||20000|"},
        {true, "alice:h:15000:0:99999:7:::", "ok alice|h|15000|0|99999|7|||"},
        {true, "alice:h:15000:0:99999:7::", "-1 0x4000"},
        {true, "alice:h:15000:0:99999:7::::", "-1 0x4000"},
        // A passwd line is not a shadow line, nor the reverse.
        {true, "bob:x:1027:100:d:/home/bob:/bin/csh", "-1 0x4000"},
        {false, "alice:h:15000:0:99999:7:::", "-1 0x4000"},
    };
    ApplianceRoot root;
    const std::string out = testinside::Run(root, [&] {
        std::string text;
        // Each case picks the passwd or the shadow splitter, so a line of the wrong kind fails on
        // its field count alone.
        for (const auto &c : cases) text += Split(c.shadow ? VEMOUserDBUnpackShadow : VEMOUserDBUnpack, c.line) + "\n";
        return text;
    });
    // One output line per case; the size check keeps a missing or extra line from shifting every
    // later comparison.
    const std::vector<std::string> lines = testsupport::Lines(out);
    ASSERT_EQ(lines.size(), std::size(cases)) << out;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << cases[i].line;
}

// Record -> passwd line -> fields -> record gives the same account back;
// the description travels escaped.
TEST(UserDBPack, RoundTripsThroughThePasswdLine)
{
    // In the packed line the description is escaped: ";" becomes ";;" and ":" becomes ";,", so
    // "Lab: room 4; east wing" turns into "Lab;, room 4;; east wing" and cannot add a field.
    const struct {
        const char *name;
        int uid;
        int gid;
        const char *desc;
        const char *home;
        const char *shell;
        std::string line;
    } cases[] = {
        {"bob", 1027, 100, "Lab: room 4; east wing", "/var/services/homes/bob", "/bin/csh",
         "bob:x:1027:100:Lab;, room 4;; east wing:/var/services/homes/bob:/bin/csh"},
        {"alice", 1026, 100, "", "", "", "alice:x:1026:100:::"},
        {"EXAMPLE\\carol", -1, -1, "", "", "", "EXAMPLE\\carol:x:-1:-1:::"},
        {"jos\xC3\xA9", 1028, 100, "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez", "/h", "/bin/sh",
         "jos\xC3\xA9:x:1028:100:Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez:/h:/bin/sh"},
        {"semi", 5, 6, ";;::;", "/h", "/s", "semi:x:5:6:;;;;;,;,;;:/h:/s"},
    };
    ApplianceRoot root;
    const std::string out = testinside::Run(root, [&] {
        std::string text;
        usertest::TextBuf line(3);
        for (const auto &c : cases) {
            Record r;
            if (VEMOUserAlloc(&r.p, c.name, "hash", c.uid, c.gid, c.desc, c.home, c.shell, -1, 0, "", 0) != 0) {
                text += "alloc " + usertest::ErrText() + "\n";
                continue;
            }
            // The packer returns a count that the expectation below compares with the line's
            // length plus one.
            const int rc = VEMOUserDBPack(r.p, &line.p, &line.cb);
            text += std::to_string(rc) + " " + line.str();
            PSLIBSZLIST fields = nullptr;
            // The packed line must split back into exactly the 7 passwd fields before the record
            // is rebuilt from them.
            if (VEMOUserDBUnpack(line.p, &fields) < 0 || fields == nullptr || fields->nItem != 7) {
                text += " unpack " + usertest::ErrText() + "\n";
                SLIBSzListFree(fields);
                continue;
            }
            char desc[256];
            // The description field is decoded back into its raw text before it is passed to the
            // allocator.
            SLIBStrDecodeColon(SLIBSzListGet(fields, 4), desc, sizeof desc);
            Record back;
            // The second field, the expiry, the flag and the mail are passed again as fixed
            // values, since the passwd line carries only the name, ids, description, home and
            // shell.
            const int rcBack = VEMOUserAlloc(&back.p, SLIBSzListGet(fields, 0), "hash", std::atoi(SLIBSzListGet(fields, 2)),
                                             std::atoi(SLIBSzListGet(fields, 3)), desc, SLIBSzListGet(fields, 5),
                                             SLIBSzListGet(fields, 6), -1, 0, "", 0);
            SLIBSzListFree(fields);
            text += rcBack == 0 && Describe(back.p) == Describe(r.p) ? " same\n" : " differs: " + Describe(back.p) + "\n";
        }
        return text;
    });
    const std::vector<std::string> lines = testsupport::Lines(out);
    ASSERT_EQ(lines.size(), std::size(cases)) << out;
    for (size_t i = 0; i < lines.size(); ++i) {
        // For example, "alice:x:1026:100:::" is 19 bytes, so the expected line is "20
        // alice:x:1026:100::: same".
        EXPECT_EQ(lines[i], std::to_string(cases[i].line.size() + 1) + " " + cases[i].line + " same") << cases[i].name;
    }
}

}  // namespace
