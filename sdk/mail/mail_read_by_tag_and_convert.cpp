// Builds a notification's subject and body from the section of the mail
// templates that its tag names, with the placeholders filled.
//
// The section is copied into a temporary file that the placeholder
// replacement rewrites. Its name is made by mkstemp, never from the process
// id: the sender runs as root in a world-writable /tmp, where a predictable
// name can be planted beforehand as a link to any file. The file goes on
// every way out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace {

constexpr int kNewHashSize = 512;
constexpr char kSubjectKey[] = "Subject:";

class TempFile {
public:
    TempFile() = default;
    ~TempFile()
    {
        if (!path_.empty()) unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // The stream to write; null (errno set) when no file could be made.
    std::FILE *Create()
    {
        char name[] = "/tmp/tempmail.XXXXXX";
        const int fd = mkostemp(name, O_CLOEXEC);
        if (fd < 0) return nullptr;
        path_ = name;
        out_.reset(fdopen(fd, "w"));
        if (!out_) close(fd);
        return out_.get();
    }
    bool Close() { return owner::CloseFile(out_); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
    owner::UniqueFile out_;
};

// A copy of the caller's hash block: the standard placeholders go into the
// copy, which may move as it grows, so the caller's pointer stays valid.
PSLIBSZHASH CopyHash(const SLIBSZHASH *pHash)
{
    const size_t size = SLIB_SZHASH_HEADER_SIZE + sizeof(SLIBSZHASH_SLOT) * pHash->nSlot + pHash->cbArea;
    void *copy = std::malloc(size);
    if (copy != nullptr) std::memcpy(copy, pHash, size);
    return static_cast<PSLIBSZHASH>(copy);
}

// The tag of a section header line: the text between "[" and the first "]".
bool IsHeader(const char *line, size_t len)
{
    return len >= 3 && line[0] == '[';
}

bool HeaderNames(const char *line, const char *szTag)
{
    const char *close = std::strchr(line + 1, ']');
    const size_t tagLen = close != nullptr ? static_cast<size_t>(close - line - 1) : std::strcspn(line + 1, "\r\n");
    return std::strlen(szTag) == tagLen && std::strncmp(line + 1, szTag, tagLen) == 0;
}

enum class Copied { kDone, kNoSection, kWriteFailed };

// The lines of the tag's section, each trimmed at its end, onto out.
Copied CopySection(std::FILE *in, std::FILE *out, const char *szTag)
{
    char *raw = nullptr;
    size_t cap = 0;
    bool inside = false;
    bool found = false;
    Copied result = Copied::kNoSection;
    ssize_t len;
    while ((len = getline(&raw, &cap, in)) >= 0) {
        if (IsHeader(raw, static_cast<size_t>(len))) {
            if (inside) break;
            inside = HeaderNames(raw, szTag);
            found = found || inside;
            continue;
        }
        if (!inside) continue;
        VEMOMailTrimTail(raw);
        if (std::fputs(raw, out) == EOF || std::fputc('\n', out) == EOF) {
            MAIL_LOG("Failed to write [%s] to file. (%s)", raw, std::strerror(errno));
            result = Copied::kWriteFailed;
            found = false;
            break;
        }
    }
    std::free(raw);
    if (found) result = Copied::kDone;
    return result;
}

// Splits the finished text into subject and body.
int SplitMail(const char *path, char *szSubject, int cbSubject, char *szBody, int cbBody)
{
    const owner::UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        MAIL_LOG("Failed to open %s. (%s)", path, std::strerror(errno));
        return -1;
    }
    struct stat st{};
    if (fstat(fileno(in.get()), &st) != 0) {
        MAIL_LOG("Failed to stat file. (%s)", std::strerror(errno));
        return -1;
    }
    const long long size = st.st_size;
    const owner::UniqueMalloc<char> text(static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1)));
    if (!text) {
        MAIL_LOG("Failed to malloc(%lld).", size + 1);
        return -1;
    }
    const size_t got = std::fread(text.get(), 1, static_cast<size_t>(size), in.get());
    if (static_cast<long long>(got) != size) {
        VEMOMailSMTPErrorCallBack("Yee....Read mail failed. Size was not match.");
        MAIL_LOG("read file failed. (%d) != (%lld)", static_cast<int>(got), size);
        return -1;
    }
    text.get()[got] = '\0';

    // The subject line is a line of its own that begins with the key.
    char *subject = nullptr;
    for (char *p = text.get(); p != nullptr && *p != '\0';) {
        if (std::strncmp(p, kSubjectKey, sizeof kSubjectKey - 1) == 0) {
            subject = p;
            break;
        }
        p = std::strchr(p, '\n');
        if (p != nullptr) ++p;
    }
    char *newline = subject != nullptr ? std::strchr(subject, '\n') : nullptr;
    if (newline == nullptr) {
        MAIL_LOG("Bad email format.\n%s", text.get());
        return -1;
    }
    const char *subjectText = subject + sizeof kSubjectKey - 1;
    std::snprintf(szSubject, static_cast<size_t>(cbSubject), "%.*s", static_cast<int>(newline - subjectText),
                  subjectText);
    const char *after = newline + 1;
    while (*after == '\n' || *after == '\r' || *after == ' ' || *after == '\t') ++after;
    std::snprintf(szBody, static_cast<size_t>(cbBody), "%.*s%s", static_cast<int>(subject - text.get()), text.get(),
                  after);
    return 0;
}

}  // namespace

extern "C" int VEMOMailReadByTagAndConvert(const char *szLang, const char *szTag, char *szSubject, int cbSubject,
                                           char *szBody, int cbBody, PSLIBSZHASH pHash)
{
    slib::mail::UniqueHash hash(pHash != nullptr ? CopyHash(pHash) : SLIBSzHashAlloc(kNewHashSize));
    if (!hash) {
        MAIL_LOG("Failed to alloc memory for hash.");
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (szTag == nullptr || szLang == nullptr) {
        MAIL_LOG("bad parameter.");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string templatePath = std::string(slib::mail::kTemplateDir) + szLang + "/mails";
    const owner::UniqueFile in(std::fopen(templatePath.c_str(), "re"));
    if (!in) {
        MAIL_LOG("Failed to open %s. (%s)", templatePath.c_str(), std::strerror(errno));
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    TempFile temp;
    std::FILE *out = temp.Create();
    if (out == nullptr) {
        MAIL_LOG("Failed to open %s. (%s)", "/tmp/tempmail.XXXXXX", std::strerror(errno));
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    Copied copied = CopySection(in.get(), out, szTag);
    if (!temp.Close() && copied == Copied::kDone) {
        MAIL_LOG("Failed to write [%s] to file. (%s)", temp.path(), std::strerror(errno));
        copied = Copied::kWriteFailed;
    }
    if (copied != Copied::kDone) {
        VEMOMailSMTPErrorCallBack("Failed to found mail tag");
        MAIL_LOG("Failed to read mail tag [%s].", szTag);
        SLIB_ERR_SET(copied == Copied::kNoSection ? SLIB_ERR_NOT_FOUND : SLIB_ERR_WRITE);
        return -1;
    }
    PSLIBSZHASH h = hash.release();
    const int converted = VEMOMailTagConvert(temp.path(), &h);
    hash.reset(h);
    if (converted < 0) {
        VEMOMailSMTPErrorCallBack("Failed to convert mail content.");
        MAIL_LOG("Failed to convert mail.");
        return -1;
    }
    if (szSubject == nullptr || cbSubject <= 0 || szBody == nullptr || cbBody <= 0) {
        MAIL_LOG("Bad parameter.");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (SplitMail(temp.path(), szSubject, cbSubject, szBody, cbBody) < 0) {
        MAIL_LOG("Failed to get subject and content from temp file.");
        SLIB_ERR_SET(SLIB_ERR_FORMAT);
        return -1;
    }
    return 0;
}
