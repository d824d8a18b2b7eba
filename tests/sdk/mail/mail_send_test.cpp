// The notification end to end: VEMOMailSend in a virtual appliance, the
// detached sender, the real SMTP library "/lib/libvemosmtp.so" and a real
// SMTP server (aiosmtpd) on the appliance's loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <regex>

#include "mail_test_support.h"
#include "slib/file.h"
#include "slib/mail.h"
#include "slib/szlist.h"

using namespace mailtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::SmtpServer;
using testsupport::SmtpServerOptions;

namespace {

// The wanted section sits between two others, to show that reading stops at the next "[" line. Its
// subject loses its trailing blanks, and the blank lines right after it are dropped. The trailing
// tab after %TIME% goes too, while the empty line before [Next] stays as a final CRLF.
constexpr char kTemplate[] =
    "[Other]\n"
    "Subject: Not this one\n"
    "Other text.\n"
    "[AutoBlockAdd]\n"
    "Subject: Address %CLIENT_IP% blocked on %HOSTNAME%   \n"
    "  \n"
    "\n"
    "Dear administrator of %COMPANY_NAME%,\n"
    "%CLIENT_IP% was blocked on %DATE% at %TIME%.\t\n"
    "Addresses: %IP_ADDR%\n"
    "Web: %HTTP_URL%\n"
    "\n"
    "[Next]\n"
    "Subject: Neither this one\n";

constexpr char kClientIp[] = "203.0.113.9";

// Host name up to the first blank, dot or tab, e.g. "box.local" gives "box". The last byte is left
// out of the call so the buffer stays terminated even if the name is cut.
std::string HostWord()
{
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return std::string(name, std::strcspn(name, " .\t"));
}

// The same "YYYY/MM/DD HH:MM:SS" form as %DATE% and %TIME%; being zero-padded, two such stamps
// compare in time order as plain strings.
std::string Now()
{
    SLIBTIMEDATE t{};
    SLIBTimeDateGet(&t);
    char text[64];
    std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// Sends the block notification from inside and waits for the sender to be
// gone; the text tells whether a zombie was left and brackets the sending
// with the time before and after.
std::string SendAndWait(SmtpServer *server, int messages, const char *szTo = nullptr)
{
    if (server != nullptr) VEMOINFOSetKeyValue("eventport", std::to_string(server->port()).c_str());
    PSLIBSZHASH hash = SLIBSzHashAlloc(512);
    SLIBSzHashSetValue(&hash, "%CLIENT_IP%", kClientIp);
    // Taken before the call, so the mail's stamp can be checked to lie between this and the one
    // taken after.
    const std::string before = Now();
    std::string text;
    {
        SenderWatch watch;
        // A null recipient means the configured eventmail1 and eventmail2.
        VEMOMailSendTo("AutoBlockAdd", hash, szTo);
        // The server is the only child left when the call returns.
        if (ChildCount() != (server != nullptr ? 1 : 0)) text += "zombie|";
        // With messages 0 no mail is awaited; the cases that expect a refusal or no mail use that.
        if (server != nullptr && messages > 0 && !server->WaitForMessages(messages)) text += "no message|";
        if (!watch.WaitGone()) text += "sender still running|";
    }
    SLIBSzHashFree(hash);
    // Result is any flags, then "before|after"; a clean run therefore splits into exactly two
    // parts.
    return text + before + "|" + Now();
}

class MailSendTest : public ::testing::Test {
protected:
    // Plain SMTP without login or TLS. The sender name comes from the factory file, and of the two
    // DDNS sections only the selected one must be used.
    void SetUp() override
    {
        WriteTemplate(root_, "enu", kTemplate);
        SetKeys(root_, "/etc/vemoinfo.conf",
                {{"eventsmtp", "127.0.0.1"},
                 {"eventmail1", "admin@example.com"},
                 {"eventmail2", "second@example.com"},
                 {"maillang", "enu"},
                 {"ddns_update", "yes"},
                 {"ddns_select", "DynDNS"}});
        SetKeys(root_, "/etc.defaults/vemoinfo.conf", {{"mailfrom", "Brimbox Inc."}});
        testsupport::WriteFile(root_.host("/etc/ddns.conf"),
                               "[Other]\nhostname=other.example.net\nusername=o\npasswd=o\n"
                               "[DynDNS]\nhostname=box.example.net\nusername=user\npasswd=pass\n");
    }

    void ExpectNothingLeft()
    {
        EXPECT_THAT(TempMailFiles(root_), IsEmpty());
    }

    testsupport::ApplianceRoot root_;
};

TEST_F(MailSendTest, TheNotificationArrivesWithItsEnvelopeSubjectAndFilledBody)
{
    // Default options: no TLS and no login on the server.
    const ServerRun run = RunWithServer(root_, {}, [](SmtpServer &server) { return SendAndWait(&server, 1); });
    // SendAndWait's text begins with a flag or a digit, so a leading "<" is a report of the run
    // itself.
    ASSERT_THAT(run.text, ::testing::Not(::testing::StartsWith("<"))) << run.text;
    // Turns the "|"-separated text into lines so they can be counted.
    const std::vector<std::string> parts = testsupport::Lines(std::regex_replace(run.text, std::regex("\\|"), "\n"));
    ASSERT_EQ(parts.size(), 2u) << run.text;  // no "no message", "zombie", ...
    ASSERT_EQ(run.mails.size(), 1u);
    const testsupport::SpooledMail &mail = run.mails[0];

    EXPECT_EQ(mail.from, "admin@example.com");
    EXPECT_THAT(mail.to, ElementsAre("second@example.com", "admin@example.com"));
    // eventauth is unset, so the sender neither logs in nor starts TLS.
    EXPECT_EQ(mail.login, "");
    EXPECT_FALSE(mail.tls);

    const std::string host = HostWord();
    const std::string subject = testsupport::HeaderOf(mail.data, "Subject");
    // The subject is sent as a single base64 UTF-8 encoded word.
    EXPECT_THAT(subject, ::testing::MatchesRegex("=\\?UTF-8\\?B\\?[A-Za-z0-9+/=]+\\?="));
    EXPECT_EQ(testsupport::DecodeEncodedWord(subject), std::string(" Address 203.0.113.9 blocked on ") + host);
    // The display name joins the host word and the factory "mailfrom" with " - ".
    EXPECT_EQ(testsupport::HeaderOf(mail.data, "From"), "\"" + host + " - Brimbox Inc.\" <admin@example.com>");
    EXPECT_EQ(testsupport::HeaderOf(mail.data, "To"), "<second@example.com>, <admin@example.com>");
    EXPECT_EQ(testsupport::HeaderOf(mail.data, "MIME-Version"), "1.0");
    EXPECT_EQ(testsupport::HeaderOf(mail.data, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(testsupport::HeaderOf(mail.data, "Content-Transfer-Encoding"), "8bit");
    EXPECT_NE(testsupport::HeaderOf(mail.data, "Date"), "");

    const std::string body = testsupport::BodyOf(mail.data);
    std::smatch when;
    // The filled date and time are taken from the body, as the mail produced them.
    ASSERT_TRUE(std::regex_search(body, when, std::regex("blocked on (\\S+) at (\\S+)\\.")));
    const std::string stamp = when[1].str() + " " + when[2].str();
    EXPECT_THAT(stamp, ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    // String comparison suffices because all three stamps share the zero-padded form.
    EXPECT_LE(parts[0], stamp);
    EXPECT_LE(stamp, parts[1]);
    // Compares the whole body: blank lines after the subject dropped, trailing blanks trimmed,
    // every line ended by CRLF, and the empty last line kept.
    EXPECT_EQ(body,
              "Dear administrator of Brimbox Inc.,\r\n"
              "203.0.113.9 was blocked on " + when[1].str() + " at " + when[2].str() + ".\r\n"
              "Addresses: 192.0.2.10, 198.51.100.7\r\n"
              "Web: http://192.0.2.10:5000/, http://198.51.100.7:5000/, http://box.example.net:5000/\r\n"
              "\r\n");

    // A successful send writes nothing to the system log and records no event.
    EXPECT_EQ(root_.messages(), "");
    EXPECT_THAT(Events(root_), IsEmpty());
    ExpectNothingLeft();
}

// A given recipient replaces both configured addresses; the envelope sender stays eventmail1.
TEST_F(MailSendTest, AGivenRecipientIsTheOnlyOne)
{
    const ServerRun run =
        RunWithServer(root_, {}, [](SmtpServer &server) { return SendAndWait(&server, 1, "ops@example.org"); });
    ASSERT_EQ(run.mails.size(), 1u) << run.text;
    EXPECT_EQ(run.mails[0].from, "admin@example.com");
    EXPECT_THAT(run.mails[0].to, ElementsAre("ops@example.org"));
}

// "YES" in capitals still turns the login on. The server accepts only this login and password, and
// TLS is verified against the installed CA.
TEST_F(MailSendTest, WithAuthAndStartTlsTheLoginIsUsedOverAVerifiedTlsSession)
{
    const testsupport::TestCertificates tls = InstallTestCa(root_);
    SetKeys(root_, "/etc/vemoinfo.conf",
            {{"eventauth", "YES"}, {"eventuser", "mailer"}, {"eventpass", "s3cret pass"}, {"eventusessl", "yes"}});
    SmtpServerOptions options;
    options.tls = SmtpServerOptions::Tls::kStartTls;
    options.certFile = tls.serverCert;
    options.keyFile = tls.serverKey;
    options.login = "mailer";
    options.password = "s3cret pass";
    const ServerRun run = RunWithServer(root_, options, [](SmtpServer &server) { return SendAndWait(&server, 1); });
    ASSERT_EQ(run.mails.size(), 1u) << run.text;
    EXPECT_EQ(run.mails[0].login, "mailer");
    EXPECT_TRUE(run.mails[0].tls);
    EXPECT_THAT(run.mails[0].to, ElementsAre("second@example.com", "admin@example.com"));
    EXPECT_EQ(root_.messages(), "");
    EXPECT_THAT(Events(root_), IsEmpty());
}

// eventusessl with port 465 means TLS from the first byte instead of STARTTLS; without eventauth
// there is no login.
TEST_F(MailSendTest, TheSecureFlagOnPort465IsImplicitTls)
{
    const testsupport::TestCertificates tls = InstallTestCa(root_);
    SetKeys(root_, "/etc/vemoinfo.conf", {{"eventusessl", "yes"}});
    SmtpServerOptions options;
    options.tls = SmtpServerOptions::Tls::kSmtps;
    options.port = 465;  // free in the appliance's own network
    options.certFile = tls.serverCert;
    options.keyFile = tls.serverKey;
    const ServerRun run = RunWithServer(root_, options, [](SmtpServer &server) { return SendAndWait(&server, 1); });
    ASSERT_EQ(run.mails.size(), 1u) << run.text;
    EXPECT_TRUE(run.mails[0].tls);
    EXPECT_EQ(run.mails[0].login, "");
}

// The password given differs from the one the server accepts.
TEST_F(MailSendTest, ARefusedLoginIsAnEventWithoutThePassword)
{
    const testsupport::TestCertificates tls = InstallTestCa(root_);
    SetKeys(root_, "/etc/vemoinfo.conf",
            {{"eventauth", "yes"}, {"eventuser", "mailer"}, {"eventpass", "wrong-pass"}, {"eventusessl", "yes"}});
    SmtpServerOptions options;
    options.tls = SmtpServerOptions::Tls::kStartTls;
    options.certFile = tls.serverCert;
    options.keyFile = tls.serverKey;
    options.login = "mailer";
    options.password = "s3cret pass";
    const ServerRun run = RunWithServer(root_, options, [](SmtpServer &server) {
        // No mail is expected, so SendAndWait does not wait for one; the refusal is awaited
        // afterwards and put in front of the text.
        std::string text = SendAndWait(&server, 0);
        return (server.WaitForRefusedLogin() ? "refused|" : "not refused|") + text;
    });
    EXPECT_THAT(run.text, ::testing::StartsWith("refused|"));
    EXPECT_THAT(run.mails, IsEmpty());
    const std::vector<std::string> events = Events(root_);
    // Exactly one failure event, with some detail after the prefix, but never the password; the
    // system log must not show it either.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(events[0], ::testing::StartsWith("0x11100000|"));
    EXPECT_GT(events[0].size(), std::string("0x11100000|").size());
    EXPECT_THAT(events[0], ::testing::Not(HasSubstr("wrong-pass")));
    EXPECT_THAT(root_.messages(), HasSubstr("Failed to send email."));
    EXPECT_THAT(root_.messages(), ::testing::Not(HasSubstr("wrong-pass")));
}

TEST_F(MailSendTest, AServerCertificateOfAnotherCaIsRefused)
{
    const testsupport::TestCertificates tls = InstallTestCa(root_);
    // The bundle now trusts only a second, unrelated CA.
    testsupport::TestCertificates other;
    // MakeTestCertificates reports success with an empty string.
    ASSERT_EQ(testsupport::MakeTestCertificates(root_.host("/root/other-ca"), &other), "");
    // The bundle is overwritten with the other CA alone, so the server's real certificate can no
    // longer be verified.
    testsupport::WriteFile(root_.host(kCaBundle), testsupport::ReadFile(other.caCert));
    SetKeys(root_, "/etc/vemoinfo.conf", {{"eventusessl", "yes"}});
    SmtpServerOptions options;
    options.tls = SmtpServerOptions::Tls::kStartTls;
    options.certFile = tls.serverCert;
    options.keyFile = tls.serverKey;
    const ServerRun run = RunWithServer(root_, options, [](SmtpServer &server) { return SendAndWait(&server, 0); });
    EXPECT_THAT(run.mails, IsEmpty()) << run.text;
    const std::vector<std::string> events = Events(root_);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(events[0], ::testing::StartsWith("0x11100000|"));
}

// The template lacks the wanted section: one event with this exact text, a log line naming the
// tag, and no temporary file.
TEST_F(MailSendTest, AMissingTemplateTagIsAnEventAndNothingIsSent)
{
    WriteTemplate(root_, "enu", "[Other]\nSubject: x\nbody\n");
    const ServerRun run = RunWithServer(root_, {}, [](SmtpServer &server) { return SendAndWait(&server, 0); });
    EXPECT_THAT(run.text, ::testing::Not(HasSubstr("zombie"))) << run.text;
    EXPECT_THAT(run.mails, IsEmpty());
    EXPECT_THAT(Events(root_), ElementsAre("0x11100000|Failed to found mail tag"));
    EXPECT_THAT(root_.messages(), HasSubstr("Failed to read mail tag [AutoBlockAdd]."));
    ExpectNothingLeft();
}

// With no first address the send stops before anything is logged or recorded.
TEST_F(MailSendTest, WithoutTheFirstAddressNothingIsSentAndNothingLogged)
{
    SetKeys(root_, "/etc/vemoinfo.conf", {{"eventmail1", ""}});
    const ServerRun run = RunWithServer(root_, {}, [](SmtpServer &server) { return SendAndWait(&server, 0); });
    EXPECT_THAT(run.text, ::testing::Not(::testing::HasSubstr("|zombie"))) << run.text;
    EXPECT_THAT(run.mails, IsEmpty());
    EXPECT_EQ(root_.messages(), "");
    EXPECT_THAT(Events(root_), IsEmpty());
    ExpectNothingLeft();
}

// The sender is detached: the caller has reaped its only child when the
// call returns, and nothing of the sending is ever left as its zombie. (In
// the appliance's own network nothing listens on port 25: the sending fails
// there, after the whole way through the sender.)
TEST_F(MailSendTest, TheCallerIsLeftWithoutAZombie)
{
    // Nothing listens on port 25 here, so the whole path of the sender is run and then fails.
    const std::string text = RunInNetwork(root_, [] {
        SenderWatch watch;
        VEMOMailSend("AutoBlockAdd", nullptr);
        // Counted right after the call returns, before waiting; any child left then would be an
        // unreaped one of the caller.
        const int children = ChildCount();
        const bool gone = watch.WaitGone();
        return std::string(gone ? "gone" : "running") + (children != 0 ? " zombie" : "");
    });
    EXPECT_EQ(text, "gone");
}

// The sender's processes hold copies of the caller's unwritten stdio
// buffers: they must end without writing them out.
TEST_F(MailSendTest, TheCallersBufferedOutputIsWrittenOnce)
{
    const std::string text = RunInNetwork(root_, [] {
        // The path is inside the appliance's root, where the host later reads it.
        FILE *out = std::fopen("/root/buffered", "w");
        if (out == nullptr) return std::string("no file");
        // The line stays in the stdio buffer across the send; only fclose writes it out.
        std::fputs("written once\n", out);
        SenderWatch watch;
        VEMOMailSend("AutoBlockAdd", nullptr);
        const bool gone = watch.WaitGone();
        std::fclose(out);
        return std::string(gone ? "gone" : "running");
    });
    EXPECT_EQ(text, "gone");
    // Exactly one copy in the file means no process of the sender wrote the inherited buffer.
    EXPECT_EQ(testsupport::ReadFile(root_.host("/root/buffered")), "written once\n");
    // The send fails (nothing on port 25) and records its one failure event.
    EXPECT_THAT(Events(root_), ElementsAre(::testing::StartsWith("0x11100000|")));
}

TEST_F(MailSendTest, AnEmptyTagSendsNothingAndStartsNoProcess)
{
    // Both an empty and a null tag return at once, with no child, no sender and no log line.
    const std::string text = RunInNetwork(root_, [] {
        SenderWatch watch;
        VEMOMailSend("", nullptr);
        VEMOMailSend(nullptr, nullptr);
        const int children = ChildCount();
        return std::string(watch.WaitGone() ? "gone" : "running") + (children != 0 ? " child" : "");
    });
    EXPECT_EQ(text, "gone");
    EXPECT_EQ(root_.messages(), "");
}

// Settings and arguments that would put a line break into an SMTP command
// or a header line are refused before anything is sent; a language code
// that is not letters only never names a template folder.
struct RefusalCase {
    // Case title; ByTitle turns it into the test name.
    std::string title;
    // Keys written into /etc/vemoinfo.conf.
    std::map<std::string, std::string> settings;
    // Keys written into the factory file /etc.defaults/vemoinfo.conf.
    std::map<std::string, std::string> defaults;
    // Empty means the configured recipients (a null argument).
    std::string recipient;
    std::string logged;  // a piece of the system log
    bool sent;           // the mail goes out anyway (with the "enu" template)
};

// Lets gtest print a case by its title instead of its bytes.
void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.title;
}


// Inherits MailSendTest's SetUp, so each case changes only the keys it names.
class MailRefusalTest : public MailSendTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MailRefusalTest, IsRefusedAndLogged)
{
    const RefusalCase &c = GetParam();
    SetKeys(root_, "/etc/vemoinfo.conf", c.settings);
    SetKeys(root_, "/etc.defaults/vemoinfo.conf", c.defaults);
    // A template outside the language folders, which "maillang=.." would reach.
    testsupport::WriteFile(root_.host("/usr/vemo/vemoman/ondrel/mails"), "[AutoBlockAdd]\nSubject: EVIL\nEVIL\n");
    const ServerRun run = RunWithServer(root_, {}, [&c](SmtpServer &server) {
        // Only the cases that still send wait for a mail.
        return SendAndWait(&server, c.sent ? 1 : 0, c.recipient.empty() ? nullptr : c.recipient.c_str());
    });
    EXPECT_THAT(run.text, ::testing::Not(HasSubstr("zombie"))) << run.text;
    EXPECT_THAT(root_.messages(), HasSubstr(c.logged));
    if (c.sent) {
        ASSERT_EQ(run.mails.size(), 1u) << run.text;
        // A mail that does go out must come from the "enu" template, not from the planted one.
        EXPECT_THAT(testsupport::DecodeEncodedWord(testsupport::HeaderOf(run.mails[0].data, "Subject")),
                    HasSubstr("Address 203.0.113.9 blocked"));
    } else {
        EXPECT_THAT(run.mails, IsEmpty());
    }
    ExpectNothingLeft();
}

// Each case becomes one test, named after its title.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailRefusalTest,
    ::testing::Values(
        RefusalCase{"carriage return in eventmail1", {{"eventmail1", "admin@example.com\rRCPT TO:<evil@example.com>"}},
                    {}, "", "Refused the eventmail1: it holds a line break.", false},
        RefusalCase{"carriage return in eventmail2", {{"eventmail2", "second@example.com\rDATA"}}, {}, "",
                    "Refused the eventmail2: it holds a line break.", false},
        RefusalCase{"line feed in the recipient", {}, {}, "ops@example.org\nRCPT TO:<evil@example.com>",
                    "Refused the recipient: it holds a line break.", false},
        RefusalCase{"carriage return in the sender name", {}, {{"mailfrom", "Brimbox\rBcc: evil@example.com"}}, "",
                    "Refused the sender name: it holds a line break.", false},
        RefusalCase{"language code that climbs out", {{"maillang", ".."}}, {}, "",
                    "Refused maillang [..]: not a language code, use enu instead.", true},
        RefusalCase{"language code with a slash", {{"maillang", "e/n"}}, {}, "",
                    "Refused maillang [e/n]: not a language code, use enu instead.", true},
        RefusalCase{"no language code", {{"maillang", ""}}, {}, "",
                    "Failed to get maillang, use enu instead. vemoerr=[0x2000]", true}),
    logtest::ByTitle<RefusalCase>);

}  // namespace
