// The parts of a notification: the settings, the message record, the
// template section with its placeholders, the DDNS entry. Each runs inside
// a virtual appliance; the placeholders that list the box's interfaces run
// in a network of the appliance's own.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "mail_test_support.h"
#include "slib/file.h"
#include "slib/mail.h"
#include "slib/szlist.h"

using namespace mailtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Same host word as the library's %HOSTNAME%: the name cut at the first blank, dot or tab.
std::string HostWord()
{
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return std::string(name, std::strcspn(name, " .\t"));
}

// Tells a null pointer apart from an empty string in the described record.
std::string Str(const char *sz)
{
    return sz == nullptr ? "(null)" : "\"" + std::string(sz) + "\"";
}

// ---- VEMOMailGet -------------------------------------------------------

struct GetCase {
    std::string title;
    std::map<std::string, std::string> keys;
    // The fields joined by "|", in the order Describe-like code below prints them.
    std::string expected;  // server|port|auth|user|pass|secure|mail1|mail2
};

void PrintTo(const GetCase &c, std::ostream *os)
{
    *os << c.title;
}


class MailGetTest : public ::testing::TestWithParam<GetCase> {};

TEST_P(MailGetTest, ReadsTheSettings)
{
    testsupport::ApplianceRoot root;
    SetKeys(root, "/etc/vemoinfo.conf", GetParam().keys);
    const std::string text = testinside::Run(root, [] {
        VEMOMAILCONF conf;
        // Every byte is first set to 0x5A, so a field the call leaves unset shows up as garbage or
        // as a pointer that was never cleared.
        std::memset(&conf, 0x5A, sizeof conf);
        if (VEMOMailGet(&conf) != 0) return std::string("failed");
        const std::string out = std::string(conf.szServer) + "|" + std::to_string(conf.port) + "|" +
                                std::to_string(conf.auth) + "|" + conf.szUser + "|" + conf.szPass + "|" +
                                std::to_string(conf.secure) + "|" + conf.szMail1 + "|" + conf.szMail2;
        VEMOMailFree(&conf);
        // After VEMOMailFree the pointers must be null; anything else is added to the text.
        return out + (conf.szServer == nullptr && conf.szMail2 == nullptr ? "" : " not cleared");
    });
    EXPECT_EQ(text, GetParam().expected);
}

// The port falls back to 25 unless it is a whole number from 1 up within range: "smtp", "0", "25x"
// and "70000" all give 25. The flags are 1 only for "yes" in any case.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailGetTest,
    ::testing::Values(
        GetCase{"all keys",
                {{"eventsmtp", "mail.example.com"}, {"eventport", "587"}, {"eventauth", "yes"}, {"eventuser", "u"},
                 {"eventpass", "p w"}, {"eventusessl", "Yes"}, {"eventmail1", "a@x"}, {"eventmail2", "b@x"}},
                "mail.example.com|587|1|u|p w|1|a@x|b@x"},
        GetCase{"no keys", {}, "|25|0|||0||"},
        GetCase{"port not a number", {{"eventport", "smtp"}}, "|25|0|||0||"},
        GetCase{"port zero", {{"eventport", "0"}}, "|25|0|||0||"},
        GetCase{"port with text after it", {{"eventport", "25x"}}, "|25|0|||0||"},
        GetCase{"port out of range", {{"eventport", "70000"}}, "|25|0|||0||"},
        GetCase{"flags other than yes", {{"eventauth", "on"}, {"eventusessl", "1"}}, "|25|0|||0||"},
        GetCase{"flags in capitals", {{"eventauth", "YES"}, {"eventusessl", "yEs"}}, "|25|1|||1||"}),
    logtest::ByTitle<GetCase>);

TEST(MailGet, AnUnreadableSettingsFileFailsAndClearsTheRecord)
{
    testsupport::ApplianceRoot root;
    // Without the settings file the read fails.
    std::filesystem::remove(root.host("/etc/vemoinfo.conf"));
    const std::string text = testinside::Run(root, [] {
        VEMOMAILCONF conf;
        std::memset(&conf, 0x5A, sizeof conf);
        const int rc = VEMOMailGet(&conf);
        // Even on failure the record is zeroed, not left with the 0x5A bytes.
        const bool cleared = conf.szServer == nullptr && conf.szMail1 == nullptr && conf.port == 0;
        return std::to_string(rc) + (cleared ? " cleared" : " not cleared") + "|" +
               std::to_string(VEMOMailGet(nullptr));
    });
    EXPECT_EQ(text, "-1 cleared|-1");
    EXPECT_THAT(root.messages(), HasSubstr("Failed to get SMTP server setting."));
    EXPECT_THAT(root.messages(), HasSubstr("Bad parameter."));
}

// ---- VEMOMailFillSMTPStruct ----------------------------------------------

std::string Describe(const VEMOSMTP &msg)
{
    // One line per record: the server, port, login fields and secure flag, the sender as
    // name<address>, then each recipient.
    std::string out = Str(msg.szServer) + " " + std::to_string(msg.port) + " auth=" + std::to_string(msg.auth) + " " +
                      Str(msg.szUser) + " " + Str(msg.szPass) + " secure=" + std::to_string(msg.secure) + " from=";
    out += msg.pFrom == nullptr ? "(none)" : Str(msg.pFrom->szName) + "<" + Str(msg.pFrom->szAddr) + ">";
    // Marks a second sender entry, which must never exist.
    out += msg.pFrom != nullptr && msg.pFrom->pNext != nullptr ? "+next" : "";
    out += " to=";
    for (const VEMOSMTPADDR *to = msg.pTo; to != nullptr; to = to->pNext) {
        // Marks a recipient that carries a name; the recipients here carry none.
        out += Str(to->szAddr) + (to->szName != nullptr ? "(named)" : "") + ";";
    }
    return out;
}

struct FillCase {
    std::string title;
    // Holds pointers into the arrays below, not copies.
    VEMOMAILCONF conf;
    const char *fromName;
    const char *to;
    // Either the Describe() text of a filled record, or the failing return code.
    std::string expected;  // Describe() or "rc=-1"
};

void PrintTo(const FillCase &c, std::ostream *os)
{
    *os << c.title;
}


// Writable arrays because the settings record holds plain char pointers.
char kServer[] = "smtp.example.com";
char kEmpty[] = "";
char kUser[] = "mailer";
char kPass[] = "secret";
char kMail1[] = "one@example.com";
char kMail2[] = "two@example.com";
char kCrMail[] = "one@example.com\rRCPT TO:<evil@example.com>";
char kLfMail[] = "two@example.com\nDATA";

// The record is released with the SMTP library's own free entry point, as
// the sender does: the library of a virtual appliance root, loaded here.
class MailFillTest : public ::testing::TestWithParam<FillCase> {
protected:
    // A single appliance root and library for the whole suite. The library is bound at once
    // (RTLD_NOW) and its symbols are kept out of the global scope (RTLD_LOCAL).
    static void SetUpTestSuite()
    {
        root_ = new testsupport::ApplianceRoot;
        library_ = dlopen(root_->host("/lib/libvemosmtp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        // The record is freed through the library's own entry point, which the suite looks up
        // here.
        free_ = reinterpret_cast<VEMOSMTP_FREE_FN>(dlsym(library_, "VEMOSMTPFreeVEMOSMTP"));
        ASSERT_NE(free_, nullptr);
    }
    static void TearDownTestSuite()
    {
        if (library_ != nullptr) dlclose(library_);
        delete root_;
    }
    static void Release(VEMOSMTP *msg)
    {
        // Skipped when the library failed to load, so a failed suite setup does not crash every
        // case.
        if (free_ != nullptr) free_(msg);
    }

    static testsupport::ApplianceRoot *root_;
    static void *library_;
    static VEMOSMTP_FREE_FN free_;
};

testsupport::ApplianceRoot *MailFillTest::root_ = nullptr;
void *MailFillTest::library_ = nullptr;
VEMOSMTP_FREE_FN MailFillTest::free_ = nullptr;

TEST_P(MailFillTest, FillsTheRecord)
{
    const FillCase &c = GetParam();
    VEMOSMTP msg{};
    // Filled from the settings, the sender name and the optional recipient.
    const int rc = VEMOMailFillSMTPStruct(&msg, &c.conf, c.fromName, c.to);
    EXPECT_EQ(rc == 0 ? Describe(msg) : "rc=" + std::to_string(rc), c.expected);
    if (rc == 0) {
        // The strings are copies, owned by the record.
        EXPECT_NE(msg.szServer, c.conf.szServer);
    } else {
        // A failure leaves the record without server and recipients, so releasing it is harmless.
        EXPECT_EQ(msg.szServer, nullptr);
        EXPECT_EQ(msg.pTo, nullptr);
    }
    // The SMTP library's free releases what the mail code allocated (the
    // sanitizer build sees a mismatch or a leak).
    Release(&msg);
    // After the free the record's pointers are null again.
    EXPECT_EQ(msg.szServer, nullptr);
    EXPECT_EQ(msg.pFrom, nullptr);
}

// Port 25, secure 1 and a fixed login; the login shows up in the record only when auth is 1.
constexpr VEMOMAILCONF Conf(char *server, int auth, char *mail1, char *mail2)
{
    return VEMOMAILCONF{server, 25, auth, kUser, kPass, 1, mail1, mail2};
}

// Recipients run eventmail2 first, then eventmail1, and an empty or null eventmail2 is left out. A
// given recipient replaces both and stands in for an empty eventmail1 as the sender. A missing
// server, a null sender name, or a line break anywhere fails with -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailFillTest,
    ::testing::Values(
        FillCase{"both addresses, mail 2 first", Conf(kServer, 0, kMail1, kMail2), "box - Brimbox", nullptr,
                 "\"smtp.example.com\" 25 auth=0 (null) (null) secure=1 from=\"box - Brimbox\"<\"one@example.com\"> "
                 "to=\"two@example.com\";\"one@example.com\";"},
        FillCase{"only mail 1", Conf(kServer, 0, kMail1, kEmpty), "n", nullptr,
                 "\"smtp.example.com\" 25 auth=0 (null) (null) secure=1 from=\"n\"<\"one@example.com\"> "
                 "to=\"one@example.com\";"},
        FillCase{"login only with auth", Conf(kServer, 1, kMail1, nullptr), "n", nullptr,
                 "\"smtp.example.com\" 25 auth=1 \"mailer\" \"secret\" secure=1 from=\"n\"<\"one@example.com\"> "
                 "to=\"one@example.com\";"},
        FillCase{"a recipient is the only one", Conf(kServer, 0, kMail1, kMail2), "n", "ops@example.org",
                 "\"smtp.example.com\" 25 auth=0 (null) (null) secure=1 from=\"n\"<\"one@example.com\"> "
                 "to=\"ops@example.org\";"},
        FillCase{"the sender falls back to the recipient", Conf(kServer, 0, kEmpty, kMail2), "n", "ops@example.org",
                 "\"smtp.example.com\" 25 auth=0 (null) (null) secure=1 from=\"n\"<\"ops@example.org\"> "
                 "to=\"ops@example.org\";"},
        FillCase{"no mail 1 and no recipient", Conf(kServer, 0, kEmpty, kMail2), "n", nullptr,
                 "\"smtp.example.com\" 25 auth=0 (null) (null) secure=1 from=\"n\"<\"\"> to=\"two@example.com\";"},
        FillCase{"empty server", Conf(kEmpty, 0, kMail1, kMail2), "n", nullptr, "rc=-1"},
        FillCase{"null server", Conf(nullptr, 0, kMail1, kMail2), "n", nullptr, "rc=-1"},
        FillCase{"null sender name", Conf(kServer, 0, kMail1, kMail2), nullptr, nullptr, "rc=-1"},
        FillCase{"carriage return in mail 1", Conf(kServer, 0, kCrMail, kMail2), "n", nullptr, "rc=-1"},
        FillCase{"line feed in mail 2", Conf(kServer, 0, kMail1, kLfMail), "n", nullptr, "rc=-1"},
        FillCase{"line feed in the recipient", Conf(kServer, 0, kMail1, kMail2), "n", "a@x\nRCPT TO:<b@x>", "rc=-1"},
        FillCase{"carriage return in the sender name", Conf(kServer, 0, kMail1, kMail2), "n\r\nBcc: evil@x", nullptr,
                 "rc=-1"}),
    logtest::ByTitle<FillCase>);

TEST(MailFill, ANullRecordOrSettingsFails)
{
    VEMOSMTP msg{};
    const VEMOMAILCONF conf = Conf(kServer, 0, kMail1, kMail2);
    // Both a null record and null settings fail with -1.
    EXPECT_EQ(VEMOMailFillSMTPStruct(nullptr, &conf, "n", nullptr), -1);
    EXPECT_EQ(VEMOMailFillSMTPStruct(&msg, nullptr, "n", nullptr), -1);
}

// ---- VEMOMailTrimTail -------------------------------------------------------

TEST(MailTrimTail, RemovesTrailingBlanksOnly)
{
    // Spaces, tabs, CR and LF are removed from the end only; leading blanks and inner line breaks
    // stay, and an all-blank string becomes empty.
    const std::pair<std::string, std::string> cases[] = {
        {"text \t\r\n", "text"}, {"  lead", "  lead"}, {"a b  ", "a b"}, {" \t\r\n", ""}, {"", ""}, {"x\ny\n", "x\ny"}};
    for (const auto &[in, out] : cases) {
        std::string buf = in;
        VEMOMailTrimTail(buf.data());
        EXPECT_EQ(std::string(buf.c_str()), out) << in;
    }
    // A null string is accepted and ignored.
    VEMOMailTrimTail(nullptr);
}

// ---- VEMOMailReadByTagAndConvert ------------------------------------------

constexpr char kTemplate[] =
    "[Tag]\n"
    "Subject: Hello %NAME%\n"
    "\n"
    "  \n"
    "Body of %NAME% \n"
    "second line\n"
    "[Tag2]\n"
    "Intro line\n"
    "Subject:No blank\n"
    "Rest\n"
    "[x\n"
    "[NoSubject]\n"
    "only body\n"
    "[\n"
    "[Short]\n"
    "Subject: s\n"
    "body\n";

struct ReadCase {
    std::string title;
    std::string tag;
    std::string expected;  // rc|subject|body
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.title;
}


class MailReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MailReadTest, BuildsSubjectAndBody)
{
    testsupport::ApplianceRoot root;
    WriteTemplate(root, "enu", kTemplate);
    const std::string tag = GetParam().tag;
    const std::string text = testinside::Run(root, [&tag] {
        PSLIBSZHASH hash = SLIBSzHashAlloc(512);
        SLIBSzHashSetValue(&hash, "%NAME%", "Ann");
        // "unset" shows that a failed call leaves the buffers untouched.
        char subject[512] = "unset";
        char body[4096] = "unset";
        // The hash fills %NAME% with "Ann" in both the subject and the body.
        const int rc = VEMOMailReadByTagAndConvert("enu", tag.c_str(), subject, sizeof subject, body, sizeof body, hash);
        SLIBSzHashFree(hash);
        return std::to_string(rc) + "|" + subject + "|" + body;
    });
    EXPECT_EQ(text, GetParam().expected);
    EXPECT_THAT(TempMailFiles(root), IsEmpty());
}

// Subject lines keep the blank after "Subject:", while "Subject:No blank" has none. Blank lines
// right after the subject are dropped and the trailing blank of "Body of Ann " is trimmed. Lines
// before the subject line stay in the body, and the last section runs to the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailReadTest,
    ::testing::Values(
        ReadCase{"subject keeps its leading blank", "Tag", "0| Hello Ann|Body of Ann\nsecond line\n"},
        ReadCase{"text before the subject line stays in the body", "Tag2", "0|No blank|Intro line\nRest\n"},
        ReadCase{"a section ends at any line that begins with a bracket", "Tag2", "0|No blank|Intro line\nRest\n"},
        ReadCase{"no subject line", "NoSubject", "-1|unset|unset"},
        ReadCase{"a lone bracket line is no header", "NoSubject", "-1|unset|unset"},
        ReadCase{"missing section", "Absent", "-1|unset|unset"},
        ReadCase{"the last section runs to the end", "Short", "0| s|body\n"}),
    logtest::ByTitle<ReadCase>);

TEST(MailRead, AMissingSectionIsAnEventAndALogLine)
{
    testsupport::ApplianceRoot root;
    WriteTemplate(root, "enu", kTemplate);
    const std::string text = testinside::Run(root, [] {
        char subject[64];
        char body[64];
        // No hash is given; the missing section fails before any placeholder is needed.
        return std::to_string(VEMOMailReadByTagAndConvert("enu", "Absent", subject, sizeof subject, body, sizeof body,
                                                          nullptr));
    });
    EXPECT_EQ(text, "-1");
    // Records the event and logs both the missing tag and the failed send.
    EXPECT_THAT(Events(root), ElementsAre("0x11100000|Failed to found mail tag"));
    EXPECT_THAT(root.messages(), HasSubstr("Failed to read mail tag [Absent]."));
    EXPECT_THAT(root.messages(), HasSubstr("Failed to send email. (Failed to found mail tag)"));
}

TEST(MailRead, FailuresBeforeTheTemplateLeaveNoFileAndNoEvent)
{
    testsupport::ApplianceRoot root;
    WriteTemplate(root, "enu", kTemplate);
    const std::string text = testinside::Run(root, [] {
        char subject[64];
        char body[64];
        // A null tag, a language without a folder and a zero-sized subject buffer each fail before
        // a temporary file is made or an event recorded.
        return std::to_string(VEMOMailReadByTagAndConvert("enu", nullptr, subject, 64, body, 64, nullptr)) + " " +
               std::to_string(VEMOMailReadByTagAndConvert("deu", "Tag", subject, 64, body, 64, nullptr)) + " " +
               std::to_string(VEMOMailReadByTagAndConvert("enu", "Tag", subject, 0, body, 64, nullptr));
    });
    EXPECT_EQ(text, "-1 -1 -1");
    EXPECT_THAT(root.messages(), HasSubstr("bad parameter."));
    EXPECT_THAT(root.messages(), HasSubstr("Failed to open /usr/vemo/vemoman/ondrel/texts/deu/mails."));
    EXPECT_THAT(root.messages(), HasSubstr("Bad parameter."));
    EXPECT_THAT(Events(root), IsEmpty());
    EXPECT_THAT(TempMailFiles(root), IsEmpty());
}

TEST(MailRead, TheTextsAreCutToTheirBuffers)
{
    testsupport::ApplianceRoot root;
    WriteTemplate(root, "enu", kTemplate);
    const std::string text = testinside::Run(root, [] {
        char subject[5];
        char body[8];
        // The texts are cut to size minus the terminator: subject[5] keeps " Hel" (4 characters),
        // and body[8] keeps "Body of" (7).
        const int rc = VEMOMailReadByTagAndConvert("enu", "Tag", subject, sizeof subject, body, sizeof body, nullptr);
        return std::to_string(rc) + "|" + subject + "|" + body;
    });
    EXPECT_EQ(text, "0| Hel|Body of");
}

// A name made from the process id can be planted in /tmp before the
// sending, as a link to a file the sender (root) would then overwrite.
TEST(MailRead, ALinkPlantedAtThePidNameIsNeverFollowed)
{
    testsupport::ApplianceRoot root;
    WriteTemplate(root, "enu", kTemplate);
    testsupport::WriteFile(root.host("/etc/precious"), "keep me\n");
    const std::string text = testinside::Run(root, [] {
        const std::string planted = "/tmp/tempmail." + std::to_string(getpid());
        // The link stands at the temporary file's pid-based name, inside the appliance, before the
        // call.
        if (symlink("/etc/precious", planted.c_str()) != 0) return std::string("no link");
        char subject[64];
        char body[256];
        const int rc = VEMOMailReadByTagAndConvert("enu", "Tag", subject, sizeof subject, body, sizeof body, nullptr);
        struct stat st{};
        const bool linkKept = lstat(planted.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        unlink(planted.c_str());
        return std::to_string(rc) + (linkKept ? " link kept" : " link gone");
    });
    // The call still succeeds, the link remains a link, and the file it points at keeps its
    // contents.
    EXPECT_EQ(text, "0 link kept");
    EXPECT_EQ(testsupport::ReadFile(root.host("/etc/precious")), "keep me\n");
    EXPECT_THAT(TempMailFiles(root), IsEmpty());
}

TEST(MailRead, TheCallersHashIsNotChanged)
{
    testsupport::ApplianceRoot root;
    WriteTemplate(root, "enu", kTemplate);
    const std::string text = testinside::Run(root, [] {
        PSLIBSZHASH hash = SLIBSzHashAlloc(512);
        SLIBSzHashSetValue(&hash, "%NAME%", "Ann");
        SLIBSzHashSetValue(&hash, "%HOSTNAME%", "caller's");
        // Copies the hash's bytes as this test sizes its block: 20 + 8 per slot + the string area.
        const std::string before(reinterpret_cast<const char *>(hash), 20 + 8 * hash->nSlot + hash->cbArea);
        char subject[64];
        char body[256];
        // The convert step sets its own %HOSTNAME%; the caller's value must not be overwritten in
        // the caller's hash.
        const int rc = VEMOMailReadByTagAndConvert("enu", "Tag", subject, sizeof subject, body, sizeof body, hash);
        const std::string after(reinterpret_cast<const char *>(hash), before.size());
        SLIBSzHashFree(hash);
        return std::to_string(rc) + (before == after ? " unchanged" : " changed");
    });
    EXPECT_EQ(text, "0 unchanged");
}

// ---- VEMOMailTagConvert ---------------------------------------------------------

constexpr char kPlaceholders[] =
    "c=%COMPANY_NAME%\nh=%HOSTNAME%\ni=%IP_ADDR%\nu=%HTTP_URL%\nd=%DATE%\nt=%TIME%\nx=%X% %X%\n";

std::string ConvertInside(const testsupport::ApplianceRoot &root, bool network)
{
    // Runs inside: the file is rewritten in place with every placeholder filled.
    auto fn = [] {
        testsupport::WriteFile("/tmp/convert", kPlaceholders);
        PSLIBSZHASH hash = SLIBSzHashAlloc(512);
        SLIBSzHashSetValue(&hash, "%X%", "x-value");
        // The standard %HOSTNAME% wins over the caller's value, as the host-word line expected
        // below shows.
        SLIBSzHashSetValue(&hash, "%HOSTNAME%", "replaced by the standard one");
        const int rc = VEMOMailTagConvert("/tmp/convert", &hash);
        SLIBSzHashFree(hash);
        return std::to_string(rc) + "\n" + testsupport::ReadFile("/tmp/convert");
    };
    // Only the appliance's own network has the two interfaces %IP_ADDR% and %HTTP_URL% list.
    return network ? RunInNetwork(root, fn) : testinside::Run(root, fn);
}

struct ConvertCase {
    std::string title;
    std::map<std::string, std::string> settings;
    // "-" means no /etc/ddns.conf is written.
    std::string ddnsConf;  // "-" for none
    // Removes the factory settings file, so the company name falls back to the library's built-in
    // one.
    bool removeDefaults;
    std::string company;
    std::string urls;
    // Empty means the system log must stay empty.
    std::string logged;  // "" for no log line at all
};

void PrintTo(const ConvertCase &c, std::ostream *os)
{
    *os << c.title;
}


class MailConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(MailConvertTest, FillsTheStandardPlaceholders)
{
    const ConvertCase &c = GetParam();
    testsupport::ApplianceRoot root;
    SetKeys(root, "/etc/vemoinfo.conf", c.settings);
    SetKeys(root, "/etc.defaults/vemoinfo.conf", {{"mailfrom", "Brimbox Inc."}});
    if (c.removeDefaults) std::filesystem::remove(root.host("/etc.defaults/vemoinfo.conf"));
    if (c.ddnsConf != "-") testsupport::WriteFile(root.host("/etc/ddns.conf"), c.ddnsConf);
    const std::vector<std::string> lines = testsupport::Lines(ConvertInside(root, true));
    // The return code line plus the seven placeholder lines.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "c=" + c.company);
    EXPECT_EQ(lines[2], "h=" + HostWord());
    EXPECT_EQ(lines[3], "i=192.0.2.10, 198.51.100.7");
    EXPECT_EQ(lines[4], "u=" + c.urls);
    EXPECT_THAT(lines[5], ::testing::MatchesRegex("d=[0-9]{4}/[0-9]{2}/[0-9]{2}"));
    EXPECT_THAT(lines[6], ::testing::MatchesRegex("t=[0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(lines[7], "x=x-value x-value");
    if (c.logged.empty()) {
        EXPECT_EQ(root.messages(), "");
    } else {
        EXPECT_THAT(root.messages(), HasSubstr(c.logged));
    }
}

const std::string kTwoUrls = "http://192.0.2.10:5000/, http://198.51.100.7:5000/";
const std::string kDdns = "[Mine]\nhostname=box.example.net\nusername=u\npasswd=p\n";

// The DDNS URL is added only when ddns_update is "yes" in any case and the selected section
// exists. A missing selection, section or file logs a line and leaves the two interface URLs.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailConvertTest,
    ::testing::Values(
        ConvertCase{"two interfaces and a DDNS host", {{"ddns_update", "yes"}, {"ddns_select", "Mine"}}, kDdns, false,
                    "Brimbox Inc.", kTwoUrls + ", http://box.example.net:5000/", ""},
        ConvertCase{"DDNS off", {{"ddns_update", "no"}, {"ddns_select", "Mine"}}, kDdns, false, "Brimbox Inc.",
                    kTwoUrls, ""},
        ConvertCase{"DDNS on in capitals", {{"ddns_update", "YES"}, {"ddns_select", "Mine"}}, kDdns, false,
                    "Brimbox Inc.", kTwoUrls + ", http://box.example.net:5000/", ""},
        ConvertCase{"DDNS without a selection", {{"ddns_update", "yes"}}, kDdns, false, "Brimbox Inc.", kTwoUrls,
                    "Failed to get ddns_select of /etc/vemoinfo.conf."},
        ConvertCase{"DDNS entry missing", {{"ddns_update", "yes"}, {"ddns_select", "Other"}}, kDdns, false,
                    "Brimbox Inc.", kTwoUrls, "Failed to get DDNS info by select name Other."},
        ConvertCase{"DDNS file missing", {{"ddns_update", "yes"}, {"ddns_select", "Mine"}}, "-", false,
                    "Brimbox Inc.", kTwoUrls, "Failed to get DDNS info by select name Mine."},
        ConvertCase{"factory settings unreadable", {}, "-", true, "Brim Box", kTwoUrls, ""}),
    logtest::ByTitle<ConvertCase>);

TEST(MailConvert, ANullArgumentFails)
{
    PSLIBSZHASH hash = nullptr;
    // A null path, a null hash and a missing file each fail with -1.
    EXPECT_EQ(VEMOMailTagConvert(nullptr, &hash), -1);
    EXPECT_EQ(VEMOMailTagConvert("/nonexistent", nullptr), -1);
    EXPECT_EQ(VEMOMailTagConvert("/nonexistent", &hash), -1);
}

// ---- VEMODDNSConfigGet -------------------------------------------------------

struct DdnsCase {
    std::string title;
    std::string file;  // "-" for none
    std::string name;
    std::string expected;  // rc|name|hostname|username|passwd
    std::string logged;
};

void PrintTo(const DdnsCase &c, std::ostream *os)
{
    *os << c.title;
}


class DdnsTest : public ::testing::TestWithParam<DdnsCase> {};

TEST_P(DdnsTest, ReadsTheEntry)
{
    const DdnsCase &c = GetParam();
    testsupport::ApplianceRoot root;
    if (c.file != "-") testsupport::WriteFile(root.host("/etc/ddns.conf"), c.file);
    const std::string text = testinside::Run(root, [&c] {
        VEMODDNSCONF conf;
        // Zeroed, with "untouched" in the hostname, to show whether the call writes the record.
        std::memset(&conf, 0, sizeof conf);
        std::strcpy(conf.szHostname, "untouched");
        // Returns 1 for a complete entry, 0 for an absent or empty section, and -1 for a missing
        // key or file. A missing key still fills the keys that are there.
        const int rc = VEMODDNSConfigGet(c.name.c_str(), &conf);
        return std::to_string(rc) + "|" + conf.szName + "|" + conf.szHostname + "|" + conf.szUsername + "|" +
               conf.szPasswd;
    });
    EXPECT_EQ(text, c.expected);
    if (c.logged.empty()) {
        EXPECT_EQ(root.messages(), "");
    } else {
        EXPECT_THAT(root.messages(), HasSubstr(c.logged));
    }
}

// Longer than the hostname field, so the cut shows.
const std::string kLong(200, 'h');

// The name is cut to 15 characters ("LongNameOfSeven") and the hostname to 127.
INSTANTIATE_TEST_SUITE_P(
    Cases, DdnsTest,
    ::testing::Values(
        DdnsCase{"complete entry", "[A]\nhostname=a.example\nusername=ua\npasswd=pa\n[B]\nhostname=b.example\n", "A",
                 "1|A|a.example|ua|pa", ""},
        DdnsCase{"missing key", "[B]\nhostname=b.example\nusername=ub\n", "B", "-1|B|b.example|ub|",
                 "VEMODDNSConfigGet(ddns_config_get:"},
        DdnsCase{"absent section", "[A]\nhostname=a\nusername=u\npasswd=p\n", "C", "0||untouched||", ""},
        DdnsCase{"empty section", "[A]\n[B]\nhostname=b\n", "A", "0||untouched||", ""},
        DdnsCase{"long values are cut", "[LongNameOfSeventeen]\nhostname=" + kLong + "\nusername=u\npasswd=p\n",
                 "LongNameOfSeventeen", "1|LongNameOfSeven|" + kLong.substr(0, 127) + "|u|p", ""},
        DdnsCase{"no file", "-", "A", "-1||untouched||", "Failed to get section from /etc/ddns.conf by name A"}),
    logtest::ByTitle<DdnsCase>);

TEST(Ddns, ANullArgumentIsABadParameter)
{
    VEMODDNSCONF conf{};
    // The error code is cleared first, so the check below sees the one the failing call set.
    SLIBErrSetCode(SLIB_ERR_NONE);
    EXPECT_EQ(VEMODDNSConfigGet(nullptr, &conf), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00);
    // A null record also fails with -1.
    EXPECT_EQ(VEMODDNSConfigGet("A", nullptr), -1);
}

}  // namespace
