// The SMTP library "/lib/libvemosmtp.so" on its own: its Base64, the
// message it puts on the wire, what it refuses to send and the failure
// texts it reports. It is loaded the way the mail code loads it, inside a
// virtual appliance whose own network has the test server on its loopback.
#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mail_test_support.h"
#include "slib/mail.h"

using namespace mailtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::SmtpServer;
using testsupport::SmtpServerOptions;

namespace {

struct Library {
    void *handle = nullptr;
    // Holds the library opened the way the mail code opens it; ok() is true only when all three
    // entry points were found, and a test must check it before calling any pointer, since a failed
    // lookup leaves that pointer null.
    VEMOSMTP_SEND_FN send = nullptr;
    VEMOSMTP_FREE_FN release = nullptr;
    VEMOSMTP_BASE64_FN base64 = nullptr;

    explicit Library(const std::string &path)
    {
        // RTLD_NOW resolves every undefined symbol at load, so a library that cannot link fails
        // here and all three pointers stay null.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) return;
        send = reinterpret_cast<VEMOSMTP_SEND_FN>(dlsym(handle, "VEMOSMTPSendEmail"));
        release = reinterpret_cast<VEMOSMTP_FREE_FN>(dlsym(handle, "VEMOSMTPFreeVEMOSMTP"));
        base64 = reinterpret_cast<VEMOSMTP_BASE64_FN>(dlsym(handle, "SzBase64Encode"));
    }
    ~Library()
    {
        if (handle != nullptr) dlclose(handle);
    }
    bool ok() const { return send != nullptr && release != nullptr && base64 != nullptr; }
};

// The failure texts the callback got, one a line.
std::string g_reported;
// The callback handed to send: each call appends its text and a newline, so SendInside clears
// g_reported before each send and drops the last newline after it.
void Collect(const char *text)
{
    g_reported += std::string(text) + "\n";
}

VEMOSMTPADDR *Node(const char *name, const char *addr, VEMOSMTPADDR *next = nullptr)
{
    // Allocated with calloc and strdup so the library's release can free it; a null name stays
    // null, and next chains nodes, so Node(a, Node(b)) is the list a then b.
    auto *node = static_cast<VEMOSMTPADDR *>(std::calloc(1, sizeof(VEMOSMTPADDR)));
    node->szName = name != nullptr ? strdup(name) : nullptr;
    node->szAddr = strdup(addr);
    node->pNext = next;
    return node;
}

// A record as the mail code fills it: everything malloc'ed.
VEMOSMTP Message(int port, const char *fromName, const char *subject, const char *body, const char *headers)
{
    // Value-initialised, so auth, secure, szUser and szPass start at zero or null unless a test
    // sets them afterwards.
    VEMOSMTP msg{};
    msg.szServer = strdup("127.0.0.1");
    msg.port = port;
    msg.pFrom = Node(fromName, "box@example.com");
    // Two recipients, in this order, so the To header and the envelope recipients can be checked
    // in order.
    msg.pTo = Node(nullptr, "first@example.com", Node(nullptr, "second@example.com"));
    msg.szSubject = strdup(subject);
    msg.szBody = strdup(body);
    msg.szHeaders = strdup(headers);
    return msg;
}

// Extra header lines, each ended by a bare newline; the wire test expects the Content-Type line
// passed through unchanged.
constexpr char kHeaders[] = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n";

// The names the library defines for others to find: its dynamic symbol
// table read from the ELF file.
std::vector<std::string> DefinedDynamicSymbols(const std::string &path)
{
    const std::string elf = testsupport::ReadFile(path);
    std::vector<std::string> names;
    // A file shorter than an ELF header yields no names; the code reads it as a 64-bit ELF.
    if (elf.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    // Copies the i-th section header, found at e_shoff plus i times e_shentsize.
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, elf.data() + header.e_shoff + i * header.e_shentsize, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynsym = section(i);
        if (dynsym.sh_type != SHT_DYNSYM) continue;
        // The sh_link of a dynamic symbol table is the index of its string table; that table's
        // offset plus st_name gives each symbol's name.
        const Elf64_Shdr strtab = section(dynsym.sh_link);
        // Steps one Elf64_Sym at a time while a whole entry fits; a table of 72 bytes with 24-byte
        // entries yields three entries.
        for (size_t at = dynsym.sh_offset; at + sizeof(Elf64_Sym) <= dynsym.sh_offset + dynsym.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, elf.data() + at, sizeof sym);
            const int bind = ELF64_ST_BIND(sym.st_info);
            // Skips imports (SHN_UNDEF), the nameless null entry and local symbols, so only global
            // and weak definitions remain.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0 || bind == STB_LOCAL) continue;
            names.emplace_back(elf.data() + strtab.sh_offset + sym.st_name);
        }
    }
    // Sorted so the expectation below can list the names alphabetically, whatever order the table
    // holds them in.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SmtpLibrary, ExportsOnlyItsThreeEntryPoints)
{
    testsupport::ApplianceRoot root;
    EXPECT_THAT(DefinedDynamicSymbols(root.host("/lib/libvemosmtp.so")),
                ElementsAre("SzBase64Encode", "VEMOSMTPFreeVEMOSMTP", "VEMOSMTPSendEmail"));
}

TEST(SmtpLibrary, Base64IsTheStandardEncodingWithPadding)
{
    testsupport::ApplianceRoot root;
    const Library lib(root.host("/lib/libvemosmtp.so"));
    ASSERT_TRUE(lib.ok());
    // The "foo" prefixes cover one, two and no padding characters; the five-byte case holds a zero
    // byte, so the length argument and not a terminator decides what is encoded, and the last case
    // is multi-byte UTF-8 encoded byte by byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg=="},          {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="},
        {" Ä blocked", "IMOEIGJsb2NrZWQ="}};
    for (const auto &[in, out] : cases) {
        // Each result is heap memory the test releases with std::free.
        char *encoded = lib.base64(reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()));
        ASSERT_NE(encoded, nullptr) << in;
        EXPECT_EQ(std::string(encoded), out) << in;
        std::free(encoded);
    }
    // Null input and a negative length both give null rather than a string.
    EXPECT_EQ(lib.base64(nullptr, 3), nullptr);
    EXPECT_EQ(lib.base64(reinterpret_cast<const unsigned char *>("x"), -1), nullptr);
}

TEST(SmtpLibrary, FreeReleasesEverythingAndClearsTheRecord)
{
    testsupport::ApplianceRoot root;
    const Library lib(root.host("/lib/libvemosmtp.so"));
    ASSERT_TRUE(lib.ok());
    // Every pointer field is filled, credentials included, so release has all of them to free.
    VEMOSMTP msg = Message(25, "name", "s", "b", kHeaders);
    msg.auth = 1;
    msg.szUser = strdup("user");
    msg.szPass = strdup("pass");
    lib.release(&msg);
    const VEMOSMTP zero{};
    // After release the whole record must equal a zero record byte for byte, pointers and numbers
    // alike.
    EXPECT_EQ(std::memcmp(&msg, &zero, sizeof msg), 0);
    // Releasing an already cleared record and releasing null must both return quietly.
    lib.release(&msg);  // an empty record too
    lib.release(nullptr);
}

// Sends records from inside; the text is what the callback got per record.
ServerRun SendInside(const testsupport::ApplianceRoot &root, const SmtpServerOptions &options,
                     const std::function<std::vector<VEMOSMTP>(int port)> &make, int expected)
{
    // The library path is the one seen inside the appliance, where the root is /; the server's
    // port is only known once it has started.
    return RunWithServer(root, options, [&](SmtpServer &server) {
        Library lib("/lib/libvemosmtp.so");
        if (!lib.ok()) return std::string("<no library>");
        std::string text;
        for (VEMOSMTP &msg : make(server.port())) {
            g_reported.clear();
            const int rc = lib.send(&msg, Collect);
            // One line per record, "rc|texts"; a single refusal gives "-1|Refused to send the
            // mail: ...." and a success with no text gives "0|".
            if (!g_reported.empty()) g_reported.pop_back();
            text += std::to_string(rc) + "|" + g_reported + "\n";
            // Each record is released whatever send returned, so the strdup'ed fields are freed in
            // every case.
            lib.release(&msg);
        }
        // With expected 0 there is no wait, for runs where nothing should arrive; otherwise too
        // few messages show up as "no message" in the text.
        if (expected > 0 && !server.WaitForMessages(expected)) text += "no message\n";
        return text;
    });
}

TEST(SmtpLibrary, PutsTheHeadersAndACrlfBodyOnTheWire)
{
    testsupport::ApplianceRoot root;
    const ServerRun run = SendInside(
        root, {},
        [](int port) {
            // The first body mixes bare LF, CRLF, a line starting with a dot and an empty line;
            // the expected body shows every line ended by CRLF and a CRLF added after "last".
            return std::vector<VEMOSMTP>{
                Message(port, "bôx - Brimbox", "=?UTF-8?B?IEhlbGxv?=", "line 1\nline 2\r\n.dot line\n\nlast", kHeaders),
                Message(port, "say \"hi\"", "=?UTF-8?B?eA==?=", "x\n", "X-Extra: 1\n")};
        },
        2);
    EXPECT_EQ(run.text, "0|\n0|\n");
    ASSERT_EQ(run.mails.size(), 2u);
    const testsupport::SpooledMail &mail = run.mails[0];
    EXPECT_EQ(mail.from, "box@example.com");
    EXPECT_THAT(mail.to, ElementsAre("first@example.com", "second@example.com"));
    // A display name with non-ASCII bytes goes out as a UTF-8 B-encoded word; the ASCII name with
    // quotes checked below becomes a quoted string with escaped quotes.
    EXPECT_EQ(testsupport::HeaderOf(mail.data, "From"), "=?UTF-8?B?YsO0eCAtIEJyaW1ib3g=?= <box@example.com>");
    // Recipients without names appear in angle brackets, joined by ", ".
    EXPECT_EQ(testsupport::HeaderOf(mail.data, "To"), "<first@example.com>, <second@example.com>");
    // The subject is passed through as the caller gave it, already encoded.
    EXPECT_EQ(testsupport::HeaderOf(mail.data, "Subject"), "=?UTF-8?B?IEhlbGxv?=");
    EXPECT_EQ(testsupport::HeaderOf(mail.data, "MIME-Version"), "1.0");
    EXPECT_THAT(testsupport::HeaderOf(mail.data, "Date"),
                ::testing::MatchesRegex("[A-Z][a-z]{2}, [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [-+][0-9]{4}"));
    EXPECT_EQ(testsupport::HeaderOf(mail.data, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(testsupport::BodyOf(mail.data), "line 1\r\nline 2\r\n.dot line\r\n\r\nlast\r\n");
    EXPECT_EQ(testsupport::HeaderOf(run.mails[1].data, "From"), "\"say \\\"hi\\\"\" <box@example.com>");
    EXPECT_EQ(testsupport::HeaderOf(run.mails[1].data, "X-Extra"), "1");
}

// title names the case in test names and output, spoil turns a good record bad, and reported is
// the text between "Refused to send the mail: " and the final period.
struct RefusedCase {
    std::string title;
    std::function<void(VEMOSMTP &)> spoil;
    std::string reported;
};

// Makes gtest print the case's title rather than the bytes of the struct.
void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.title;
}

class SmtpRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

// A record that would inject commands or headers is refused with a text and
// nothing goes out: the good message sent after it is the server's first.
TEST_P(SmtpRefusalTest, NothingIsSent)
{
    testsupport::ApplianceRoot root;
    const RefusedCase &c = GetParam();
    const ServerRun run = SendInside(
        root, {},
        [&c](int port) {
            VEMOSMTP bad = Message(port, "name", "=?UTF-8?B?eA==?=", "body", kHeaders);
            c.spoil(bad);
            // The spoiled record goes first and a good one after it, so a spoiled record that
            // slipped through would be the server's first message.
            return std::vector<VEMOSMTP>{bad, Message(port, "name", "=?UTF-8?B?Z29vZA==?=", "good", kHeaders)};
        },
        1);
    // The refused record gets exactly one callback text and rc -1; the good one then gets rc 0 and
    // none.
    EXPECT_EQ(run.text, "-1|Refused to send the mail: " + c.reported + ".\n0|\n");
    ASSERT_EQ(run.mails.size(), 1u);
    EXPECT_EQ(testsupport::HeaderOf(run.mails[0].data, "Subject"), "=?UTF-8?B?Z29vZA==?=");
}

// Frees the malloc'ed field and stores a strdup copy, so the library's release can still free the
// record.
void Replace(char *&field, const char *text)
{
    std::free(field);
    field = strdup(text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpRefusalTest,
    ::testing::Values(
        RefusedCase{"line break in the sender name",
                    [](VEMOSMTP &m) { Replace(m.pFrom->szName, "n\r\nBcc: evil@example.com"); },
                    "the sender name holds a control character"},
        RefusedCase{"line break in the sender address",
                    [](VEMOSMTP &m) { Replace(m.pFrom->szAddr, "a@x>\r\nRCPT TO:<evil@example.com"); },
                    "the sender address is empty or malformed"},
        RefusedCase{"empty sender address", [](VEMOSMTP &m) { Replace(m.pFrom->szAddr, ""); },
                    "the sender address is empty or malformed"},
        RefusedCase{"line break in a recipient",
                    [](VEMOSMTP &m) { Replace(m.pTo->pNext->szAddr, "b@x\nDATA"); },
                    "a recipient address is empty or malformed"},
        RefusedCase{"bracket in a recipient", [](VEMOSMTP &m) { Replace(m.pTo->szAddr, "b@x> <evil@example.com"); },
                    "a recipient address is empty or malformed"},
        RefusedCase{"line break in the subject",
                    [](VEMOSMTP &m) { Replace(m.szSubject, "x\r\nBcc: evil@example.com"); },
                    "the subject holds a control character"},
        RefusedCase{"empty line in the extra headers",
                    [](VEMOSMTP &m) { Replace(m.szHeaders, "X-A: 1\n\nInjected body\n"); },
                    "an extra header line is malformed"},
        RefusedCase{"carriage return in the extra headers",
                    [](VEMOSMTP &m) { Replace(m.szHeaders, "X-A: 1\rBcc: evil@example.com\n"); },
                    "an extra header line is malformed"},
        RefusedCase{"no recipient",
                    [](VEMOSMTP &m) {
                        // Empties the recipient list: pTo is unlinked and each node's address and
                        // the node are freed; Message gives recipients a null name, so there is no
                        // name to free.
                        VEMOSMTP only{};
                        only.pTo = m.pTo;
                        m.pTo = nullptr;
                        while (only.pTo != nullptr) {
                            VEMOSMTPADDR *next = only.pTo->pNext;
                            std::free(only.pTo->szAddr);
                            std::free(only.pTo);
                            only.pTo = next;
                        }
                    },
                    "there is no recipient"},
        RefusedCase{"port out of range", [](VEMOSMTP &m) { m.port = 0; }, "the SMTP port is out of range"}),
    logtest::ByTitle<RefusedCase>);

TEST(SmtpLibrary, AFailedConnectionReportsLibcurlsText)
{
    testsupport::ApplianceRoot root;
    // No SMTP server here, only the private network with its interfaces; the result is "rc text".
    const std::string text = RunInNetwork(root, [] {
        Library lib("/lib/libvemosmtp.so");
        if (!lib.ok()) return std::string("<no library>");
        // Port 1 with no listener makes the connection fail, and the callback's text must name
        // both host and port.
        VEMOSMTP msg = Message(1, "name", "s", "body", kHeaders);  // nothing listens on port 1
        g_reported.clear();
        const int rc = lib.send(&msg, Collect);
        lib.release(&msg);
        return std::to_string(rc) + " " + g_reported;
    });
    EXPECT_THAT(text, ::testing::StartsWith("-1 "));
    EXPECT_THAT(text, HasSubstr("127.0.0.1"));
    EXPECT_THAT(text, HasSubstr("port 1"));
}

// AUTH only when the record asks for it: a server that requires a login
// refuses the mail of a record without the flag, though it holds a login.
TEST(SmtpLibrary, TheLoginIsOfferedOnlyWithTheAuthFlag)
{
    testsupport::ApplianceRoot root;
    // The test CA goes into the root's CA bundle so the library really verifies the server's
    // certificate; the returned paths are the ones seen inside, where the server reads them.
    const testsupport::TestCertificates tls = InstallTestCa(root);
    SmtpServerOptions options;
    options.tls = SmtpServerOptions::Tls::kStartTls;
    options.certFile = tls.serverCert;
    options.keyFile = tls.serverKey;
    options.login = "mailer";
    options.password = "pw";
    // Both records are secure and carry the same credentials; only the second sets auth, and just
    // one message is awaited.
    const ServerRun run = SendInside(
        root, options,
        [](int port) {
            VEMOSMTP without = Message(port, "n", "s", "b", kHeaders);
            without.secure = 1;
            without.szUser = strdup("mailer");
            without.szPass = strdup("pw");
            VEMOSMTP with = Message(port, "n", "s", "b", kHeaders);
            with.secure = 1;
            with.auth = 1;
            with.szUser = strdup("mailer");
            with.szPass = strdup("pw");
            return std::vector<VEMOSMTP>{without, with};
        },
        1);
    const std::vector<std::string> lines = testsupport::Lines(run.text);
    ASSERT_EQ(lines.size(), 2u) << run.text;
    EXPECT_THAT(lines[0], ::testing::StartsWith("-1|"));
    // The refused record gives "-1|" with the library's text; the record with the auth flag
    // succeeds with no text.
    EXPECT_EQ(lines[1], "0|");
    ASSERT_EQ(run.mails.size(), 1u);
    // The spooled mail records the login used and that the session ran over TLS.
    EXPECT_EQ(run.mails[0].login, "mailer");
    EXPECT_TRUE(run.mails[0].tls);
}

// Without the secure flag the library never starts TLS, even when offered.
TEST(SmtpLibrary, WithoutTheSecureFlagTheMailGoesPlain)
{
    testsupport::ApplianceRoot root;
    const testsupport::TestCertificates tls = InstallTestCa(root);
    SmtpServerOptions options;
    options.tls = SmtpServerOptions::Tls::kStartTls;
    options.certFile = tls.serverCert;
    options.keyFile = tls.serverKey;
    // The record sets no secure flag; expected is 0, so nothing is awaited from the server.
    const ServerRun run = SendInside(
        root, options, [](int port) { return std::vector<VEMOSMTP>{Message(port, "n", "s", "b", kHeaders)}; }, 0);
    // The server requires STARTTLS: the plain mail is refused there.
    EXPECT_THAT(run.text, ::testing::StartsWith("-1|"));
    EXPECT_THAT(run.mails, IsEmpty());
}

}  // namespace
