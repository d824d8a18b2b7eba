// Temporary files of killed writers: the next rewrite of the same file
// removes them, and nothing else, under the rule of file_safe_rewrite.h.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "file_test_support.h"
#include "slib/file.h"

namespace {

using filetest::Findings;

constexpr const char *kDir = "/tmp/st";
constexpr const char *kPath = "/tmp/st/s.conf";
constexpr mode_t kMarked = 0200;  // a rewrite's temporary file until its last steps

bool Exists(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void Plant(const std::string &path, mode_t mode)
{
    testsupport::WriteFile(path, "half a copy\n");
    chmod(path.c_str(), mode);
}

TEST(StaleTemps, NextRewriteRemovesMarkedTempsOfThatFileOnly)
{
    struct Case {
        const char *what;
        const char *name;  // in kDir
        std::function<void(const std::string &)> plant;
        bool removed;
    };
    const auto marked = [](const std::string &p) { Plant(p, kMarked); };
    const Case cases[] = {
        {"marked temp", "s.conf.Ab3xYz", marked, true},
        {"marked temp, digits only", "s.conf.123456", marked, true},
        {"empty marked temp", "s.conf.zzzzzz",
         [](const std::string &p) {
             testsupport::WriteFile(p, "");
             chmod(p.c_str(), kMarked);
         },
         true},
        // An administrator's copies fit the name but carry no mark.
        {"0600 copy", "s.conf.backup", [](const std::string &p) { Plant(p, 0600); }, false},
        {"copy with the file's mode", "s.conf.bak644", [](const std::string &p) { Plant(p, 0640); }, false},
        {"seven characters", "s.conf.abcdefg", marked, false},
        {"five characters", "s.conf.abcde", marked, false},
        {"character outside mkstemp's alphabet", "s.conf.ab-def", marked, false},
        {"dot of the name taken as any character", "sxconf.abcdef", marked, false},
        {"another file's temp", "t.conf.abcdef", marked, false},
        {"longer name ending in the file's", "xs.conf.abcdef", marked, false},
        {"owned by another user", "s.conf.others",
         [](const std::string &p) {
             Plant(p, kMarked);
             if (chown(p.c_str(), 4321, 4321) == 0) chmod(p.c_str(), kMarked);
         },
         false},
        {"second link of a file", "s.conf.linked",
         [](const std::string &p) {
             Plant(p, kMarked);
             link(p.c_str(), (std::string(kDir) + "/other-name").c_str());
         },
         false},
        {"link to a marked file", "s.conf.symlnk",
         [](const std::string &p) {
             Plant(std::string(kDir) + "/target", kMarked);
             symlink("target", p.c_str());
         },
         false},
        {"fifo", "s.conf.fifo01", [](const std::string &p) { mkfifo(p.c_str(), kMarked); }, false},
        {"directory", "s.conf.dir001", [](const std::string &p) { mkdir(p.c_str(), kMarked); }, false},
        {"same name in another directory", "sub/s.conf.abcdef",
         [](const std::string &p) {
             mkdir((std::string(kDir) + "/sub").c_str(), 0755);
             testsupport::WriteFile(std::string(kDir) + "/sub/s.conf", "k=1\n");
             Plant(p, kMarked);
         },
         false},
    };

    testsupport::ApplianceRoot root;
    Findings f;
    ASSERT_EQ(filetest::Run(root, [&] {
        mkdir(kDir, 0755);
        testsupport::WriteFile(kPath, "a=1\nk=old\n");
        chmod(kPath, 0640);
        for (const Case &c : cases) c.plant(std::string(kDir) + "/" + c.name);
        for (const Case &c : cases) {
            if (!Exists(std::string(kDir) + "/" + c.name)) f.Add(std::string(c.what) + ": could not be planted");
        }

        IN_EXPECT_EQ(f, SLIBFileSetKeyValue(kPath, "k", "new", nullptr), 1);
        IN_EXPECT_EQ(f, testsupport::ReadFile(kPath), std::string("a=1\nk=new\n"));
        IN_EXPECT_EQ(f, ModeOf(kPath), 0640u);
        for (const Case &c : cases) {
            if (Exists(std::string(kDir) + "/" + c.name) == c.removed) {
                f.Add(std::string(c.what) + (c.removed ? ": left behind" : ": removed"));
            }
        }
        IN_EXPECT(f, Exists(std::string(kDir) + "/target") && Exists(std::string(kDir) + "/other-name"));
        // Only the file's own rewrite cleans up: the planted temp under sub/
        // goes with a rewrite of sub/s.conf.
        IN_EXPECT_EQ(f, SLIBFileSetKeyValue((std::string(kDir) + "/sub/s.conf").c_str(), "k", "2", nullptr), 1);
        IN_EXPECT(f, !Exists(std::string(kDir) + "/sub/s.conf.abcdef"));
        return 0;
    }), 0);
    EXPECT_EQ(f.Text(), "");
}

// What happens in kDir, seen through inotify.
class DirWatch {
public:
    DirWatch() : fd_(inotify_init1(IN_CLOEXEC)) { inotify_add_watch(fd_, kDir, IN_CREATE | IN_CLOSE_NOWRITE); }
    ~DirWatch() { close(fd_); }
    DirWatch(const DirWatch &) = delete;
    DirWatch &operator=(const DirWatch &) = delete;

    // Blocks until a temporary file of kPath not in known is made; its name,
    // or "" on failure.
    std::string NextTemp(const std::set<std::string> &known)
    {
        return Next([&](uint32_t mask, const std::string &name) {
            return (mask & IN_CREATE) != 0 && name.rfind("s.conf.", 0) == 0 && name.size() == 13 &&
                   known.count(name) == 0;
        });
    }
    // Blocks until kDir itself, opened for reading, is closed again: a
    // writer has looked through it for stale temporary files, after it made
    // and locked its own. false on failure.
    bool NextScanned()
    {
        bool seen = false;
        Next([&](uint32_t mask, const std::string &name) {
            seen = (mask & IN_CLOSE_NOWRITE) != 0 && name.empty();
            return seen;
        });
        return seen;
    }

private:
    // Events are taken in order; those read past the wanted one wait in
    // pending_ for the next call.
    std::string Next(const std::function<bool(uint32_t, const std::string &)> &wanted)
    {
        for (;;) {
            while (!pending_.empty()) {
                const auto [mask, name] = pending_.front();
                pending_.pop_front();
                if (wanted(mask, name)) return name;
            }
            alignas(inotify_event) char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "";
            for (ssize_t off = 0; off < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                pending_.emplace_back(ev->mask, ev->len > 0 ? ev->name : "");
            }
        }
    }

    std::deque<std::pair<uint32_t, std::string>> pending_;
    int fd_;
};

// A rewrite of kPath, a fifo here: the writer reads its lines from whatever
// the test writes into it, and so stays inside its copy, its temporary file
// made, until the test closes its end.
pid_t StartWriter(int fifo, const char *value)
{
    const pid_t pid = fork();
    if (pid == 0) {
        close(fifo);  // the writer's input ends when the test's end closes
        _exit(SLIBFileSetKeyValue(kPath, "k", value, nullptr) == 1 ? 0 : 1);
    }
    return pid;
}

TEST(StaleTemps, KilledWritersTempGoesLiveWritersStays)
{
    testsupport::ApplianceRoot root;
    Findings f;
    ASSERT_EQ(filetest::Run(root, [&] {
        mkdir(kDir, 0755);
        IN_EXPECT_EQ(f, mkfifo(kPath, 0640), 0);
        DirWatch watch;
        // Opened for reading and writing, the fifo neither blocks this
        // process nor ends the writers' reads.
        const int fifo = open(kPath, O_RDWR | O_CLOEXEC);
        IN_EXPECT(f, fifo >= 0);

        // The live writer holds its temporary file once it has looked for
        // stale ones.
        const pid_t live = StartWriter(fifo, "live");
        const std::string liveTemp = watch.NextTemp({});
        IN_EXPECT(f, watch.NextScanned());

        const pid_t killed = StartWriter(fifo, "killed");
        const std::string killedTemp = watch.NextTemp({liveTemp});
        kill(killed, SIGKILL);
        int status = 0;
        waitpid(killed, &status, 0);
        IN_EXPECT(f, WIFSIGNALED(status));
        if (!IN_EXPECT(f, !liveTemp.empty() && !killedTemp.empty())) return 1;
        const std::string stale = std::string(kDir) + "/" + killedTemp;
        IN_EXPECT(f, Exists(stale));

        // The next rewrite of the file, now a regular one again.
        unlink(kPath);
        testsupport::WriteFile(kPath, "k=old\n");
        IN_EXPECT_EQ(f, SLIBFileSetKeyValue(kPath, "k", "next", nullptr), 1);
        IN_EXPECT(f, !Exists(stale));
        IN_EXPECT_EQ(f, ModeOf(std::string(kDir) + "/" + liveTemp), kMarked);

        // The live writer finishes undisturbed: its rename lands.
        const std::string line = "a=1\n";
        IN_EXPECT(f, write(fifo, line.data(), line.size()) == static_cast<ssize_t>(line.size()));
        close(fifo);  // the end of its input
        waitpid(live, &status, 0);
        IN_EXPECT(f, WIFEXITED(status) && WEXITSTATUS(status) == 0);
        IN_EXPECT_EQ(f, testsupport::ReadFile(kPath), line + "k=live\n");
        IN_EXPECT(f, filetest::TempFilesOf(kDir, "s.conf").empty());
        return 0;
    }), 0);
    EXPECT_EQ(f.Text(), "");
}

}  // namespace
