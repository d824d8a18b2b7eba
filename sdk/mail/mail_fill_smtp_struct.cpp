// Fills the message record for the SMTP library from the mail settings: the
// server and its login, the sender node and the recipient list. Every text
// that goes into an SMTP command or a header line is refused when it holds
// a line break.
#include <cstdlib>
#include <cstring>

#include "mail_internal.h"
#include "slib_module.h"

namespace {

bool Empty(const char *sz)
{
    return sz == nullptr || sz[0] == '\0';
}

// A copy of a text that may be null (then an empty one).
char *Copy(const char *sz)
{
    return strdup(sz != nullptr ? sz : "");
}

VEMOSMTPADDR *NewNode(const char *szName, const char *szAddr)
{
    auto *node = static_cast<VEMOSMTPADDR *>(std::calloc(1, sizeof(VEMOSMTPADDR)));
    if (node == nullptr) return nullptr;
    node->szAddr = Copy(szAddr);
    if (szName != nullptr) node->szName = Copy(szName);
    if (node->szAddr == nullptr || (szName != nullptr && node->szName == nullptr)) {
        std::free(node->szName);
        std::free(node->szAddr);
        std::free(node);
        return nullptr;
    }
    return node;
}

// The name of the first field with a line break, or null.
const char *LineBreakField(const VEMOMAILCONF *pConf, const char *szFromName, const char *szTo)
{
    using slib::mail::HasLineBreak;
    if (HasLineBreak(pConf->szServer)) return "server";
    if (HasLineBreak(pConf->szMail1)) return "eventmail1";
    if (HasLineBreak(pConf->szMail2)) return "eventmail2";
    if (HasLineBreak(szTo)) return "recipient";
    if (HasLineBreak(szFromName)) return "sender name";
    return nullptr;
}

}  // namespace

extern "C" int VEMOMailFillSMTPStruct(VEMOSMTP *pMsg, const VEMOMAILCONF *pConf, const char *szFromName,
                                      const char *szTo)
{
    if (pMsg == nullptr || pConf == nullptr || szFromName == nullptr) {
        MAIL_LOG("Bad parameter.");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (Empty(pConf->szServer)) {
        MAIL_LOG("SMTP server can't be empty.");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (const char *field = LineBreakField(pConf, szFromName, szTo); field != nullptr) {
        // The value itself stays out of the log: it is the injection.
        MAIL_LOG("Refused the %s: it holds a line break.", field);
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (Empty(szTo)) szTo = nullptr;

    std::memset(pMsg, 0, sizeof *pMsg);
    auto outOfMemory = [&]() {
        slib::mail::FreeMessage(pMsg);
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    };
    pMsg->szServer = Copy(pConf->szServer);
    if (pMsg->szServer == nullptr) return outOfMemory();
    pMsg->port = pConf->port;
    pMsg->auth = pConf->auth;
    if (pConf->auth) {
        pMsg->szUser = Copy(pConf->szUser);
        pMsg->szPass = Copy(pConf->szPass);
        if (pMsg->szUser == nullptr || pMsg->szPass == nullptr) return outOfMemory();
    }
    pMsg->secure = pConf->secure;

    pMsg->pFrom = NewNode(szFromName, !Empty(pConf->szMail1) ? pConf->szMail1 : szTo);
    if (pMsg->pFrom == nullptr) {
        MAIL_LOG("Failed to malloc pFrom.");
        return outOfMemory();
    }
    if (szTo != nullptr) {
        pMsg->pTo = NewNode(nullptr, szTo);
        if (pMsg->pTo == nullptr) {
            MAIL_LOG("Failed to malloc pTo.");
            return outOfMemory();
        }
        return 0;
    }
    if (!Empty(pConf->szMail1)) {
        pMsg->pTo = NewNode(nullptr, pConf->szMail1);
        if (pMsg->pTo == nullptr) {
            MAIL_LOG("Failed to malloc pTo.");
            return outOfMemory();
        }
    }
    if (!Empty(pConf->szMail2)) {
        VEMOSMTPADDR *second = NewNode(nullptr, pConf->szMail2);
        if (second == nullptr) {
            MAIL_LOG("Failed to calloc().");
            return outOfMemory();
        }
        second->pNext = pMsg->pTo;
        pMsg->pTo = second;
    }
    return 0;
}
