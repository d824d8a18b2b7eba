// A real SMTP server for the mail tests: tests/support/smtp_server.py on
// Debian's aiosmtpd, started and stopped by the test, which reads the
// messages it received from its spool directory.
//
// The server may run on this machine (a program in a virtual appliance
// without a network of its own shares this machine's loopback) or inside a
// virtual appliance, started from code that runs there (sim::RunFunction):
// then it shares the appliance's network namespace, and the script and
// spool are paths inside the root (InstallSmtpServerScript).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct SmtpServerOptions {
    enum class Tls { kNone, kStartTls, kSmtps };
    // Where the script is, as seen by the process that starts the server.
    std::string script;
    // Directory of the received messages (created when missing).
    std::string spool;
    // 0: a free port, reported by the server.
    int port = 0;
    Tls tls = Tls::kNone;
    // The server's certificate chain and key (TLS only).
    std::string certFile;
    std::string keyFile;
    // AUTH required, with this login only, when the login is not empty.
    std::string login;
    std::string password;
};

class SmtpServer {
public:
    explicit SmtpServer(SmtpServerOptions options);
    ~SmtpServer();
    SmtpServer(const SmtpServer &) = delete;
    SmtpServer &operator=(const SmtpServer &) = delete;

    // Starts the server and waits for it to listen. Empty, or what failed.
    std::string Start();
    int port() const { return port_; }
    // Waits until the server has saved `count` messages in all, or has
    // refused a login when `count` is 0 and refusals are asked for. A
    // generous bound turns a server that never answers into a failure
    // rather than a hang. False on the bound, or when the server ended.
    bool WaitForMessages(int count, int timeoutSeconds = 120);
    // Waits for the server's report of a refused login.
    bool WaitForRefusedLogin(int timeoutSeconds = 120);
    // Kills the server and reaps it; also done by the destructor.
    void Stop();
    // The event lines the server wrote so far ("message 1", ...).
    const std::vector<std::string> &events() const { return events_; }

private:
    bool WaitForLine(const std::string &prefix, int timeoutSeconds);

    SmtpServerOptions options_;
    pid_t pid_ = -1;
    int out_ = -1;    // the server's standard output
    int stdin_ = -1;  // its standard input: closing it ends the server
    int port_ = -1;
    std::string pending_;
    std::vector<std::string> events_;
    size_t consumed_ = 0;
};

// One message of a spool.
struct SpooledMail {
    std::string from;
    std::vector<std::string> to;
    std::string login;
    bool tls = false;
    std::string data;  // as received: headers, empty line, body, CRLF ends
};

// The messages of a spool directory in the order received.
std::vector<SpooledMail> ReadSpool(const std::string &dir);

// Copies the server script into an appliance root; returns its path inside.
std::string InstallSmtpServerScript(const std::string &rootPath);

// A test CA and a server certificate for 127.0.0.1 (and "localhost") signed
// by it, made with this machine's openssl in dir (of this machine).
struct TestCertificates {
    std::string caCert;
    std::string serverCert;
    std::string serverKey;
};
// Empty, or what failed.
std::string MakeTestCertificates(const std::string &dir, TestCertificates *out);

// A mail header's value (the first header of that name, unfolded), or "".
std::string HeaderOf(const std::string &data, const std::string &name);
// The body of a message: what follows the first empty line.
std::string BodyOf(const std::string &data);
// The text of an RFC 2047 "=?UTF-8?B?...?=" word; the input unchanged when
// it is not one.
std::string DecodeEncodedWord(const std::string &word);

}  // namespace testsupport
