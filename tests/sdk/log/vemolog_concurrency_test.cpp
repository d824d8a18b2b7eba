// Several processes of the appliance writing the same event log at once,
// with and without a shrink running between them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "appliance_root.h"
#include "slib/err.h"
#include "slib/log.h"
#include "temp_dir.h"
#include "vemolog_internal.h"
#include "vemolog_test_support.h"

using namespace std::chrono_literals;
using logtest::RunIn;
using testsupport::ApplianceRoot;
using testsupport::WriteFile;

namespace {

constexpr int kWriters = 4;
const std::string kConn = "/var/log/vemoconn.log";

// Starts fn in a child process that waits at the gate until all are there.
// The gate opens when the parent closes its write end.
pid_t Spawn(const int gate[2], const std::function<int()> &fn)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(gate[1]);
        char c;
        if (::read(gate[0], &c, 1) != 0) _exit(100);
        _exit(fn());
    }
    return pid;
}

constexpr int kMaxSeq = 20000;

// What the writers share: how many are through their records, how many
// appends have returned 0 so far, and for each writer the last sequence
// number and which appends failed.
struct Shared {
    std::atomic<int> done;
    std::atomic<int> appended;
    int last[kWriters];
    int failures[kWriters];
    bool failed[kWriters][kMaxSeq];
    char live[256];  // the first fault a check during the run found
};

// A block the forked processes share, unmapped with the test's process.
Shared *MapShared()
{
    void *p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    return new (p) Shared{};
}

// Appends the record of writer name with sequence number seq; 0 or -1.
using AppendFn = std::function<int(const std::string &name, int seq)>;

// Writer w appends records "w<w>" / "<seq>": count of them, then, once every
// writer is through its count, one more (again after a failed append), so
// that each writer's newest record is among the ring's last few. The writers
// that are through wait without touching the lock: flock takes no turns, and
// a writer that releases it takes it again at once while the others sleep
// between their tries, so writers that went on appending until the last one
// was through could keep that one out until its tries ran out.
int Writer(Shared &shared, int w, int count, std::chrono::milliseconds pause, const AppendFn &append)
{
    const std::string name = "w" + std::to_string(w);
    std::mt19937 rng(static_cast<unsigned>(w));
    std::uniform_int_distribution<long> jitter(0, pause.count());
    int seq = 0;
    const auto appendNext = [&] {
        if (append(name, seq) != 0) {
            shared.failed[w][seq] = true;
            ++shared.failures[w];
            return false;
        }
        ++shared.appended;
        return true;
    };
    for (; seq < count; ++seq) {
        appendNext();
        if (pause.count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(jitter(rng)));
    }
    ++shared.done;
    // A writer that died never comes; the test reports it.
    const auto giveUp = std::chrono::steady_clock::now() + 2min;
    while (shared.done.load() < kWriters && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(1ms);
    }
    while (!appendNext() && seq < kMaxSeq - 1) ++seq;
    shared.last[w] = seq;
    return 0;
}

// Each writer's records in the ring, oldest first; an error when a record
// is not one of the writers' or the ring is not sound.
std::string RecordsByWriter(const logtest::Ring &ring, std::map<std::string, std::vector<int>> &seen)
{
    if (!ring.error.empty()) return ring.error;
    for (const auto &r : ring.records) {
        if (r.user != r.texts[0] || r.program != "sdk_log_tests") return "record of " + r.user + " mixed up";
        seen[r.texts[0]].push_back(std::atoi(r.texts[1].c_str()));
    }
    return "";
}

// Whether each writer's records come in the order written, without a gap
// other than its failed appends.
std::string CheckOrder(const std::map<std::string, std::vector<int>> &seen, const Shared &shared)
{
    for (const auto &[writer, seqs] : seen) {
        const int w = std::atoi(writer.c_str() + 1);
        for (std::size_t i = 1; i < seqs.size(); ++i) {
            if (seqs[i] <= seqs[i - 1]) return writer + ": " + std::to_string(seqs[i]) + " out of order";
            for (int missing = seqs[i - 1] + 1; missing < seqs[i]; ++missing) {
                if (missing >= kMaxSeq || !shared.failed[w][missing]) {
                    return writer + ": " + std::to_string(seqs[i]) + " follows " + std::to_string(seqs[i - 1]);
                }
            }
        }
    }
    return "";
}

// Checks the file after the writers: every record sound and each writer's
// records in order. Unless shrinks ran meanwhile, the ring has wrapped and
// each writer's last successful record is there too.
std::string CheckRing(std::int64_t limit, const Shared &shared, bool shrunk)
{
    const logtest::Ring ring = logtest::WalkRingFile(kConn, limit);
    std::map<std::string, std::vector<int>> seen;
    std::string error = RecordsByWriter(ring, seen);
    if (error.empty()) error = CheckOrder(seen, shared);
    if (!error.empty() || shrunk) return error;
    std::size_t appended = 0;
    for (int w = 0; w < kWriters; ++w) appended += static_cast<std::size_t>(shared.last[w] + 1 - shared.failures[w]);
    if (ring.records.size() >= appended) return "the ring never wrapped";
    for (int w = 0; w < kWriters; ++w) {
        const std::string writer = "w" + std::to_string(w);
        int newest = shared.last[w];
        while (newest >= 0 && shared.failed[w][newest]) --newest;
        if (seen[writer].empty() || seen[writer].back() != newest) {
            return writer + ": newest record " + std::to_string(newest) + " missing";
        }
    }
    return "";
}

// The file as it is between two appends: read under a shared lock of the
// file, which writers take exclusively.
std::string ReadLocked()
{
    const int fd = ::open(kConn.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string bytes;
    if (::flock(fd, LOCK_SH) == 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Runs the writers (and the extra process, if any) together; "" when every
// writer ended normally.
std::string RunTogether(Shared &shared, const std::function<int(int w)> &writer,
                        const std::function<int()> &extra = nullptr)
{
    int gate[2];
    if (::pipe(gate) != 0) return "pipe";
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(Spawn(gate, [&writer, w] { return writer(w); }));
    }
    const pid_t other = extra ? Spawn(gate, extra) : -1;
    ::close(gate[0]);
    ::close(gate[1]);
    std::string result;
    for (int w = 0; w < kWriters; ++w) {
        int status = 0;
        ::waitpid(writers[w], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            result += "writer " + std::to_string(w) + " ended with " + std::to_string(status) + "; ";
        }
    }
    if (other > 0) {
        ::kill(other, SIGTERM);
        ::waitpid(other, nullptr, 0);
    }
    (void)shared;
    return result;
}

// Lines of the captured log other than those a normal event of class 3
// writes, and those of an event dropped because the lock stayed taken.
std::string UnexpectedMessages(const std::string &messages)
{
    std::string unexpected;
    std::istringstream lines(messages);
    for (std::string line; std::getline(lines, line);) {
        if (line != "user.info sdk_log_tests: VEMO : log file /etc/vemolog.conf opened" &&
            line != "user.err sdk_log_tests: VEMOLogChangeSize : logfile /var/log/vemoconn.log not existed" &&
            !std::regex_match(line, std::regex("user.err sdk_log_tests: vemolog1:[0-9]+ logfile /var/log/vemoconn.log "
                                               "stays locked by another writer, event dropped"))) {
            unexpected += line + "\n";
        }
    }
    return unexpected;
}

// The public interface with the appliance's timing: writers that lose the
// lock wait a second, and after eleven tries give the event up (said in the
// log). Whatever got written is whole, in order, and each writer's newest
// event is there.
TEST(VemologConcurrency, WritersOfOneClassKeepEveryRecordWholeAndInOrder)
{
    ApplianceRoot root;
    WriteFile(root.host("/etc/vemolog.conf"), "connlogfilesize_MAX=\"2000\"\n");
    EXPECT_EQ(RunIn(root,
                    [] {
                        Shared *shared = MapShared();
                        if (shared == nullptr) return std::string("mmap");
                        const AppendFn append = [](const std::string &name, int seq) {
                            ::setenv("USERNAME", name.c_str(), 1);
                            const std::string text = std::to_string(seq);
                            return VEMOLogSet(VEMOLOG_CLASS_CONN, 1, static_cast<std::uint32_t>(seq), name.c_str(),
                                              text.c_str(), "", "");
                        };
                        const std::string ended = RunTogether(*shared, [&](int w) {
                            return Writer(*shared, w, 60, 20ms, append);
                        });
                        return ended.empty() ? CheckRing(2000, *shared, false) : ended;
                    }),
              "");
    EXPECT_EQ(UnexpectedMessages(root.messages()), "");
}

// Retry timing of the test's own: a try every millisecond, so that the
// writers really interleave. A writer may lose the lock to the others for as
// long as they keep taking it, at worst until they are through their
// records; the tries outlast that even on a slow, loaded machine, so no
// append (and no shrink) may fail, and the ring must come out sound with
// each writer's newest record in it.
const slib_vemolog::Retry kEveryMillisecond{60000, 1ms};

AppendFn FastAppend(std::int64_t limit)
{
    return [limit](const std::string &name, int seq) {
        slib_vemolog::Event event;
        event.level = 1;
        event.code = static_cast<std::uint32_t>(seq);
        event.program = "sdk_log_tests";
        event.user = name;
        const std::string text = std::to_string(seq);
        event.texts = {name.c_str(), text.c_str(), "", ""};
        const auto record = slib_vemolog::EncodeRecord(event);
        return slib_vemolog::AppendRecord(kConn, limit, *record, kEveryMillisecond);
    };
}

TEST(VemologConcurrency, WritersHammeringTheLockKeepTheRingSound)
{
    ApplianceRoot root;
    EXPECT_EQ(RunIn(root,
                    [] {
                        Shared *shared = MapShared();
                        if (shared == nullptr) return std::string("mmap");
                        const AppendFn append = FastAppend(1500);
                        const std::string ended = RunTogether(*shared, [&](int w) {
                            return Writer(*shared, w, 150, 0ms, append);
                        });
                        for (int w = 0; w < kWriters; ++w) {
                            if (shared->failures[w] != 0) return "writer " + std::to_string(w) + " failed";
                        }
                        return ended.empty() ? CheckRing(1500, *shared, false) : ended;
                    }),
              "");
    EXPECT_EQ(root.messages(), "");
}

// A shrink renames a new file over the log while writers wait for the old
// one's lock: a writer must not append to the replaced file, or its record
// is lost and its sequence shows a gap.
TEST(VemologConcurrency, ShrinksBetweenWritersLoseNoRecordToTheReplacedFile)
{
    ApplianceRoot root;
    EXPECT_EQ(RunIn(root,
                    [] {
                        Shared *shared = MapShared();
                        if (shared == nullptr) return std::string("mmap");
                        const AppendFn append = FastAppend(3000);
                        const std::string ended = RunTogether(
                            *shared, [&](int w) { return Writer(*shared, w, 150, 0ms, append); },
                            [shared] {
                                // Before each shrink, the records since the last one must follow
                                // on without a gap: a record lost to a replaced file shows here,
                                // before later shrinks drop its neighbours.
                                for (;;) {
                                    // A shrink before the first record would only say the file is missing.
                                    if (::access(kConn.c_str(), F_OK) != 0) continue;
                                    // A writer creates the file before it can lock it and give it
                                    // its header, so until the first append has returned the file
                                    // may still be empty: a log without records, which the first
                                    // writer to lock it initialises. From then on, and in any case
                                    // when it has bytes, it must be a sound ring.
                                    const bool recorded = shared->appended.load() > 0;
                                    const std::string bytes = ReadLocked();
                                    std::map<std::string, std::vector<int>> seen;
                                    std::string error;
                                    if (!bytes.empty() || recorded) {
                                        error = RecordsByWriter(logtest::WalkRing(bytes, 3000), seen);
                                        if (error.empty()) error = CheckOrder(seen, *shared);
                                    }
                                    if (!error.empty() && shared->live[0] == '\0') {
                                        std::snprintf(shared->live, sizeof shared->live, "%s", error.c_str());
                                    }
                                    slib_vemolog::ShrinkFile(kConn, 800, kEveryMillisecond);
                                    std::this_thread::sleep_for(2ms);
                                }
                                return 0;
                            });
                        for (int w = 0; w < kWriters; ++w) {
                            if (shared->failures[w] != 0) return "writer " + std::to_string(w) + " failed";
                        }
                        if (shared->live[0] != '\0') return std::string("while shrinking: ") + shared->live;
                        return ended.empty() ? CheckRing(3000, *shared, true) : ended;
                    }),
              "");
    EXPECT_EQ(root.messages(), "");
}

}  // namespace
