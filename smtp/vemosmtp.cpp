// libvemosmtp.so: sends the appliance's notification mail over SMTP with
// libcurl. The mail code loads it at run time and finds it by the names of
// its three entry points, the only symbols it exports.
//
// The connection: plain SMTP without the secure flag; with it, implicit TLS
// (SMTPS) on port 465 and STARTTLS, which must succeed, on any other port.
// TLS always verifies the server's certificate chain against the system's
// CA bundle and its name against the server name (libcurl's defaults, set
// explicitly). The login is offered only when the record asks for AUTH.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "slib/mail.h"

// Checks a mail record, builds a message from it, and uploads that message to the SMTP server
// through one libcurl easy handle. VEMOSMTPSendEmail brackets each send with libcurl's global init
// and cleanup. Send refuses a bad record (Refusal, ExtraHeaders) before any connection is made.
// MessageText then assembles the header and the CRLF body, which ReadUpload feeds to libcurl from
// a string view. Failures reach the caller only as text through the callback, with the password
// masked. VEMOSMTPFreeVEMOSMTP releases a record whose strings and address nodes it frees with
// free(), and it wipes the password first.
#define VEMOSMTP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Time allowed for the TCP connect; kTotalTimeoutSeconds limits the whole transfer, including TLS,
// login and upload.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kTotalTimeoutSeconds = 300;
constexpr int kImplicitTlsPort = 465;
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard Base64 with '=' padding: every three input bytes become four digits. For example "Ma"
// (0x4D 0x61) leaves two bytes, v = 0x4D6100, giving T, W, E and one '=': "TWE=".
std::string Base64(const unsigned char *data, size_t len)
{
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        // The unsigned char operands promote to int, so shifting by 16 cannot lose bits of a
        // 24-bit group.
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kBase64Digits[(v >> 18) & 63];
        out += kBase64Digits[(v >> 12) & 63];
        out += kBase64Digits[(v >> 6) & 63];
        out += kBase64Digits[v & 63];
    }
    // A tail of one byte yields two digits plus "==", and a tail of two bytes yields three digits
    // plus "=". Zero input bytes give an empty string.
    if (len - i == 1) {
        const unsigned v = data[i] << 16;
        out += kBase64Digits[(v >> 18) & 63];
        out += kBase64Digits[(v >> 12) & 63];
        out += "==";
    } else if (len - i == 2) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kBase64Digits[(v >> 18) & 63];
        out += kBase64Digits[(v >> 12) & 63];
        out += kBase64Digits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Counts bytes 0x00 to 0x1F and DEL as control characters, so a tab is refused wherever this check
// applies.
bool HasControl(std::string_view text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

// Any byte at or above 0x80 makes the text non-ASCII, which sends a display name to the
// encoded-word form.
bool IsPlainAscii(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// An address as it goes between angle brackets: not empty, nothing that
// would end the command or the bracket.
bool IsAddress(const char *sz)
{
    // A null or empty address is refused before the other checks run.
    if (sz == nullptr || sz[0] == '\0') return false;
    const std::string_view text(sz);
    return !HasControl(text) && text.find_first_of("<> ") == std::string_view::npos;
}

// The display name as a header phrase: a quoted string when it is ASCII,
// an RFC 2047 encoded word otherwise.
std::string Phrase(std::string_view name)
{
    if (!IsPlainAscii(name)) {
        // The whole name goes into one encoded word, Base64 of its raw bytes.
        return "=?UTF-8?B?" + Base64(reinterpret_cast<const unsigned char *>(name.data()), name.size()) + "?=";
    }
    // An ASCII name such as a"b becomes "a\"b": only double quote and backslash are escaped inside
    // the quotes.
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Date in the form of RFC 5322, independent of the locale.
std::string DateHeader()
{
    static constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds east of UTC. For example an offset of -19800 s gives offset -330 min
    // and absOffset 330, printed as "-0530" (330/60 = 5 hours, 330%60 = 30 minutes).
    const long offset = local.tm_gmtoff / 60;
    const long absOffset = offset < 0 ? -offset : offset;
    char text[64];
    // The % 7 and % 12 keep the name tables in range. The names are fixed English, so strftime's
    // locale never enters.
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return text;
}

// Every line end of a text as CRLF: a lone LF or a lone CR becomes one.
std::string WithCrlf(std::string_view text)
{
    // For example "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n". An existing CRLF is kept as one line
    // end, not doubled.
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // Skips the LF of a CRLF pair so that it does not produce a second line end.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// The record's extra header lines, each "Name: value" ending in a newline:
// no empty line (it would end the header), no control character inside.
bool ExtraHeaders(const char *sz, std::string &out)
{
    // A null pointer and an empty string both mean no extra headers and succeed.
    if (sz == nullptr) return true;
    std::string_view rest(sz);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // Refuses an empty line, a line without a colon, and a line starting with a blank or tab,
        // so no continuation lines are accepted. A single trailing newline is allowed, since the
        // loop stops once rest is empty.
        if (line.empty() || HasControl(line) || line.find(':') == std::string_view::npos || line[0] == ' ' ||
            line[0] == '\t') {
            return false;
        }
        out.append(line);
        out += "\r\n";
        // The last line may lack its newline; npos ends the walk after it is appended.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

// Empty, or why the record cannot be sent as it is.
std::string Refusal(const VEMOSMTP &msg)
{
    // The checks run in this order and the first failure is reported. A server name with control
    // bytes is refused because it goes straight into the URL.
    if (msg.szServer == nullptr || msg.szServer[0] == '\0' || HasControl(msg.szServer)) return "no usable SMTP server";
    if (msg.port < 1 || msg.port > 65535) return "the SMTP port is out of range";
    if (msg.pFrom == nullptr || !IsAddress(msg.pFrom->szAddr)) return "the sender address is empty or malformed";
    if (msg.pFrom->szName != nullptr && HasControl(msg.pFrom->szName)) return "the sender name holds a control character";
    if (msg.pTo == nullptr) return "there is no recipient";
    // Every recipient node is checked; a recipient's szName is not checked, because MessageText
    // never uses it.
    for (const VEMOSMTPADDR *to = msg.pTo; to != nullptr; to = to->pNext) {
        if (!IsAddress(to->szAddr)) return "a recipient address is empty or malformed";
    }
    // A null subject is allowed and sent empty; the body is not checked, only normalized by
    // WithCrlf.
    if (msg.szSubject != nullptr && HasControl(msg.szSubject)) return "the subject holds a control character";
    return {};
}

// Requires a record that passed Refusal, so pFrom is not null. Recipients appear as bare
// addresses, and the subject is copied byte for byte, unencoded.
std::string MessageText(const VEMOSMTP &msg, const std::string &extraHeaders)
{
    std::string text = "From: ";
    if (msg.pFrom->szName != nullptr && msg.pFrom->szName[0] != '\0') {
        text += Phrase(msg.pFrom->szName) + " ";
    }
    text += "<" + std::string(msg.pFrom->szAddr) + ">\r\nTo: ";
    for (const VEMOSMTPADDR *to = msg.pTo; to != nullptr; to = to->pNext) {
        if (to != msg.pTo) text += ", ";
        text += "<" + std::string(to->szAddr) + ">";
    }
    text += "\r\nSubject: " + std::string(msg.szSubject != nullptr ? msg.szSubject : "") + "\r\n";
    text += "Date: " + DateHeader() + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    // The extra headers follow MIME-Version; the empty line after them separates the header from
    // the body.
    text += extraHeaders;
    text += "\r\n";
    text += WithCrlf(msg.szBody != nullptr ? msg.szBody : "");
    return text;
}

// Views the message text owned by Send, which must outlive curl_easy_perform.
struct Upload {
    std::string_view rest;
};

// libcurl's read callback copies at most size*count bytes per call. Returning 0 once the view is
// empty ends the upload.
size_t ReadUpload(char *buffer, size_t size, size_t count, void *user)
{
    auto *upload = static_cast<Upload *>(user);
    const size_t n = std::min(size * count, upload->rest.size());
    std::memcpy(buffer, upload->rest.data(), n);
    upload->rest.remove_prefix(n);
    return n;
}

// Deleters that let unique_ptr free the handle and the recipient list on every return path of
// Send.
struct EasyCleanup {
    void operator()(CURL *curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListCleanup {
    void operator()(curl_slist *list) const noexcept { curl_slist_free_all(list); }
};

// libcurl's text must never carry the password to the event log.
std::string Scrubbed(std::string text, const char *password)
{
    // An empty password returns the text unchanged; without this, find would match the empty
    // secret at every position forever.
    if (password == nullptr || password[0] == '\0') return text;
    const std::string_view secret(password);
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "********");
        // Skipping past the mask keeps a password that occurs within "********" (such as "*") from
        // being found again in its own replacement.
        at += 8;
    }
    return text;
}

void Report(VEMOSMTP_ERROR_CALLBACK callback, const std::string &text)
{
    // A null callback silently drops the report.
    if (callback != nullptr) callback(text.c_str());
}

int Send(const VEMOSMTP &msg, VEMOSMTP_ERROR_CALLBACK callback)
{
    if (const std::string why = Refusal(msg); !why.empty()) {
        Report(callback, "Refused to send the mail: " + why + ".");
        return -1;
    }
    std::string extraHeaders;
    if (!ExtraHeaders(msg.szHeaders, extraHeaders)) {
        Report(callback, "Refused to send the mail: an extra header line is malformed.");
        return -1;
    }
    const std::string text = MessageText(msg, extraHeaders);

    const bool implicitTls = msg.secure && msg.port == kImplicitTlsPort;
    const std::string url =
        std::string(implicitTls ? "smtps://" : "smtp://") + msg.szServer + ":" + std::to_string(msg.port);

    const std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
    if (!curl) {
        Report(callback, "Failed to start the SMTP client.");
        return -1;
    }
    // Building the list in a raw pointer lets a failed append free what was built so far. The
    // unique_ptr takes ownership only once the list is complete.
    curl_slist *rawList = nullptr;
    for (const VEMOSMTPADDR *to = msg.pTo; to != nullptr; to = to->pNext) {
        curl_slist *next = curl_slist_append(rawList, ("<" + std::string(to->szAddr) + ">").c_str());
        if (next == nullptr) {
            curl_slist_free_all(rawList);
            Report(callback, "Out of memory for the recipient list.");
            return -1;
        }
        rawList = next;
    }
    const std::unique_ptr<curl_slist, ListCleanup> recipients(rawList);
    const std::string from = "<" + std::string(msg.pFrom->szAddr) + ">";

    // libcurl writes its detailed message here during perform, so the buffer must stay alive until
    // after the call.
    char errorText[CURL_ERROR_SIZE] = {};
    Upload upload{text};
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its timeouts, which matters inside a host program with
    // its own signal handling.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Limits the handle to the two SMTP schemes.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_USE_SSL, msg.secure ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without auth, no credentials are set, so libcurl never attempts a login.
    if (msg.auth) {
        curl_easy_setopt(c, CURLOPT_USERNAME, msg.szUser != nullptr ? msg.szUser : "");
        curl_easy_setopt(c, CURLOPT_PASSWORD, msg.szPass != nullptr ? msg.szPass : "");
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    // The exact size of the message, taken from the same string ReadUpload serves.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // Prefers libcurl's detailed text over the generic text of the code, and trims trailing
        // line ends for a clean log line.
        std::string why = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        // The password is masked only when it was given to libcurl, since only then can it appear
        // in libcurl's text.
        Report(callback, Scrubbed(why, msg.auth ? msg.szPass : nullptr));
        return -1;
    }
    return 0;
}

void FreeNodes(VEMOSMTPADDR *node)
{
    // Saves pNext before freeing each node; the names and addresses may be null, which free
    // accepts.
    while (node != nullptr) {
        VEMOSMTPADDR *next = node->pNext;
        std::free(node->szName);
        std::free(node->szAddr);
        std::free(node);
        node = next;
    }
}

}  // namespace

VEMOSMTP_EXPORT int VEMOSMTPSendEmail(VEMOSMTP *pMsg, VEMOSMTP_ERROR_CALLBACK callback)
{
    if (pMsg == nullptr) {
        Report(callback, "Refused to send the mail: no message.");
        return -1;
    }
    // Global init and cleanup are paired around every send, so nothing stays initialized between
    // calls.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        Report(callback, "Failed to start the SMTP client.");
        return -1;
    }
    const int rc = Send(*pMsg, callback);
    curl_global_cleanup();
    return rc;
}

VEMOSMTP_EXPORT void VEMOSMTPFreeVEMOSMTP(VEMOSMTP *pMsg)
{
    if (pMsg == nullptr) return;
    std::free(pMsg->szServer);
    std::free(pMsg->szUser);
    if (pMsg->szPass != nullptr) {
        // Wipes the password bytes before the memory goes back to the allocator; explicit_bzero is
        // not optimized away.
        explicit_bzero(pMsg->szPass, std::strlen(pMsg->szPass));
        std::free(pMsg->szPass);
    }
    // pFrom is freed as a list, the same way as the recipients.
    FreeNodes(pMsg->pTo);
    FreeNodes(pMsg->pFrom);
    std::free(pMsg->szSubject);
    std::free(pMsg->szBody);
    std::free(pMsg->szHeaders);
    // Zeroing leaves only null pointers behind, so freeing the same record again frees nothing
    // twice.
    std::memset(pMsg, 0, sizeof *pMsg);
}

VEMOSMTP_EXPORT char *SzBase64Encode(const unsigned char *pData, int cbData)
{
    // A negative size, or a null pointer with bytes to read, gives nullptr. A zero size gives an
    // empty string.
    if (cbData < 0 || (pData == nullptr && cbData > 0)) return nullptr;
    const std::string text = Base64(pData, static_cast<size_t>(cbData));
    // The caller owns the copy and frees it with free(); strdup returns nullptr when memory runs
    // out.
    return strdup(text.c_str());
}
