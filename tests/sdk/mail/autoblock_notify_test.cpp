// The auto-block list's notification end to end: an address blocked with
// "autoblock_notify" on sends the "AutoBlockAdd" mail through the real SMTP
// library to the test server, logged in over verified STARTTLS as a box
// with a mail account would, its placeholders filled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "mail_test_support.h"
#include "slib/autoblock.h"
#include "slib/file.h"

using namespace mailtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::SmtpServer;

namespace {

// One [AutoBlockAdd] section whose placeholders the library fills. The expected body shows each
// template line coming out ended by CRLF, and the subject keeping the blank that follows
// "Subject:".
constexpr char kTemplate[] =
    "[AutoBlockAdd]\n"
    "Subject: %CLIENT_IP% is blocked\n"
    "%CLIENT_IP% was blocked at %AUTOBLOCK_TIME% after %AUTOBLOCK_ATTEMPTS% failed logins"
    " within %AUTOBLOCK_ATTEMPT_MIN% minutes.\n"
    "Box: %IP_ADDR%\n"
    "Web: %HTTP_URL%\n"
    "On %DATE% at %TIME%.\n";

class AutoBlockNotifyTest : public ::testing::Test {
protected:
    // Configures a box that logs in over STARTTLS as "mailer" and mails two addresses. The
    // auto-block counts set here are the 5 and 10 the body must show.
    void SetUp() override
    {
        WriteTemplate(root_, "enu", kTemplate);
        SetKeys(root_, "/etc/vemoinfo.conf",
                {{"eventsmtp", "127.0.0.1"},
                 {"eventmail1", "admin@example.com"},
                 {"eventmail2", "second@example.com"},
                 {"eventauth", "yes"},
                 {"eventuser", "mailer"},
                 {"eventpass", "s3cret pass"},
                 {"eventusessl", "yes"},
                 {"maillang", "enu"},
                 {"ddns_update", "yes"},
                 {"ddns_select", "DynDNS"},
                 {"autoblock_attempts", "5"},
                 {"autoblock_attempt_min", "10"},
                 {"autoblock_expriedday", "0"}});
        // The section name matches ddns_select, so its hostname becomes the third URL of
        // %HTTP_URL%.
        testsupport::WriteFile(root_.host("/etc/ddns.conf"),
                               "[DynDNS]\nhostname=box.example.net\nusername=user\npasswd=pass\n");
        // Keeps the server certificate and key that Block hands to the test server; the server's
        // login and password match the eventuser and eventpass set above.
        tls_ = InstallTestCa(root_);
    }

    // Blocks an address inside and waits for the notification's sender.
    ServerRun Block(bool notify)
    {
        // Written before the run on every call, so each test picks its own case.
        SetKeys(root_, "/etc/vemoinfo.conf", {{"autoblock_notify", notify ? "yes" : "no"}});
        testsupport::SmtpServerOptions options;
        options.tls = testsupport::SmtpServerOptions::Tls::kStartTls;
        options.certFile = tls_.serverCert;
        options.keyFile = tls_.serverKey;
        options.login = "mailer";
        options.password = "s3cret pass";
        // The lambda runs inside the appliance while the server is up; its text and the mails the
        // server spooled come back together in the ServerRun.
        return RunWithServer(root_, options, [notify](SmtpServer &server) {
            // The server's port is known only once it is running, so eventport is set inside,
            // before the block starts the sender.
            VEMOINFOSetKeyValue("eventport", std::to_string(server.port()).c_str());
            std::string text;
            {
                // The watch is scoped so that the sender has been waited for before the text is
                // returned and the server is stopped.
                SenderWatch watch;
                text = "rc=" + std::to_string(VEMOAutoBlockIPAdd("203.0.113.77"));
                // Waits for a mail only when one is expected.
                if (notify && !server.WaitForMessages(1)) text += " no message";
                if (!watch.WaitGone()) text += " sender still running";
            }
            return text;
        });
    }

    testsupport::ApplianceRoot root_;
    testsupport::TestCertificates tls_;
};

TEST_F(AutoBlockNotifyTest, ABlockedAddressIsMailedWithItsPlaceholdersFilled)
{
    const ServerRun run = Block(true);
    EXPECT_EQ(run.text, "rc=0");
    ASSERT_EQ(run.mails.size(), 1u);
    const testsupport::SpooledMail &mail = run.mails[0];
    EXPECT_EQ(mail.from, "admin@example.com");
    // Recipients go out in the order eventmail2, then eventmail1.
    EXPECT_THAT(mail.to, ElementsAre("second@example.com", "admin@example.com"));
    EXPECT_EQ(mail.login, "mailer");
    EXPECT_TRUE(mail.tls);
    EXPECT_EQ(testsupport::DecodeEncodedWord(testsupport::HeaderOf(mail.data, "Subject")),
              " 203.0.113.77 is blocked");
    // %AUTOBLOCK_TIME% is matched in a weekday-month-day-time-year form; the two addresses come
    // from the appliance's own interfaces.
    EXPECT_THAT(testsupport::BodyOf(mail.data),
                ::testing::MatchesRegex("203\\.0\\.113\\.77 was blocked at [A-Z][a-z]{2} [A-Z][a-z]{2} +[0-9]+ "
                                        "[0-9:]{8} [0-9]{4} after 5 failed logins within 10 minutes\\.\r\n"
                                        "Box: 192\\.0\\.2\\.10, 198\\.51\\.100\\.7\r\n"
                                        "Web: http://192\\.0\\.2\\.10:5000/, http://198\\.51\\.100\\.7:5000/, "
                                        "http://box\\.example\\.net:5000/\r\n"
                                        "On [0-9]{4}/[0-9]{2}/[0-9]{2} at [0-9]{2}:[0-9]{2}:[0-9]{2}\\.\r\n"));
    // A failed send is logged as an event with this prefix, as the failure cases in the send tests
    // show; none may appear here.
    for (const std::string &event : Events(root_)) EXPECT_NE(event.rfind("0x11100000", 0), 0u) << event;
    EXPECT_THAT(TempMailFiles(root_), IsEmpty());
}

// With autoblock_notify "no" the address is still blocked (rc=0), but nothing reaches the server.
TEST_F(AutoBlockNotifyTest, WithoutNotifyNothingIsMailed)
{
    const ServerRun run = Block(false);
    EXPECT_EQ(run.text, "rc=0");
    EXPECT_THAT(run.mails, IsEmpty());
}

}  // namespace
