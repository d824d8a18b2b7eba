// Reads the mail settings of /etc/vemoinfo.conf into an owned record.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "mail_internal.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

constexpr int kValueSize = 256;
constexpr int kDefaultPort = 25;

// One key; an absent key reads as an empty text. False only when the file
// could not be read (or the value does not fit), not for a missing key.
bool ReadKey(const char *key, char (&value)[kValueSize])
{
    value[0] = '\0';
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, key, value, kValueSize, 0) < 0) return false;
    return true;
}

// Decimal 1 to 65535; anything else (0, no number, a number with more after
// it, out of range) is the standard port.
int PortOf(const char *text)
{
    errno = 0;
    char *end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || port < 1 || port > 65535) return kDefaultPort;
    return static_cast<int>(port);
}

}  // namespace

extern "C" int VEMOMailGet(VEMOMAILCONF *pConf)
{
    if (pConf == nullptr) {
        MAIL_LOG("Bad parameter.");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::memset(pConf, 0, sizeof *pConf);
    char value[kValueSize];
    // The password passes through this buffer.
    struct Scrub {
        char *p;
        ~Scrub() { explicit_bzero(p, kValueSize); }
    } scrub{value};
    auto copy = [&](char *&field) {
        field = strdup(value);
        return field != nullptr;
    };
    auto fail = [&]() {
        VEMOMailFree(pConf);
        return -1;
    };

    if (!ReadKey("eventsmtp", value)) {
        MAIL_LOG("Failed to get SMTP server setting.");
        return fail();
    }
    if (!copy(pConf->szServer)) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return fail();
    }
    if (!ReadKey("eventport", value)) {
        MAIL_LOG("Failed to get SMTP port setting.");
        return fail();
    }
    pConf->port = PortOf(value);
    if (!ReadKey("eventauth", value)) {
        MAIL_LOG("Failed to get SMTP auth setting.");
        return fail();
    }
    pConf->auth = strcasecmp(value, "yes") == 0 ? 1 : 0;
    if (!ReadKey("eventuser", value)) {
        MAIL_LOG("Failed to get SMTP auth user.");
        return fail();
    }
    if (!copy(pConf->szUser)) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return fail();
    }
    if (!ReadKey("eventpass", value)) {
        MAIL_LOG("Failed to get SMTP auth pass.");
        return fail();
    }
    if (!copy(pConf->szPass)) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return fail();
    }
    if (!ReadKey("eventusessl", value)) {
        MAIL_LOG("Failed to get SMTP auth setting.");
        return fail();
    }
    pConf->secure = strcasecmp(value, "yes") == 0 ? 1 : 0;
    if (!ReadKey("eventmail1", value)) {
        MAIL_LOG("Failed to get SMTP auth pass.");
        return fail();
    }
    if (!copy(pConf->szMail1)) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return fail();
    }
    if (!ReadKey("eventmail2", value)) {
        MAIL_LOG("Failed to get SMTP auth pass.");
        return fail();
    }
    if (!copy(pConf->szMail2)) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return fail();
    }
    return 0;
}
