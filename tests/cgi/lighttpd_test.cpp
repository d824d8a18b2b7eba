// slavestatus.cgi behind a real web server: lighttpd, started by the test
// inside the virtual appliance (so the program reads the appliance's
// settings) and bound to a free port on 127.0.0.1, driven with curl.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "cgi_support.h"
#include "sandbox.h"
#include "temp_dir.h"

using namespace cgitest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// A listening socket on 127.0.0.1 at a port the kernel picks for it, or -1.
// Made by the test and handed to the server: no other program can take the
// port in between, and a request waits in the socket's queue until the
// server takes it, so nothing waits for the server to come up.
int ListeningSocket(int *port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(s, 64) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
        *port = ntohs(addr.sin_port);
        return s;
    }
    if (s >= 0) ::close(s);
    return -1;
}

// lighttpd inside the appliance, on the test's listening socket (passed as
// descriptor 3 the way systemd passes one). The wrapper shell ends the server
// when the test closes the pipe on its standard input (or dies), and ends
// itself when the server does, so nothing outlives the test; a server that
// cannot start takes the socket with it, and requests are refused.
class Lighttpd {
public:
    explicit Lighttpd(const CgiAppliance &appliance) : appliance_(appliance) {}
    ~Lighttpd() { Stop(); }

    // Empty, or why the server could not be started.
    std::string Start()
    {
        std::filesystem::create_directories(appliance_.host("/etc/lighttpd"));
        const int listening = ListeningSocket(&port_);
        if (listening < 0) return "no listening socket";
        testsupport::WriteFile(appliance_.host("/etc/lighttpd/slavestatus.conf"),
                               "server.modules = (\"mod_cgi\")\n"
                               "server.document-root = \"/usr/vemo/www\"\n"
                               "server.systemd-socket-activation = \"enable\"\n"
                               "server.bind = \"127.0.0.1\"\n"
                               "server.port = " + std::to_string(port_) + "\n"
                               "server.errorlog = \"/var/log/lighttpd-error.log\"\n"
                               "server.upload-dirs = (\"/tmp\")\n"
                               "cgi.assign = (\".cgi\" => \"\")\n");
        int stop[2];
        if (::pipe2(stop, O_CLOEXEC) != 0) {
            ::close(listening);
            return "pipe failed";
        }
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(stop[0], STDIN_FILENO);
            ::close(stop[0]);
            ::close(stop[1]);
            // Descriptor 3, open across the exec (it may be 3 already).
            if (listening == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else {
                ::dup2(listening, 3);
                ::close(listening);
            }
            const int rc = sim::RunProgram(
                appliance_.root().path(),
                {"/bin/sh", "-c",
                 "exec 4<&0\n"
                 // LISTEN_PID names the server itself: the shell that sets it
                 // becomes the server.
                 "/bin/sh -c 'export LISTEN_PID=$$ LISTEN_FDS=1;"
                 " exec /usr/sbin/lighttpd -D -f /etc/lighttpd/slavestatus.conf' </dev/null 4<&- & pid=$!\n"
                 "exec 3<&-\n"
                 "{ read _ <&4; kill $pid; } &\n"
                 "wait $pid\n"});
            _exit(rc < 0 ? 125 : rc);
        }
        ::close(stop[0]);
        ::close(listening);
        if (pid_ < 0) {
            ::close(stop[1]);
            return "fork failed";
        }
        ::setpgid(pid_, pid_);
        stopFd_ = stop[1];
        return {};
    }

    void Stop()
    {
        if (pid_ <= 0) return;
        if (stopFd_ >= 0) ::close(stopFd_);
        stopFd_ = -1;
        // Closing the pipe is the stop: the runner kills the server and ends.
        // A server that ignored it shows as the test program's own timeout.
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/slavestatus.cgi"; }

private:
    const CgiAppliance &appliance_;
    int port_ = -1;
    pid_t pid_ = -1;
    int stopFd_ = -1;
};

std::string ShellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

struct HttpReply {
    int code = 0;
    std::string statusLine;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string Header(const std::string &name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? "(none)" : it->second;
    }
};

// One request with curl; the response's status, headers and body.
HttpReply Curl(const std::string &url, const std::vector<std::string> &args)
{
    testsupport::TempDir dir;
    std::string command = "curl -sS --noproxy '*' --max-time 20 -o " + ShellQuote(dir.file("body")) + " -D " +
                          ShellQuote(dir.file("headers"));
    for (const auto &a : args) command += " " + ShellQuote(a);
    command += " " + ShellQuote(url) + " 2>&1";
    HttpReply reply;
    std::string output;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
        const int status = ::pclose(p);
        EXPECT_EQ(status, 0) << command << "\n" << output;
    } else {
        ADD_FAILURE() << "popen failed";
    }
    reply.body = testsupport::ReadFile(dir.file("body"));
    const std::string head = testsupport::ReadFile(dir.file("headers"));
    size_t at = 0;
    while (at < head.size()) {
        size_t nl = head.find('\n', at);
        if (nl == std::string::npos) nl = head.size();
        std::string line = head.substr(at, nl - at);
        at = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            reply.statusLine = line;
            reply.code = std::atoi(line.c_str() + line.find(' ') + 1);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return reply;
}

std::vector<std::string> PostForm(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::vector<std::string> args;
    for (const auto &[name, value] : pairs) {
        args.push_back("--data-urlencode");
        args.push_back(name + "=" + value);
    }
    return args;
}

class LighttpdTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.Start(), ""); }
    void TearDown() override { server.Stop(); }

    CgiAppliance appliance;
    Lighttpd server{appliance};
};

TEST_F(LighttpdTest, LoginThenLogoutOverHttp)
{
    const HttpReply login = Curl(server.Url(), PostForm({{"action", "login"}, {"key", kCentralKey}}));
    EXPECT_EQ(login.code, 200);
    EXPECT_EQ(login.Header("content-type"), "application/json");
    EXPECT_EQ(login.Header("cache-control"), "no-store");
    const Json::Value json = ParseJson(login.body);
    EXPECT_EQ(json["success"], true);
    EXPECT_EQ(json["data"]["status"], 0);
    const std::string cookie = json["data"]["cookie"].asString();
    ASSERT_TRUE(IsSessionCookie(cookie)) << login.body;
    EXPECT_THAT(appliance.Sessions(), ElementsAre(cookie));

    std::vector<std::string> logoutArgs = PostForm({{"action", "logout"}, {"key", kCentralKey}});
    logoutArgs.insert(logoutArgs.end(), {"--cookie", "qvsid=" + cookie});
    const HttpReply logout = Curl(server.Url(), logoutArgs);
    EXPECT_EQ(logout.code, 200);
    EXPECT_EQ(logout.Header("content-type"), "application/json");
    EXPECT_EQ(logout.body, "{\"success\":true,\"data\":{\"status\":0}}\n");
    EXPECT_THAT(appliance.Sessions(), IsEmpty());

    const HttpReply again = Curl(server.Url(), logoutArgs);
    EXPECT_EQ(again.code, 500);
    EXPECT_EQ(again.Header("content-type"), "application/json");
    EXPECT_EQ(again.body,
              "{\"success\":false,\"error\":{\"section\":\"qv_common\",\"key\":\"error_system\",\"code\":119}}\n");

    EXPECT_THAT(appliance.root().messages(), ::testing::Not(HasSubstr(cookie)));
}

TEST_F(LighttpdTest, StatusesAndRefusedRequestsOverHttp)
{
    struct Case {
        const char *name;
        std::optional<std::string> qvCms;
        std::vector<std::string> curlArgs;
        int code;
        const char *json;  // the whole reply, "*" standing for the cookie
    };
    const std::string big(100 * 1024, 'p');
    const Case cases[] = {
        {"login with the key in the query", "yes",
         {"--get", "--data-urlencode", "action=login", "--data-urlencode", "key=" + kCentralKey}, 200,
         "{\"success\":true,\"data\":{\"cookie\":\"*\",\"status\":0}}"},
        {"wrong key", "yes", PostForm({{"action", "login"}, {"key", "guess"}}), 200,
         "{\"success\":true,\"data\":{\"cookie\":\"\",\"status\":2}}"},
        {"qv_cms in capitals", "YES", PostForm({{"action", "login"}, {"key", kCentralKey}}), 200,
         "{\"success\":true,\"data\":{\"cookie\":\"\",\"status\":3}}"},
        {"logout where not managed", std::nullopt, PostForm({{"action", "logout"}, {"key", kCentralKey}}), 200,
         "{\"success\":true,\"data\":{\"status\":3}}"},
        {"huge body", "yes", {"--data-binary", "action=login&pad=" + big}, 413,
         "{\"success\":false,\"error\":{\"section\":\"request\",\"key\":\"body_too_large\",\"code\":413}}"},
        {"bad escape", "yes", {"--data-binary", "action=login&key=%G1"}, 400,
         "{\"success\":false,\"error\":{\"section\":\"request\",\"key\":\"bad_escape\",\"code\":400}}"},
        {"JSON body", "yes", {"-H", "Content-Type: application/json", "--data-binary", "{\"action\":\"login\"}"}, 415,
         "{\"success\":false,\"error\":{\"section\":\"request\",\"key\":\"unsupported_media_type\",\"code\":415}}"},
    };
    for (const Case &c : cases) {
        appliance.SetQvCms(c.qvCms);
        const HttpReply reply = Curl(server.Url(), c.curlArgs);
        EXPECT_EQ(reply.code, c.code) << c.name;
        EXPECT_EQ(reply.Header("content-type"), "application/json") << c.name;
        Json::Value expected = ParseJson(c.json);
        const Json::Value got = ParseJson(reply.body);
        if (std::as_const(expected)["data"]["cookie"] == "*") {
            EXPECT_TRUE(IsSessionCookie(got["data"]["cookie"].asString())) << c.name << ": " << reply.body;
            expected["data"]["cookie"] = got["data"]["cookie"];
        }
        EXPECT_EQ(got.toStyledString(), expected.toStyledString()) << c.name;
    }
}

// With no reply from the program, what the caller gets is the server's own
// answer to a CGI program that wrote nothing: lighttpd sends its 500 page.
TEST_F(LighttpdTest, NoReplyLeavesTheAnswerToTheServer)
{
    for (const char *action : {"Login", "status"}) {
        const HttpReply reply = Curl(server.Url(), PostForm({{"action", action}, {"key", kCentralKey}}));
        EXPECT_EQ(reply.code, 500) << action;
        EXPECT_EQ(reply.Header("content-type"), "text/html") << action;
    }
    EXPECT_THAT(appliance.Sessions(), IsEmpty());
}

}  // namespace
