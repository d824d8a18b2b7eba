// A writer killed at any moment of a rewrite leaves the settings file whole:
// readers see the old or the new content, never a part, and at most the one
// temporary file of the rewrite in progress stays behind, recognisable as
// documented in file_safe_rewrite.h; the next rewrite removes it when it
// carries the mark of a rewrite that was running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <regex>
#include <sstream>
#include <string>

#include "file_test_support.h"
#include "slib/file.h"

namespace {

using filetest::Findings;

constexpr const char *kDir = "/tmp/kill";
constexpr const char *kPath = "/tmp/kill/s.conf";
constexpr int kPadLines = 400;
constexpr mode_t kMode = 0640;
constexpr mode_t kMarked = 0200;  // a rewrite's temporary file until its last steps

std::string PadLine(int i)
{
    return "line" + std::to_string(i) + "=\"padding padding padding padding padding\"\n";
}

// Whole means: every pad line in order, then exactly one gen line, then the end.
bool IsWhole(const std::string &content)
{
    size_t pos = 0;
    for (int i = 0; i < kPadLines; ++i) {
        const std::string line = PadLine(i);
        if (content.compare(pos, line.size(), line) != 0) return false;
        pos += line.size();
    }
    static const std::regex gen("gen=[0-9]+\n");
    return std::regex_match(content.substr(pos), gen);
}

TEST(RewriteKill, FileIsOldOrNewNeverPartial)
{
    constexpr int kRounds = 150;
    testsupport::ApplianceRoot root;
    Findings f;
    struct Counts {
        std::atomic<bool> stop;
        int reads;
        int staleTemps;
        int staleRemoved;
    };
    filetest::Shared<Counts> counts;

    ASSERT_EQ(filetest::Run(root, [&] {
        mkdir(kDir, 0755);
        std::string initial;
        for (int i = 0; i < kPadLines; ++i) initial += PadLine(i);
        initial += "gen=0\n";
        testsupport::WriteFile(kPath, initial);
        chmod(kPath, kMode);

        // A reader that checks every version it can get hold of.
        const pid_t reader = fork();
        if (reader == 0) {
            while (!counts->stop.load()) {
                const std::string content = testsupport::ReadFile(kPath);
                if (!IsWhole(content)) {
                    f.Add("reader saw a partial file of " + std::to_string(content.size()) + " bytes");
                    _exit(1);
                }
                ++counts->reads;
            }
            _exit(0);
        }

        std::mt19937 random(20261215);
        std::uniform_int_distribution<int> delayUs(0, 4000);
        for (int round = 0; round < kRounds; ++round) {
            const pid_t writer = fork();
            if (writer == 0) {
                for (long gen = round * 1000000L;; ++gen) {
                    SLIBFileSetKeyValue(kPath, "gen", std::to_string(gen).c_str(), nullptr);
                }
            }
            usleep(static_cast<useconds_t>(delayUs(random)));
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);

            if (!IN_EXPECT(f, IsWhole(testsupport::ReadFile(kPath)))) break;
            const auto temps = filetest::TempFilesOf(kDir, "s.conf");
            if (!IN_EXPECT(f, temps.size() <= 1)) break;
            std::set<std::string> marked;
            for (const std::string &name : temps) {
                const std::string path = std::string(kDir) + "/" + name;
                struct stat st{};
                IN_EXPECT(f, lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid());
                // Marked while the rewrite ran; the file's own mode when
                // killed after the mode was restored.
                const mode_t mode = st.st_mode & 07777;
                IN_EXPECT(f, mode == kMarked || mode == kMode);
                if (mode == kMode) IN_EXPECT(f, IsWhole(testsupport::ReadFile(path)));
                if (mode == kMarked) marked.insert(name);
                ++counts->staleTemps;
            }
            // The next rewrite of the file takes the marked one away.
            IN_EXPECT_EQ(f, SLIBFileSetKeyValue(kPath, "gen", "0", nullptr), 1);
            for (const std::string &name : filetest::TempFilesOf(kDir, "s.conf")) {
                IN_EXPECT(f, marked.count(name) == 0);
                unlink((std::string(kDir) + "/" + name).c_str());  // unmarked: known stale only here
            }
            counts->staleRemoved += static_cast<int>(marked.size());
            struct stat st{};
            stat(kPath, &st);
            IN_EXPECT_EQ(f, st.st_mode & 07777, kMode);
        }
        counts->stop.store(true);
        int status = 0;
        waitpid(reader, &status, 0);
        IN_EXPECT(f, WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return 0;
    }), 0);
    EXPECT_EQ(f.Text(), "");
    EXPECT_GT(counts->reads, 0);
    // Most kills land inside a rewrite; had none, the test would prove nothing.
    EXPECT_GT(counts->staleTemps, 0);
    EXPECT_GT(counts->staleRemoved, 0);
    RecordProperty("reads", counts->reads);
    RecordProperty("stale_temps", counts->staleTemps);
    RecordProperty("stale_removed", counts->staleRemoved);
}

}  // namespace
