// Shared by the mail tests: appliance roots with mail settings and
// templates, the SMTP test server run inside the appliance's own network,
// the wait for the detached sender, and the event log's records.
//
// Why the server runs inside the appliance: the placeholders %IP_ADDR% and
// %HTTP_URL% list the box's interfaces, which are only known (and only this
// test's) in a network of the appliance's own. There, 127.0.0.1 is the
// appliance's loopback, so the server is started from the code that runs
// inside and shares that network; its script and spool are files of the
// root, which the test reads from outside afterwards.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance_root.h"
#include "inside.h"
#include "sandbox.h"
#include "slib/err.h"
#include "slib/log.h"
#include "smtp_server.h"
#include "temp_dir.h"
#include "../log/vemolog_test_support.h"

namespace mailtest {

inline constexpr char kSpool[] = "/root/spool";
inline constexpr char kTlsDir[] = "/root/tls";
inline constexpr char kCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";
inline constexpr char kTemplates[] = "/usr/vemo/vemoman/ondrel/texts/";
inline constexpr char kEth0Address[] = "192.0.2.10";
inline constexpr char kEth1Address[] = "198.51.100.7";
inline constexpr unsigned kMailFailedEvent = 0x11100000;

// Sets key="value" lines of a settings file of the root from outside (the
// key's old lines go); an empty map changes nothing.
inline void SetKeys(const testsupport::ApplianceRoot &root, const std::string &file,
                    const std::map<std::string, std::string> &keys)
{
    std::string kept;
    for (const std::string &line : testsupport::Lines(testsupport::ReadFile(root.host(file)))) {
        const std::string key = line.substr(0, line.find('='));
        if (keys.count(key) == 0) kept += line + "\n";
    }
    for (const auto &[key, value] : keys) kept += key + "=\"" + value + "\"\n";
    testsupport::WriteFile(root.host(file), kept);
}

inline void WriteTemplate(const testsupport::ApplianceRoot &root, const std::string &lang, const std::string &text)
{
    const std::string dir = root.host(std::string(kTemplates) + lang);
    std::filesystem::create_directories(dir);
    testsupport::WriteFile(dir + "/mails", text);
}

// Runs a program (of the appliance, from inside) and waits: its exit status
// or -1.
inline int Run(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside a network of the appliance's own: eth0 and eth1 up with one
// address each (eth1 is made, a veth whose peer stays down, when the
// appliance has none). Empty, or what failed.
inline std::string AddressInterfaces()
{
    const std::string ip = "/usr/sbin/ip";
    if (Run({ip, "addr", "add", std::string(kEth0Address) + "/24", "dev", "eth0"}) != 0) return "eth0 address";
    if (if_nametoindex("eth1") == 0 &&
        Run({ip, "link", "add", "eth1", "type", "veth", "peer", "name", "eth1peer"}) != 0) {
        return "eth1";
    }
    if (Run({ip, "addr", "add", std::string(kEth1Address) + "/24", "dev", "eth1"}) != 0) return "eth1 address";
    if (Run({ip, "link", "set", "eth1", "up"}) != 0) return "eth1 up";
    return {};
}

// The detached sender holds a copy of this pipe's write end (it does not
// exec, so close-on-exec does not drop it), made right before the sending;
// end of file on the read end means every process of the sending is gone.
class SenderWatch {
public:
    SenderWatch()
    {
        if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~SenderWatch()
    {
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    SenderWatch(const SenderWatch &) = delete;
    SenderWatch &operator=(const SenderWatch &) = delete;

    // True once the sender is gone; false on the generous bound.
    bool WaitGone(int timeoutSeconds = 120)
    {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
        for (;;) {
            pollfd pfd{fds_[0], POLLIN, 0};
            const int ready = poll(&pfd, 1, timeoutSeconds * 1000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char byte;
            const ssize_t n = read(fds_[0], &byte, 1);
            if (n == 0) return true;
            if (n < 0 && errno != EINTR) return false;
        }
    }

private:
    int fds_[2] = {-1, -1};
};

// The names of the temporary mail files in the root's /tmp.
inline std::vector<std::string> TempMailFiles(const testsupport::ApplianceRoot &root)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(root.host("/tmp"))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("tempmail", 0) == 0) names.push_back(name);
    }
    return names;
}

// The system event log's records: "0xCODE|text1", oldest first.
inline std::vector<std::string> Events(const testsupport::ApplianceRoot &root)
{
    std::vector<std::string> out;
    const std::string path = root.host("/var/log/vemosys.log");
    if (!std::filesystem::exists(path)) return out;
    const logtest::Ring ring = logtest::WalkRingFile(path);
    for (const logtest::Record &record : ring.records) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", record.code);
        out.push_back(std::string(code) + "|" + record.texts[0]);
    }
    return out;
}

// A root with TLS material: the test CA in the root's CA bundle (so the
// library's verification is real) and the server's certificate and key.
inline testsupport::TestCertificates InstallTestCa(const testsupport::ApplianceRoot &root)
{
    testsupport::TestCertificates made;
    const std::string error = testsupport::MakeTestCertificates(root.host(kTlsDir), &made);
    EXPECT_EQ(error, "");
    std::filesystem::create_directories(std::filesystem::path(root.host(kCaBundle)).parent_path());
    testsupport::WriteFile(root.host(kCaBundle), testsupport::ReadFile(made.caCert));
    testsupport::TestCertificates inside;
    inside.caCert = std::string(kTlsDir) + "/ca.crt";
    inside.serverCert = std::string(kTlsDir) + "/server.crt";
    inside.serverKey = std::string(kTlsDir) + "/server.key";
    return inside;
}

// The calling process's children, living or ended and not yet reaped
// (zombies stay in the list until reaped).
inline int ChildCount()
{
    const std::string list = testsupport::ReadFile("/proc/self/task/" + std::to_string(gettid()) + "/children");
    int count = 0;
    bool inWord = false;
    for (const char c : list) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && !inWord) ++count;
        inWord = digit;
    }
    return count;
}

// Runs fn inside the appliance in a network of its own with eth0 and eth1
// addressed; what fn returned, or why the run failed ("<...>").
inline std::string RunInNetwork(const testsupport::ApplianceRoot &root, const std::function<std::string()> &fn)
{
    const std::string resultFile = "/tmp/.mailtest-result";
    sim::RunOptions run;
    run.privateNetwork = true;
    const int rc = sim::RunFunction(
        root.path(),
        [&] {
            SLIBErrSetCode(SLIB_ERR_NONE);
            const std::string failed = AddressInterfaces();
            testsupport::WriteFile(resultFile, failed.empty() ? fn() : "<network: " + failed + ">");
            return 0;
        },
        run);
    return rc == 0 ? testsupport::ReadFile(root.host(resultFile)) : "<sandbox failed: " + std::to_string(rc) + ">";
}

// What a run inside with the server produced.
struct ServerRun {
    std::string text;  // what fn returned, or why the run failed ("<...>")
    std::vector<testsupport::SpooledMail> mails;
};

// Runs fn inside the appliance, in a network of its own with addressed
// interfaces and the SMTP server listening on the appliance's loopback.
inline ServerRun RunWithServer(const testsupport::ApplianceRoot &root, testsupport::SmtpServerOptions options,
                               const std::function<std::string(testsupport::SmtpServer &)> &fn)
{
    options.script = testsupport::InstallSmtpServerScript(root.path());
    options.spool = kSpool;
    const std::string resultFile = "/tmp/.mailtest-result";
    sim::RunOptions run;
    run.privateNetwork = true;
    const int rc = sim::RunFunction(
        root.path(),
        [&] {
            SLIBErrSetCode(SLIB_ERR_NONE);
            std::string text;
            if (const std::string failed = AddressInterfaces(); !failed.empty()) {
                text = "<network: " + failed + ">";
            } else {
                testsupport::SmtpServer server(options);
                if (const std::string failed2 = server.Start(); !failed2.empty()) {
                    text = "<server: " + failed2 + ">";
                } else {
                    text = fn(server);
                }
            }
            testsupport::WriteFile(resultFile, text);
            return 0;
        },
        run);
    ServerRun result;
    result.text = rc == 0 ? testsupport::ReadFile(root.host(resultFile)) : "<sandbox failed: " + std::to_string(rc) + ">";
    result.mails = testsupport::ReadSpool(root.host(kSpool));
    return result;
}

}  // namespace mailtest
