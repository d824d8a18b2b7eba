// Changing settings files: one key, many keys, removal, the system settings
// setter, and what every rewrite keeps (owner, group, mode, the other lines
// byte for byte) or leaves behind (no temporary file, the old file when it
// fails). All of it runs in a virtual appliance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/szlist.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;
using filetest::CallIn;
using filetest::TempFilesOf;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A settings file under /tmp of a fresh appliance.
class SettingsFile : public ::testing::Test {
protected:
    static constexpr const char *kPath = "/tmp/s.conf";
    std::string Host() const { return root_.host(kPath); }
    std::string Content() const { return ReadFile(Host()); }
    bool Exists() const { return access(Host().c_str(), F_OK) == 0; }
    void Put(const std::string &content) const { WriteFile(Host(), content); }
    std::vector<std::string> Leftovers() const { return TempFilesOf(root_.host("/tmp"), "s.conf"); }

    ApplianceRoot root_;
};

struct SetCase {
    const char *what;
    const char *initial;  // null: no file
    std::string initialBytes;
    const char *key;
    const char *value;
    const char *format;
    std::string expected;
};

const SetCase kSetCases[] = {
    {"missing file gets one line", nullptr, "", "k", "v", nullptr, "k=v\n"},
    {"empty file", "", "", "k", "v", nullptr, "k=v\n"},
    {"middle line replaced", "a=1\nk=old\nb=2\n", "", "k", "v", nullptr, "a=1\nk=v\nb=2\n"},
    {"later lines of the key dropped", "k=1\nx=2\nk=3\n", "", "k", "v", nullptr, "k=v\nx=2\n"},
    {"key text kept as written", "  k  = \"old\"\n", "", "k", "v", "%s=\"%s\"\n", "  k  =\"v\"\n"},
    {"appended after a line without newline", "a=1", "", "k", "v", nullptr, "a=1\nk=v\n"},
    {"appended after a full line", "a=1\n", "", "k", "v", nullptr, "a=1\nk=v\n"},
    {"comment is no match", "#k=1\n", "", "k", "v", nullptr, "#k=1\nk=v\n"},
    {"key line without =", "k\nz=1\n", "", "k", "v", nullptr, "k=v\nz=1\n"},
    {"key line without = and CR LF", "k\r\n", "", "k", "v", nullptr, "k=v\n"},
    {"other lines copied byte for byte", nullptr, "a=1\r\nx\0y=1\n  # note\nk=2\r\n=\n"s, "k", "v", nullptr,
     "a=1\r\nx\0y=1\n  # note\nk=v\n=\n"s},
    {"leading = keeps its key", "=k=old\n", "", "k", "v", nullptr, "=k=v\n"},
    {"empty value", "k=1\n", "", "k", "", nullptr, "k=\n"},
    {"value with quotes is not escaped", "", "", "k", "a\"b", "%s=\"%s\"\n", "k=\"a\"b\"\n"},
    {"percent sign in the format", "", "", "k", "v", "%s %%= %s\n", "k %= v\n"},
    {"format without newline", "a=1\n", "", "k", "v", "%s:%s", "a=1\nk:v"},
};

TEST_F(SettingsFile, SetKeyValue)
{
    for (const SetCase &c : kSetCases) {
        SCOPED_TRACE(c.what);
        unlink(Host().c_str());
        if (c.initial != nullptr) Put(c.initial);
        if (!c.initialBytes.empty()) Put(c.initialBytes);
        const auto r = CallIn(root_, [&] { return SLIBFileSetKeyValue(kPath, c.key, c.value, c.format); });
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(Content(), c.expected);
        EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
    }
    EXPECT_EQ(root_.messages(), "");
}

TEST_F(SettingsFile, SetKeyValueRoundTripsThroughTheReader)
{
    Put("a=1\n  k = \"old\"\n");
    const char *values[] = {"x y", " padded ", "", "a=b", "\"quoted\"", "#", "1 MB follows"};
    for (const char *value : values) {
        SCOPED_TRACE(value);
        const auto r = CallIn(root_, [&] {
            char buf[64] = {};
            if (SLIBFileSetKeyValue(kPath, "k", value, "%s=\"%s\"\n") != 1) return -1;
            const int n = SLIBFileGetKeyValue(kPath, "k", buf, sizeof buf, 0);
            return n == static_cast<int>(std::strlen(value)) + 1 && std::strcmp(buf, value) == 0 ? 0 : -2;
        });
        EXPECT_EQ(r.rc, 0);
    }
}

// Files larger than the blocks the single-key editors read: the key's lines
// anywhere (across the first block's end, after a line longer than a block,
// last without newline), among lines that hold the key's text without
// being its lines. Every other byte is copied as it was.
TEST_F(SettingsFile, LargeFilesKeyLinesAnywhere)
{
    constexpr size_t kBlock = 1 << 20;  // the largest first read
    std::string file;
    std::string set;     // expected after setting "port" to "new"
    std::string remove;  // expected after removing "port"
    const auto other = [&](const std::string &line) {
        file += line;
        set += line;
        remove += line;
    };
    const auto fillTo = [&](size_t offset) {
        for (int i = 0; file.size() + 40 < offset; ++i) other("fill" + std::to_string(i) + "=\"some value\"\n");
        other(std::string(offset - file.size() - 1, 'x') + "\n");
    };
    const std::string decoys[] = {"portx=1\n", "x=port\n", "sport=1\n", "#port=1\n", "x\0port=1\n"s,
                                  "po rt=1\n", "port2 = 1\r\n"};
    for (const std::string &d : decoys) other(d);
    // The first key line: its own text cut by the end of the first block.
    fillTo(kBlock - 2);
    file += " port = \"1\"\n";
    set += " port =new\n";
    for (const std::string &d : decoys) other(d);
    other("long=" + std::string(3 * kBlock, 'v') + "port\n");
    file += "port=2\n";
    for (const std::string &d : decoys) other(d);
    file += "\"port\"=3";  // the last line, without newline
    Put(file);

    const auto r = CallIn(root_, [] { return SLIBFileSetKeyValue(kPath, "port", "new", nullptr); });
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(Content() == set) << "set: the content differs";
    Put(file);
    const auto removed = CallIn(root_, [] { return SLIBFileRemoveKey(kPath, "port"); });
    EXPECT_EQ(removed.rc, 3);
    EXPECT_TRUE(Content() == remove) << "remove: the content differs";
    // A key that is nowhere: appended after a newline of its own.
    Put(file);
    EXPECT_EQ(CallIn(root_, [] { return SLIBFileSetKeyValue(kPath, "other", "1", nullptr); }).rc, 1);
    EXPECT_TRUE(Content() == file + "\nother=1\n") << "append: the content differs";
    EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
}

TEST_F(SettingsFile, SetKeyValueRefusals)
{
    Put("k=1\n");
    struct Case {
        const char *what;
        const char *file;
        const char *key;
        const char *value;
        const char *format;
        unsigned err;
    } const cases[] = {
        {"null file", nullptr, "k", "v", nullptr, SLIB_ERR_BAD_PARAMETER},
        {"null key", kPath, nullptr, "v", nullptr, SLIB_ERR_BAD_PARAMETER},
        {"null value", kPath, "k", nullptr, nullptr, SLIB_ERR_BAD_PARAMETER},
        // A newline would smuggle a line of its own into the file.
        {"newline in value", kPath, "k", "1\nadmin=yes", nullptr, SLIB_ERR_BAD_PARAMETER},
        {"newline in key", kPath, "a\nb", "v", nullptr, SLIB_ERR_BAD_PARAMETER},
        {"format with one %s", kPath, "k", "v", "%s\n", SLIB_ERR_BAD_PARAMETER},
        {"format with three %s", kPath, "k", "v", "%s=%s%s\n", SLIB_ERR_BAD_PARAMETER},
        {"format with %d", kPath, "k", "v", "%s=%d\n", SLIB_ERR_BAD_PARAMETER},
        {"format ending in %", kPath, "k", "v", "%s=%s%", SLIB_ERR_BAD_PARAMETER},
        {"directory", "/tmp", "k", "v", nullptr, SLIB_ERR_OPEN},
        {"missing directory", "/tmp/none/s.conf", "k", "v", nullptr, SLIB_ERR_OPEN},
        // The machine's programs are read-only inside: no temporary file can be made there.
        {"read-only directory", "/bin/sh", "k", "v", nullptr, SLIB_ERR_OPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = CallIn(root_, [&] { return SLIBFileSetKeyValue(c.file, c.key, c.value, c.format); });
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Content(), "k=1\n");
        EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
    }
}

TEST_F(SettingsFile, RewriteKeepsOwnerGroupAndMode)
{
    // 0200 is also the mode of a temporary file while its rewrite runs.
    for (const mode_t mode : {0600, 0640, 0644, 02755, 0444, 0200}) {
        SCOPED_TRACE(mode);
        Put("a=1\nk=2\n");
        ASSERT_EQ(chown(Host().c_str(), 1234, 5678), 0);
        ASSERT_EQ(chmod(Host().c_str(), mode), 0);
        // A reader that has the old file open keeps reading the old file.
        FILE *old = std::fopen(Host().c_str(), "r");
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(CallIn(root_, [] { return SLIBFileSetKeyValue(kPath, "k", "3", nullptr); }).rc, 1);
        EXPECT_EQ(CallIn(root_, [] { return SLIBFileRemoveKey(kPath, "a"); }).rc, 1);
        char buf[64] = {};
        EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, old), 8u);
        EXPECT_STREQ(buf, "a=1\nk=2\n");
        std::fclose(old);
        struct stat after{};
        ASSERT_EQ(stat(Host().c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 5678u);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(Content(), "k=3\n");
    }
}

TEST_F(SettingsFile, NewFileModes)
{
    // SLIBFileSetKeyValue creates as "w" does (0666 less the umask); SLIBFileSetKeys as 0644.
    const auto r = CallIn(root_, [] {
        umask(022);
        PSLIBSZHASH set = SLIBSzHashAlloc(0);
        SLIBSzHashSetValue(&set, "x", "1");
        const int a = SLIBFileSetKeyValue("/tmp/one.conf", "k", "v", nullptr);
        umask(0);
        const int b = SLIBFileSetKeys("/tmp/many.conf", set, nullptr, nullptr);
        SLIBSzHashFree(set);
        return a == 1 && b == 1 ? 0 : -1;
    });
    EXPECT_EQ(r.rc, 0);
    struct stat st{};
    ASSERT_EQ(stat(root_.host("/tmp/one.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(root_.host("/tmp/many.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(root_.host("/tmp/many.conf")), "x=1\n");
}

TEST_F(SettingsFile, UnreadableFileIsNeverReplacedByANewOne)
{
    // Exists and may be written, but not read, by this process: neither
    // setter may start over with a file of only its own keys.
    Put("keep=1\nk=2\n");
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);  // "/" of the appliance: open to every user
    ASSERT_EQ(chown(Host().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(Host().c_str(), 0200), 0);
    const auto r = CallIn(root_, [] {
        if (setgid(65534) != 0 || setuid(65534) != 0) return -100;
        PSLIBSZHASH set = SLIBSzHashAlloc(0);
        SLIBSzHashSetValue(&set, "k", "3");
        const int a = SLIBFileSetKeyValue(kPath, "k", "3", nullptr);
        const unsigned errA = SLIBErrGet();
        const int b = SLIBFileSetKeys(kPath, set, nullptr, nullptr);
        SLIBSzHashFree(set);
        return a == -1 && errA == SLIB_ERR_OPEN && b == -1 ? 0 : -1;
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, SLIB_ERR_OPEN);
    EXPECT_EQ(Content(), "keep=1\nk=2\n");
}

// ---- many keys ----

using Pairs = std::vector<std::pair<std::string, std::string>>;

PSLIBSZHASH HashOf(const Pairs &pairs)
{
    PSLIBSZHASH hash = SLIBSzHashAlloc(0);
    for (const auto &[k, v] : pairs) SLIBSzHashSetValue(&hash, k.c_str(), v.c_str());
    return hash;
}

struct SetKeysCase {
    const char *what;
    const char *initial;  // null: no file
    Pairs set;
    std::vector<std::string> remove;
    bool withRemove;
    const char *format;
    int rc;
    std::string expected;
    int setLeft;     // names left in the set hash
    int removeLeft;  // names left in the remove hash
};

const SetKeysCase kSetKeysCases[] = {
    {"replace, remove, append", "a=1\nb=2\nc=3\n", {{"b", "20"}, {"d", "4"}}, {"c"}, true, nullptr, 3,
     "a=1\nb=20\nd=4\n", 0, 0},
    {"second line of a name is copied", "a=1\na=2\n", {{"a", "9"}}, {}, false, nullptr, 1, "a=9\na=2\n", 0, 0},
    {"only the first line of a removed name goes", "a=1\na=2\n", {}, {"a"}, true, nullptr, 1, "a=2\n", 0, 0},
    {"name trimmed, written trimmed", "  \"a\" = 1\n", {{"a", "2"}}, {}, false, "%s=\"%s\"\n", 1, "a=\"2\"\n", 0, 0},
    {"comment after blanks is copied", "  # a=1\n; a=1\n\n", {{"a", "2"}}, {}, false, nullptr, 1,
     "  # a=1\n; a=1\n\na=2\n", 0, 0},
    {"missing file made from the set hash", nullptr, {{"x", "1"}}, {}, false, nullptr, 1, "x=1\n", 0, 0},
    {"nothing to do rewrites the same content", "a=1\n", {}, {"zz"}, true, nullptr, 0, "a=1\n", 0, 1},
    {"append after a line without newline", "a=1", {{"b", "2"}}, {}, false, nullptr, 1, "a=1\nb=2\n", 0, 0},
    {"remove wins over set on the line, the set appends", "a=1\nb=2\n", {{"a", "5"}}, {"a"}, true, nullptr, 2,
     "b=2\na=5\n", 0, 0},
    {"empty name is not appended", "a=1\n", {{"", "x"}}, {}, false, nullptr, 0, "a=1\n", 1, 0},
    {"other lines byte for byte", "a=1\r\n=\n\"\"\n#x\nb=2\r\n", {{"b", "3"}}, {}, false, nullptr, 1,
     "a=1\r\n=\n\"\"\n#x\nb=3\n", 0, 0},
};

TEST_F(SettingsFile, SetKeys)
{
    for (const auto &c : kSetKeysCases) {
        SCOPED_TRACE(c.what);
        unlink(Host().c_str());
        if (c.initial != nullptr) Put(c.initial);
        struct Left {
            int set, remove;
        };
        filetest::Shared<Left> left;
        const auto r = CallIn(root_, [&] {
            PSLIBSZHASH set = HashOf(c.set);
            Pairs removePairs;
            for (const auto &k : c.remove) removePairs.emplace_back(k, "");
            PSLIBSZHASH remove = c.withRemove ? HashOf(removePairs) : nullptr;
            const int rc = SLIBFileSetKeys(kPath, set, remove, c.format);
            left->set = static_cast<int>(set->nItem);
            left->remove = remove ? static_cast<int>(remove->nItem) : 0;
            SLIBSzHashFree(set);
            SLIBSzHashFree(remove);
            return rc;
        });
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(Content(), c.expected);
        EXPECT_EQ(left->set, c.setLeft);
        EXPECT_EQ(left->remove, c.removeLeft);
        EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
    }
    EXPECT_EQ(root_.messages(), "");
}

TEST_F(SettingsFile, SetKeysAppendsInSlotOrder)
{
    Put("");
    const auto r = CallIn(root_, [] {
        // Home slots of 31: "ab" 12, "ba" 26; the order of insertion does not matter.
        PSLIBSZHASH set = HashOf({{"ba", "2"}, {"ab", "1"}});
        const int rc = SLIBFileSetKeys(kPath, set, nullptr, nullptr);
        SLIBSzHashFree(set);
        return rc;
    });
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(Content(), "ab=1\nba=2\n");
}

TEST_F(SettingsFile, SetKeysRefusals)
{
    Put("a=1\n");
    const auto nullSet = CallIn(root_, [] { return SLIBFileSetKeys(kPath, nullptr, nullptr, nullptr); });
    EXPECT_EQ(nullSet.rc, -1);
    EXPECT_EQ(nullSet.err, SLIB_ERR_BAD_PARAMETER);
    const auto badFormat = CallIn(root_, [] {
        PSLIBSZHASH set = HashOf({{"a", "2"}});
        const int rc = SLIBFileSetKeys(kPath, set, nullptr, "%s\n");
        SLIBSzHashFree(set);
        return rc;
    });
    EXPECT_EQ(badFormat.rc, -1);
    EXPECT_EQ(badFormat.err, SLIB_ERR_BAD_PARAMETER);
    EXPECT_EQ(root_.messages(), "");

    // A value that would break its line fails the step that writes it, with the step's log line.
    const auto newline = CallIn(root_, [] {
        PSLIBSZHASH set = HashOf({{"a", "2\nadmin=yes"}});
        const int rc = SLIBFileSetKeys(kPath, set, nullptr, "%s=\"%s\"\n");
        SLIBSzHashFree(set);
        return rc;
    });
    EXPECT_EQ(newline.rc, -1);
    EXPECT_EQ(newline.err, SLIB_ERR_BAD_PARAMETER);
    EXPECT_EQ(filetest::WithoutLineNumbers(root_.messages()),
              "user.err sdk_file_tests: file_set_keys:N SLIBILineKeyMoveHash2File() failed! szBuf=a=1\\n, "
              "szFormat=%s=\"%s\"\n");  // the log drops a message's final newline
    EXPECT_EQ(Content(), "a=1\n");
    EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
}

// ---- removal ----

TEST_F(SettingsFile, RemoveKey)
{
    struct Case {
        const char *what;
        const char *initial;
        const char *key;
        int rc;
        unsigned err;
        const char *expected;
    } const cases[] = {
        {"every line of the key", "a=1\nk=2\nb=3\nk=4", "k", 2, 0, "a=1\nb=3\n"},
        {"quoted and blank-padded key", " \"k\" = 1\na=2\n", "k", 1, 0, "a=2\n"},
        {"CR LF line", "k=1\r\na=2\r\n", "k", 1, 0, "a=2\r\n"},
        {"comment stays", "#k=1\nk=2\n", "k", 1, 0, "#k=1\n"},
        {"absent key", "a=1\n", "k", 0, SLIB_ERR_NOT_FOUND, "a=1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.initial);
        struct stat before{};
        stat(Host().c_str(), &before);
        const auto r = CallIn(root_, [&] {
            SLIBErrSetCode(0);
            return SLIBFileRemoveKey(kPath, c.key);
        });
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Content(), c.expected);
        EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
        if (c.rc == 0) {
            struct stat after{};
            stat(Host().c_str(), &after);
            EXPECT_EQ(after.st_ino, before.st_ino) << "nothing removed: the file is not replaced";
        }
    }
    for (const auto &args : {std::pair<const char *, const char *>{nullptr, "k"}, {kPath, nullptr}}) {
        const auto r = CallIn(root_, [&] { return SLIBFileRemoveKey(args.first, args.second); });
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, SLIB_ERR_BAD_PARAMETER);
    }
    const auto missing = CallIn(root_, [] { return SLIBFileRemoveKey("/tmp/none.conf", "k"); });
    EXPECT_EQ(missing.rc, -1);
    EXPECT_EQ(missing.err, SLIB_ERR_OPEN);
}

// ---- failures in the middle of a rewrite ----

// Each writer against a file system that fails it part-way: the old file
// stays and no temporary file is left.
struct Writer {
    const char *name;
    int (*run)(const char *path);
};

const Writer kWriters[] = {
    {"SLIBFileSetKeyValue", [](const char *p) { return SLIBFileSetKeyValue(p, "k", std::string(8192, 'v').c_str(), nullptr); }},
    {"SLIBFileSetKeys",
     [](const char *p) {
         PSLIBSZHASH set = HashOf({{"k", std::string(8192, 'v')}, {"new", "1"}});
         const int rc = SLIBFileSetKeys(p, set, nullptr, nullptr);
         SLIBSzHashFree(set);
         return rc;
     }},
    {"SLIBFileRemoveKey", [](const char *p) { return SLIBFileRemoveKey(p, "k"); }},
};

TEST(SafeRewriteFailure, FullFileSystem)
{
    ApplianceRoot root;
    ASSERT_EQ(mkdir(root.host("/mnt").c_str(), 0755), 0);
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const auto r = CallIn(root, [&] {
            // A small file system of the appliance's own (its mount namespace is private).
            if (mount("tmpfs", "/mnt", "tmpfs", 0, "size=64k") != 0) return -100;
            std::string old = "k=1\n";
            while (old.size() < 40000) old += "line" + std::to_string(old.size()) + "=xxxxxxxxxxxxxxxxxxxx\n";
            FILE *f = std::fopen("/mnt/s.conf", "w");
            std::fputs(old.c_str(), f);
            std::fclose(f);
            const int rc = w.run("/mnt/s.conf");
            const unsigned err = SLIBErrGet();
            const bool intact = testsupport::ReadFile("/mnt/s.conf") == old;
            const bool clean = TempFilesOf("/mnt", "s.conf").empty();
            SLIBErrSetCode(err);
            return rc == -1 && intact && clean ? 0 : -1;
        });
        EXPECT_EQ(r.rc, 0) << "fails, keeps the old file and leaves no temporary file";
        EXPECT_EQ(r.err, SLIB_ERR_WRITE);
    }
}

TEST(SafeRewriteFailure, RenameRefused)
{
    // A file that is a mount point cannot be replaced (EBUSY): the rename
    // fails after the temporary file is complete. The mount is the
    // appliance's own (its mount namespace is private).
    ApplianceRoot root;
    WriteFile(root.host("/tmp/s.conf"), "k=1\na=2\n");
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const auto r = CallIn(root, [&] {
            if (mount("/tmp/s.conf", "/tmp/s.conf", nullptr, MS_BIND, nullptr) != 0) return -100;
            const int rc = w.run("/tmp/s.conf");
            const unsigned err = SLIBErrGet();
            const bool clean = TempFilesOf("/tmp", "s.conf").empty();
            SLIBErrSetCode(err);
            return rc == -1 && clean ? 0 : -1;
        });
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.err, SLIB_ERR_RENAME);
        EXPECT_EQ(ReadFile(root.host("/tmp/s.conf")), "k=1\na=2\n");
    }
}

TEST(SafeRewriteFailure, OwnerCannotBeRestored)
{
    // A user that may write the directory but not give a file to root.
    ApplianceRoot root;
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);  // "/" of the appliance: open to every user
    ASSERT_EQ(mkdir(root.host("/tmp/shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod(root.host("/tmp/shared").c_str(), 0777), 0);
    WriteFile(root.host("/tmp/shared/s.conf"), "k=1\n");
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const auto r = CallIn(root, [&] {
            if (setgid(65534) != 0 || setuid(65534) != 0) return -100;
            const int rc = w.run("/tmp/shared/s.conf");
            const unsigned err = SLIBErrGet();
            const bool clean = TempFilesOf("/tmp/shared", "s.conf").empty();
            SLIBErrSetCode(err);
            return rc == -1 && clean ? 0 : -1;
        });
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.err, SLIB_ERR_WRITE);
        EXPECT_EQ(ReadFile(root.host("/tmp/shared/s.conf")), "k=1\n");
    }
}

TEST(SafeRewriteFailure, TemporaryNameTooLong)
{
    // The file opens, but "<file>.XXXXXX" would not fit the name buffer: no
    // shortened name, no file elsewhere.
    testsupport::TempDir dir;
    std::string path = dir.path();
    while (path.size() < 4096 - 260) {
        path += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    path += "/" + std::string(4089 - path.size(), 'f');
    ASSERT_EQ(path.size(), 4090u);
    WriteFile(path, "k=1\n");
    ASSERT_EQ(ReadFile(path), "k=1\n");
    EXPECT_EQ(SLIBFileSetKeyValue(path.c_str(), "k", "2", nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_OPEN);
    EXPECT_EQ(SLIBFileRemoveKey(path.c_str(), "k"), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_OPEN);
    EXPECT_EQ(ReadFile(path), "k=1\n");
}

// ---- the system settings file ----

TEST(VemoinfoSetKeyValue, WritesQuotedUnderTheLock)
{
    ApplianceRoot root;
    const std::string before = ReadFile(root.host("/etc/vemoinfo.conf"));
    ASSERT_THAT(before, ::testing::HasSubstr("hostname=\"brimbox\"\n"));
    const auto r = CallIn(root, [] {
        const int rc = VEMOINFOSetKeyValue("hostname", "vault");
        const int added = VEMOINFOSetKeyValue("new_key", "a b");
        // Released afterwards: another process gets it at once.
        return rc == 0 && added == 0 && filetest::OtherCanLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE) ? 0 : -1;
    });
    EXPECT_EQ(r.rc, 0);
    std::string expected = before;
    expected.replace(expected.find("hostname=\"brimbox\""), 18, "hostname=\"vault\"");
    EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")), expected + "new_key=\"a b\"\n");
    EXPECT_EQ(root.messages(), "");

    for (const auto &args : {std::pair<const char *, const char *>{nullptr, "v"}, {"k", nullptr}}) {
        const auto bad = CallIn(root, [&] { return VEMOINFOSetKeyValue(args.first, args.second); });
        EXPECT_EQ(bad.rc, -1);
        EXPECT_EQ(bad.err, SLIB_ERR_BAD_PARAMETER);
    }
}

TEST(VemoinfoSetKeyValue, LockHeldElsewhereGivesUpAfterFiveSecondsOfRetries)
{
    // Five seconds of retries are 101 attempts, each opening the lock file.
    ApplianceRoot root;
    const std::string before = ReadFile(root.host("/etc/vemoinfo.conf"));
    struct Result {
        int attempts;
        long switches;
    };
    filetest::Shared<Result> seen;
    const auto r = CallIn(root, [&] {
        filetest::Holder other(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE);
        if (!other.held()) return -100;
        filetest::LockFileWatch watch("/tmp/lock/lock_vemoinfo");
        const long switches = filetest::VoluntarySwitches();
        const int rc = VEMOINFOSetKeyValue("hostname", "vault");
        seen->switches = filetest::VoluntarySwitches() - switches;
        seen->attempts = watch.Opens();
        return rc;
    });
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, SLIB_ERR_LOCK);
    EXPECT_EQ(seen->attempts, 101);
    EXPECT_GE(seen->switches, 100);  // it slept between them
    EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")), before);
}

TEST(VemoinfoSetKeyValue, CallersSharedHoldIsNotTouched)
{
    // The caller reads the settings under a shared hold and then tries to set
    // a key: the exclusive request fails at once (no upgrade), nothing is
    // written, and the caller's hold is still there, exactly once.
    ApplianceRoot root;
    const std::string before = ReadFile(root.host("/etc/vemoinfo.conf"));
    filetest::Findings findings;
    const auto r = CallIn(root, [&] {
        if (ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_SHARED, 0) != 0) return -100;
        const long switches = filetest::VoluntarySwitches();
        const int rc = VEMOINFOSetKeyValue("hostname", "vault");
        const unsigned err = SLIBErrGet();
        // Refused at once: five seconds of retries would sleep 100 times.
        IN_EXPECT(findings, filetest::VoluntarySwitches() - switches < 20);
        IN_EXPECT(findings, !filetest::OtherCanLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE));
        IN_EXPECT(findings, filetest::OtherCanLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_SHARED));
        IN_EXPECT_EQ(findings, SLIBFileUnlock(SLIB_LOCK_VEMOINFO), 0);
        IN_EXPECT(findings, filetest::OtherCanLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE));
        SLIBErrSetCode(err);
        return rc;
    });
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, SLIB_ERR_LOCK);
    EXPECT_EQ(findings.Text(), "");
    EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")), before);
}

}  // namespace

namespace {

// A line too long for the memory the process may still take: readers fail
// with 0x0200, writers with the rewrite's read code 0x0B00, and no writer
// leaves a temporary file or touches the file.
TEST(HugeLine, OutOfMemory)
{
    ApplianceRoot root;
    {
        FILE *f = std::fopen(root.host("/tmp/s.conf").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("a=1\nhuge=", f);
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
        std::fputs("\nk=2\n", f);
        ASSERT_EQ(std::fclose(f), 0);
    }
    const auto sizeBefore = std::filesystem::file_size(root.host("/tmp/s.conf"));
    struct Case {
        const char *what;
        int (*run)();
        unsigned err;
    } const cases[] = {
        {"SLIBFileGetKeyValue",
         [] {
             char buf[8];
             return SLIBFileGetKeyValue("/tmp/s.conf", "k", buf, sizeof buf, 0);
         },
         SLIB_ERR_OUT_OF_MEMORY},
        {"SLIBFileGetKeys",
         [] {
             PSLIBSZHASH hash = SLIBSzHashAlloc(0);
             const int rc = SLIBFileGetKeys("/tmp/s.conf", nullptr, &hash, "=");
             SLIBSzHashFree(hash);
             return rc;
         },
         SLIB_ERR_OUT_OF_MEMORY},
        {"SLIBFileSetKeyValue", [] { return SLIBFileSetKeyValue("/tmp/s.conf", "k", "3", nullptr); }, SLIB_ERR_WRITE},
        {"SLIBFileRemoveKey", [] { return SLIBFileRemoveKey("/tmp/s.conf", "k"); }, SLIB_ERR_WRITE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = CallIn(root, [&] {
            testsupport::LimitAddressSpace(16 << 20);
            return c.run();
        });
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(std::filesystem::file_size(root.host("/tmp/s.conf")), sizeBefore);
        EXPECT_THAT(TempFilesOf(root.host("/tmp"), "s.conf"), ::testing::IsEmpty());
    }
}

}  // namespace
