/*
 * Drives a Python SMTP server as a child process and offers helpers for checking what it received.
 * Start spawns the interpreter with the script and options as arguments, then reads the server's
 * standard output line by line into events_. WaitForLine keeps a cursor into those lines, and
 * WaitForMessages and WaitForRefusedLogin build on it. Stop, also run by the destructor, kills and
 * reaps the child. The free functions work on files: they read the numbered spool, copy the script
 * into a root, make certificates with openssl, and pick headers, body and encoded words out of raw
 * message text.
 */
#include "smtp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kScriptInRoot[] = "/root/smtp_server.py";

// Runs a program of this machine and waits for it; its exit status, or -1.
int RunAndWait(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn takes args[0] as a path without searching PATH, so argv must start with a full
    // path; the program's output and errors go to /dev/null.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A program killed by a signal counts as -1, the same as a failed spawn or wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Maps a character of the standard base64 alphabet to its 6-bit value; -1 for anything else,
// padding '=' included.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

SmtpServer::SmtpServer(SmtpServerOptions options) : options_(std::move(options)) {}

SmtpServer::~SmtpServer()
{
    Stop();
}

std::string SmtpServer::Start()
{
    std::error_code ec;
    fs::create_directories(options_.spool, ec);
    // The arguments follow the options: a STARTTLS server with a login on port 0 gets --port 0,
    // --mode starttls, --cert and --key, then --login and --password.
    std::vector<std::string> argv = {kPython, options_.script, "--spool", options_.spool, "--port",
                                     std::to_string(options_.port)};
    argv.insert(argv.end(), {"--mode", options_.tls == SmtpServerOptions::Tls::kNone       ? "plain"
                                       : options_.tls == SmtpServerOptions::Tls::kStartTls ? "starttls"
                                                                                            : "smtps"});
    if (options_.tls != SmtpServerOptions::Tls::kNone) {
        argv.insert(argv.end(), {"--cert", options_.certFile, "--key", options_.keyFile});
    }
    if (!options_.login.empty()) argv.insert(argv.end(), {"--login", options_.login, "--password", options_.password});

    int out[2];
    int in[2];
    // Both pipes are close-on-exec; the dup2 actions give the child copies on descriptors 0 and 1
    // without that flag, so the server keeps only those ends.
    if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return "pipe failed";
    }
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string errors = options_.spool + "/server.err";
    // The server's standard error is appended to server.err in the spool, so it can be read after
    // a failed start.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int rc = posix_spawn(&pid_, kPython, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends at once; otherwise a read on out_ would never see EOF when
    // the server ends.
    close(in[0]);
    close(out[1]);
    // The descriptors are kept even when the spawn failed, so Stop closes them.
    out_ = out[0];
    stdin_ = in[1];
    if (rc != 0) {
        pid_ = -1;
        return std::string("cannot start the server: ") + std::strerror(rc);
    }
    // The server announces its port with a line such as "ready 2525"; the matched line is the last
    // one pushed, and its characters from index 6 on give 2525.
    if (!WaitForLine("ready ", 120)) return "the server did not start (see " + errors + ")";
    port_ = std::stoi(events_.back().substr(6));
    return {};
}

bool SmtpServer::WaitForLine(const std::string &prefix, int timeoutSeconds)
{
    // Looks at three sources in turn: event lines not yet examined, whole lines waiting in
    // pending_, then a fresh read from the server's output.
    for (;;) {
        // The lines already read count, each once.
        while (consumed_ < events_.size()) {
            // A line that does not match is still consumed, so a later call for another prefix
            // does not see it; WaitForMessages and WaitForRefusedLogin also scan the whole of
            // events_.
            if (events_[consumed_++].rfind(prefix, 0) == 0) return true;
        }
        // A partial line stays in pending_ until its newline arrives.
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            events_.push_back(pending_.substr(0, newline));
            pending_.erase(0, newline + 1);
            continue;
        }
        if (out_ < 0) return false;
        pollfd pfd{out_, POLLIN, 0};
        // The timeout bounds each wait for more output, not the call as a whole.
        const int ready = poll(&pfd, 1, timeoutSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[512];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // EOF means the server ended; a failed read ends the wait as well.
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

bool SmtpServer::WaitForMessages(int count, int timeoutSeconds)
{
    for (;;) {
        // Recounts every "message " line each round: with count 3 and one seen, it waits for one
        // more line, counts 2, waits again, and returns true at 3.
        int saved = 0;
        for (const std::string &event : events_) saved += event.rfind("message ", 0) == 0 ? 1 : 0;
        if (saved >= count) return true;
        if (!WaitForLine("message ", timeoutSeconds)) return false;
    }
}

bool SmtpServer::WaitForRefusedLogin(int timeoutSeconds)
{
    for (const std::string &event : events_) {
        if (event.rfind("auth-refused ", 0) == 0) return true;
    }
    return WaitForLine("auth-refused ", timeoutSeconds);
}

void SmtpServer::Stop()
{
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    // After stdin is closed the child is killed regardless, and waitpid is retried only on EINTR.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Every field is reset to -1, so a second call, such as the destructor's after an explicit
    // Stop, does nothing.
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
}

std::vector<SpooledMail> ReadSpool(const std::string &dir)
{
    std::vector<SpooledMail> mails;
    // Spool files are 1.mail, 2.mail and so on; reading stops at the first missing number.
    for (int n = 1;; ++n) {
        const std::string path = dir + "/" + std::to_string(n) + ".mail";
        if (!fs::exists(path)) break;
        const std::string text = ReadFile(path);
        SpooledMail mail;
        // The first blank line parts the header lines from the data; without one the whole text is
        // read as headers and data stays empty.
        const size_t split = text.find("\n\n");
        std::istringstream head(text.substr(0, split));
        for (std::string line; std::getline(head, line);) {
            // Each header keeps what follows its prefix; every rcpt-to adds a recipient, while a
            // repeated mail-from or auth keeps the last.
            if (line.rfind("mail-from: ", 0) == 0) mail.from = line.substr(11);
            if (line.rfind("rcpt-to: ", 0) == 0) mail.to.push_back(line.substr(9));
            if (line.rfind("auth: ", 0) == 0) mail.login = line.substr(6);
            if (line == "tls: yes") mail.tls = true;
        }
        if (split != std::string::npos) mail.data = text.substr(split + 2);
        mails.push_back(mail);
    }
    return mails;
}

std::string InstallSmtpServerScript(const std::string &rootPath)
{
    // relative_path drops the leading slash; joining an absolute path would discard rootPath.
    const fs::path target = fs::path(rootPath) / fs::path(kScriptInRoot).relative_path();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::copy_file(SMTP_SERVER_SCRIPT, target, fs::copy_options::overwrite_existing, ec);
    return ec ? std::string() : kScriptInRoot;
}

std::string MakeTestCertificates(const std::string &dir, TestCertificates *out)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string ca = dir + "/ca.crt";
    const std::string caKey = dir + "/ca.key";
    const std::string key = dir + "/server.key";
    const std::string csr = dir + "/server.csr";
    const std::string cert = dir + "/server.crt";
    const std::string ext = dir + "/server.ext";
    std::ofstream(ext) << "basicConstraints=critical,CA:FALSE\n"
                          "keyUsage=critical,digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n"
                          "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    const std::string openssl = "/usr/bin/openssl";
    // A self-signed CA on an unencrypted P-256 key (-nodes), allowed to sign certificates.
    if (RunAndWait({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", caKey, "-out", ca, "-days", "3650", "-subj", "/CN=Brimbox Mail Test CA", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) != 0) {
        return "openssl could not make the CA";
    }
    // A new P-256 server key and a signing request for CN 127.0.0.1.
    if (RunAndWait({openssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"}) != 0) {
        return "openssl could not make the server key";
    }
    // The CA signs the request with the extensions file; -CAcreateserial makes the serial file the
    // first time.
    if (RunAndWait({openssl, "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", cert,
                    "-days", "3650", "-extfile", ext}) != 0) {
        return "openssl could not sign the server certificate";
    }
    // out is written only when all three openssl runs succeeded.
    out->caCert = ca;
    out->serverCert = cert;
    out->serverKey = key;
    return {};
}

std::string HeaderOf(const std::string &data, const std::string &name)
{
    // Headers end at the first CRLF CRLF; with none, the whole data is searched.
    const std::string head = data.substr(0, data.find("\r\n\r\n"));
    std::istringstream lines(head);
    std::string value;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        // getline splits on LF only, so the CR of each CRLF is dropped here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (inside) {
            // Folded lines keep their leading whitespace: "Subject: a" then " b" give "a b".
            if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
                value += line;
                continue;
            }
            // The next header ends the value, so only the first header of that name counts.
            break;
        }
        // Names match case-sensitively and only with the colon right after; one space after the
        // colon is removed.
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
            value = line.substr(name.size() + 1);
            if (!value.empty() && value[0] == ' ') value.erase(0, 1);
            inside = true;
        }
    }
    return value;
}

std::string BodyOf(const std::string &data)
{
    const size_t at = data.find("\r\n\r\n");
    // Empty when the data has no CRLF CRLF.
    return at == std::string::npos ? std::string() : data.substr(at + 4);
}

std::string DecodeEncodedWord(const std::string &word)
{
    const std::string start = "=?UTF-8?B?";
    // A word shorter than the prefix plus "?=", or lacking either end, comes back as it was.
    if (word.size() < start.size() + 2 || word.compare(0, start.size(), start) != 0 ||
        word.compare(word.size() - 2, 2, "?=") != 0) {
        return word;
    }
    const std::string text = word.substr(start.size(), word.size() - start.size() - 2);
    std::string out;
    unsigned bits = 0;
    int count = 0;
    // Each character adds 6 bits; whenever 8 are held, the top byte is emitted. For "SGk=": S=18,
    // G=6 give 1158 with 12 bits, byte 1158>>4=72 'H'; k=36 gives 74148 with 10 bits, byte
    // (74148>>2)&0xFF=105 'i'; '=' stops.
    for (const char c : text) {
        if (c == '=') break;
        const int v = Base64Value(c);
        // Any other character makes the whole word come back undecoded.
        if (v < 0) return word;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace testsupport
