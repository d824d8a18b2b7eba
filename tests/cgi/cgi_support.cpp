/*
 * Supports the CGI tests. CgiAppliance builds a root with the program copied in and its settings
 * files written. Run forks a child that starts the program through sim::RunProgram with CGI
 * variables in its environment. The body goes in over a non-blocking pipe, and standard output and
 * error are captured in memory files. After the child exits, or is killed at the deadline,
 * ParseReply splits the output into header lines, a header map, the status and the body. Form,
 * UrlEncode and ActionRequest build request bodies; ParseJson and IsSessionCookie check replies.
 */
#include "cgi_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "sandbox.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace cgitest {
namespace {

// A program that has not answered by then is stuck; the run is ended.
constexpr auto kRunDeadline = std::chrono::seconds(60);

std::string ReadFd(int fd)
{
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Feeds the body the way a server's pipe does, without ever blocking past
// the deadline: a program that stops reading early (a refused body) ends the
// pipe, which is no error here.
void FeedBody(int fd, const std::string &body, std::chrono::steady_clock::time_point deadline)
{
    size_t done = 0;
    // Reaching the deadline stops feeding without a failure; the wait loop in Run then ends the
    // program.
    while (done < body.size() && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // The pipe is non-blocking, so a full pipe gives EAGAIN, and this waits up to 50 ms
            // for room.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // This is reported as EPIPE rather than killing the test, because Run ignores SIGPIPE.
            return;  // EPIPE: the program is gone or closed its input
        }
    }
}

void ParseReply(Reply &reply)
{
    // The header ends at whichever comes first, CRLFCRLF or LFLF. For example "Status: 403\n\nno"
    // ends at the LF pair, leaving the body "no".
    size_t end = reply.raw.find("\r\n\r\n");
    size_t bodyAt = end + 4;
    const size_t lfEnd = reply.raw.find("\n\n");
    if (lfEnd != std::string::npos && (end == std::string::npos || lfEnd < end)) {
        end = lfEnd;
        bodyAt = lfEnd + 2;
    }
    // Output without an empty line leaves httpStatus at 0 and no headers or body.
    if (end == std::string::npos) return;
    reply.body = reply.raw.substr(bodyAt);
    std::string head = reply.raw.substr(0, end);
    size_t at = 0;
    // Using <= also takes the last line after the final newline; an empty head yields one empty
    // header line.
    while (at <= head.size()) {
        size_t nl = head.find('\n', at);
        if (nl == std::string::npos) nl = head.size();
        std::string line = head.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        reply.headerLines.push_back(line);
        const size_t colon = line.find(": ");
        // A line splits only at ": ". A repeated name keeps its last value in the map, while
        // headerLines keeps every line.
        if (colon != std::string::npos) reply.headers[line.substr(0, colon)] = line.substr(colon + 2);
        at = nl + 1;
    }
    reply.httpStatus = 200;
    if (auto it = reply.headers.find("Status"); it != reply.headers.end()) {
        // atoi reads the leading number, so "403 Forbidden" gives 403.
        reply.httpStatus = std::atoi(it->second.c_str());
    }
}

}  // namespace

std::string UrlEncode(const std::string &text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Letters, digits and -_.~ pass through, a space becomes '+', and every other byte becomes
        // %XX in uppercase hex, so "&=" becomes "%26%3D".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

std::string Form(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::string out;
    for (const auto &[name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += UrlEncode(name) + "=" + UrlEncode(value);
    }
    return out;
}

Json::Value ParseJson(const std::string &text)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string error;
    // EXPECT rather than ASSERT, so a parse failure is recorded and the test goes on with whatever
    // value the reader left.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &error))
        << error << " in: " << text;
    return value;
}

std::string ManagedCentral(const std::string &key)
{
    // The key is placed between the double quotes as it is, without escaping.
    return "central_enable=\"yes\"\ncentral_mode=\"2\"\ncentral_key=\"" + key + "\"\n";
}

// root_ is declared before baseSettings_, so the root exists when its settings file is read here.
CgiAppliance::CgiAppliance() : baseSettings_(testsupport::ReadFile(root_.host("/etc/vemoinfo.conf")))
{
    const std::string target = root_.host(kCgiPath);
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(SLAVESTATUS_CGI, target);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // The default state is a managed slave with qv_cms set to yes.
    SetQvCms("yes");
    SetCentral(ManagedCentral());
}

void CgiAppliance::SetQvCms(const std::optional<std::string> &value)
{
    // Always starts from the fixture's text, so each call replaces the previous qv_cms line
    // instead of adding another.
    std::string text = baseSettings_;
    if (value) text += "qv_cms=\"" + *value + "\"\n";
    testsupport::WriteFile(root_.host("/etc/vemoinfo.conf"), text);
}

void CgiAppliance::SetCentral(const std::optional<std::string> &text)
{
    const std::string path = root_.host("/usr/vemo/etc/qv_central.conf");
    if (text) {
        testsupport::WriteFile(path, *text);
    } else {
        fs::remove(path);
    }
}

void CgiAppliance::AddSession(const std::string &token)
{
    // The directory is made 0700 and each session file 0600, with the content "created=0".
    const std::string dir = root_.host(kSessionDir);
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    testsupport::WriteFile(dir + "/" + token, "created=0\n");
    ::chmod((dir + "/" + token).c_str(), 0600);
}

std::vector<std::string> CgiAppliance::Sessions() const
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload makes a missing directory give an empty list instead of throwing;
    // sorting makes the order comparable.
    for (const auto &e : fs::directory_iterator(root_.host(kSessionDir), ec)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Reply CgiAppliance::Run(const Request &request) const
{
    // Ignored once per process, so writing to a program that closed its input fails with EPIPE
    // instead of killing the test.
    static const bool sigpipeIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)sigpipeIgnored;

    sim::RunOptions options;
    auto &env = options.environment;
    env = {"GATEWAY_INTERFACE=CGI/1.1", "SERVER_PROTOCOL=HTTP/1.1", "SERVER_NAME=127.0.0.1",
           "SERVER_PORT=80", "REMOTE_ADDR=127.0.0.1", "SCRIPT_NAME=/cgi-bin/slavestatus.cgi",
           "QUERY_STRING=" + request.query};
    if (!request.method.empty()) env.push_back("REQUEST_METHOD=" + request.method);
    if (request.contentType) env.push_back("CONTENT_TYPE=" + *request.contentType);
    // CONTENT_LENGTH is sent for POST or when given explicitly, unless omitted. An explicit value
    // is sent as it is, even when it differs from the body's size.
    if (!request.omitContentLength && (request.contentLength || request.method == "POST")) {
        env.push_back("CONTENT_LENGTH=" + request.contentLength.value_or(std::to_string(request.body.size())));
    }
    if (request.cookie) env.push_back("HTTP_COOKIE=" + *request.cookie);

    Reply reply;
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return reply;
    }
    // Memory files rather than pipes hold the output, so the program never blocks on a full pipe
    // that nobody drains while the body is fed.
    const int out = ::memfd_create("cgi-stdout", MFD_CLOEXEC);
    const int err = ::memfd_create("cgi-stderr", MFD_CLOEXEC);
    // Flushes stdio buffers so the child does not inherit and write out the parent's pending
    // output a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its own process group, so that a stuck run can be ended whole.
        ::setpgid(0, 0);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // Only the program may hold the pipe, or it never sees the body end.
        ::close(in[0]);
        ::close(in[1]);
        ::umask(request.umask);
        // A launch failure (negative rc) is reported as exit status 125.
        const int rc = sim::RunProgram(root_.path(), {kCgiPath}, options);
        // _exit skips the parent's atexit handlers and stdio flushing in the child.
        _exit(rc < 0 ? 125 : rc);
    }
    ::close(in[0]);
    if (pid < 0) {
        ::close(in[1]);
        ADD_FAILURE() << "fork";
        return reply;
    }
    ::setpgid(pid, pid);
    const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    FeedBody(in[1], request.body, deadline);
    ::close(in[1]);

    int status = 0;
    for (;;) {
        // Polls every 5 ms until the child is reaped or the deadline passes.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            reply.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A death by signal is reported shell-style as 128 plus the signal number, such as 137 for
    // SIGKILL.
    reply.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    reply.raw = ReadFd(out);
    reply.errors = ReadFd(err);
    ::close(out);
    ::close(err);
    ParseReply(reply);
    return reply;
}

Request ActionRequest(const std::string &action, const std::optional<std::string> &key)
{
    // The other fields keep Request's defaults: POST with a form content type.
    Request request;
    std::vector<std::pair<std::string, std::string>> pairs = {{"action", action}};
    if (key) pairs.emplace_back("key", *key);
    request.body = Form(pairs);
    return request;
}

bool IsSessionCookie(const std::string &text)
{
    // Only lowercase hex digits are accepted; uppercase is refused.
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace cgitest
