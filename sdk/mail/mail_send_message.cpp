// Sends a notification without making the caller wait: a detached process
// builds the message from its template and hands it to the SMTP library,
// which is loaded only there.
//
// The sender is a grandchild: the caller reaps the short-lived child at
// once, and the grandchild, left to init, is never the caller's zombie.
// Both end with _exit: they hold copies of the caller's stdio buffers, and
// exit would write those out a second time into the caller's files.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail_internal.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

constexpr int kSubjectSize = 512;
constexpr int kBodySize = 4096;
constexpr int kFromNameSize = 128;
constexpr char kEncodedWordStart[] = "=?UTF-8?B?";
constexpr char kEncodedWordEnd[] = "?=";

bool Empty(const char *sz)
{
    return sz == nullptr || sz[0] == '\0';
}

// A language code names a folder of the templates: letters only, so that
// it can never climb out of it.
bool IsLanguageCode(const char *sz)
{
    if (Empty(sz)) return false;
    for (; *sz != '\0'; ++sz) {
        if (!std::isalpha(static_cast<unsigned char>(*sz))) return false;
    }
    return true;
}

std::string MailLanguage()
{
    char lang[8] = {};
    const int found = SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "maillang", lang, sizeof lang, 0);
    if (found <= 0 || lang[0] == '\0') {
        if (found > 0) SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);  // a key with an empty value has none
        SLIB_LOG("Failed to get maillang, use enu instead. vemoerr=[0x%04X]", SLIBErrGet());
        return slib::mail::kDefaultLanguage;
    }
    if (!IsLanguageCode(lang)) {
        SLIB_LOG("Refused maillang [%s]: not a language code, use enu instead.", lang);
        return slib::mail::kDefaultLanguage;
    }
    return lang;
}

std::string SenderName()
{
    char company[kFromNameSize] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_DEFAULTS, "mailfrom", company, sizeof company, 0) <= 0 ||
        company[0] == '\0') {
        std::snprintf(company, sizeof company, "Brimbox");
    }
    char name[kFromNameSize] = {};
    std::snprintf(name, sizeof name, "%s - %s", slib::mail::HostFirstWord().c_str(), company);
    return name;
}

// The longest start of the subject whose encoded word fits the subject
// field, cut between characters: a cut encoded word, or a cut UTF-8
// sequence, would not decode.
size_t EncodableLength(const char *subject)
{
    constexpr size_t room = kSubjectSize - 1 - (sizeof kEncodedWordStart - 1) - (sizeof kEncodedWordEnd - 1);
    constexpr size_t maxBytes = room / 4 * 3;
    size_t len = std::strlen(subject);
    if (len <= maxBytes) return len;
    len = maxBytes;
    while (len > 0 && (static_cast<unsigned char>(subject[len]) & 0xC0) == 0x80) --len;
    return len;
}

struct LibraryClose {
    void operator()(void *handle) const noexcept { dlclose(handle); }
};
using UniqueLibrary = std::unique_ptr<void, LibraryClose>;

// The message record and who releases it: the SMTP library once it is
// loaded, the mail code before.
struct Message {
    VEMOSMTP record{};
    VEMOSMTP_FREE_FN libraryFree = nullptr;
    Message() = default;
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
    ~Message()
    {
        if (libraryFree != nullptr) {
            libraryFree(&record);
        } else {
            slib::mail::FreeMessage(&record);
        }
    }
};

struct ConfHolder {
    VEMOMAILCONF conf{};
    bool owned = false;
    ~ConfHolder()
    {
        if (owned) VEMOMailFree(&conf);
    }
};

template <typename Fn>
Fn LookUp(void *library, const char *name)
{
    dlerror();
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) {
        const char *why = dlerror();
        SLIB_LOG("dlsym failed. (%s)", why != nullptr ? why : name);
        return nullptr;
    }
    return reinterpret_cast<Fn>(symbol);
}

// The sender's work; everything it holds is released when it returns.
void Send(const char *szTag, PSLIBSZHASH pHash, const char *szTo, const VEMOMAILCONF *pConf)
{
    ConfHolder settings;
    if (pConf == nullptr) {
        if (VEMOMailGet(&settings.conf) < 0) {
            SLIB_LOG("Failed to get mail setting.");
            return;
        }
        settings.owned = true;
        pConf = &settings.conf;
    }
    if (Empty(pConf->szServer) || Empty(pConf->szMail1)) return;

    const std::string lang = MailLanguage();
    char subject[kSubjectSize] = {};
    char body[kBodySize] = {};
    if (VEMOMailReadByTagAndConvert(lang.c_str(), szTag, subject, sizeof subject, body, sizeof body, pHash) < 0) {
        SLIB_LOG("Failed to get mail content.");
        return;
    }
    const std::string fromName = SenderName();

    // The library is closed after the record is released through it.
    UniqueLibrary library;
    Message message;
    if (VEMOMailFillSMTPStruct(&message.record, pConf, fromName.c_str(), szTo) < 0) {
        SLIB_LOG("Failed to fill SMTP struct.");
        return;
    }
    if (message.record.pTo == nullptr || Empty(message.record.pTo->szAddr)) {
        SLIB_LOG("There is no to email.");
        return;
    }
    if (message.record.pFrom == nullptr || Empty(message.record.pFrom->szAddr)) {
        SLIB_LOG("There is no from email.");
        return;
    }

    library.reset(dlopen(slib::mail::kSmtpLibrary, RTLD_NOW | RTLD_GLOBAL));
    if (!library) {
        const char *why = dlerror();
        SLIB_LOG("dlopen failed. (%s)\n", why != nullptr ? why : "");
        return;
    }
    const auto send = LookUp<VEMOSMTP_SEND_FN>(library.get(), "VEMOSMTPSendEmail");
    if (send == nullptr) return;
    const auto release = LookUp<VEMOSMTP_FREE_FN>(library.get(), "VEMOSMTPFreeVEMOSMTP");
    if (release == nullptr) return;
    const auto base64 = LookUp<VEMOSMTP_BASE64_FN>(library.get(), "SzBase64Encode");
    if (base64 == nullptr) return;
    message.libraryFree = release;

    const owner::UniqueMalloc<char> encoded(
        base64(reinterpret_cast<const unsigned char *>(subject), static_cast<int>(EncodableLength(subject))));
    if (!encoded) {
        SLIB_LOG("Failed to do base64 encode on subject.");
        return;
    }
    char encodedSubject[kSubjectSize] = {};
    std::snprintf(encodedSubject, sizeof encodedSubject, "%s%s%s", kEncodedWordStart, encoded.get(), kEncodedWordEnd);
    message.record.szSubject = strdup(encodedSubject);
    message.record.szBody = strdup(body);
    message.record.szHeaders = strdup(slib::mail::kExtraHeaders);
    if (message.record.szSubject == nullptr || message.record.szBody == nullptr ||
        message.record.szHeaders == nullptr) {
        SLIB_LOG("Failed to alloc memory for the message.");
        return;
    }
    send(&message.record, VEMOMailSMTPErrorCallBack);
}

// The detached sender's own set-up: no locks of the caller, no terminal,
// nothing on the caller's standard descriptors.
void Detach()
{
    setsid();
    SLIBFileLockCloseAll();
    const owner::UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null) {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(null.get(), fd);
    }
}

}  // namespace

extern "C" void VEMOMailSendMessage(const char *szTag, PSLIBSZHASH pHash, const char *szTo, const VEMOMAILCONF *pConf)
{
    if (Empty(szTag)) return;
    const pid_t child = fork();
    if (child < 0) {
        SLIB_LOG("Failed to fork(). errno=[%d/%m]", errno);
        return;
    }
    if (child == 0) {
        const pid_t sender = fork();
        if (sender < 0) {
            SLIB_LOG("Failed to fork(). errno=[%d/%m]", errno);
            _exit(0);
        }
        if (sender == 0) {
            Detach();
            Send(szTag, pHash, szTo, pConf);
            _exit(0);
        }
        _exit(0);
    }
    // The child only starts the sender: this wait is short.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}
