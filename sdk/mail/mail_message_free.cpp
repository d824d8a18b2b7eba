// The mail code's own release of a message record, for the paths where the
// SMTP library (whose free entry point does the same) is not loaded.
#include <cstdlib>
#include <cstring>

#include "mail_internal.h"

namespace slib::mail {

namespace {

void FreeNodes(VEMOSMTPADDR *node)
{
    while (node != nullptr) {
        VEMOSMTPADDR *next = node->pNext;
        std::free(node->szName);
        std::free(node->szAddr);
        std::free(node);
        node = next;
    }
}

}  // namespace

void FreeMessage(VEMOSMTP *pMsg)
{
    if (pMsg == nullptr) return;
    std::free(pMsg->szServer);
    std::free(pMsg->szUser);
    std::free(pMsg->szPass);
    FreeNodes(pMsg->pTo);
    FreeNodes(pMsg->pFrom);
    std::free(pMsg->szSubject);
    std::free(pMsg->szBody);
    std::free(pMsg->szHeaders);
    std::memset(pMsg, 0, sizeof *pMsg);
}

}  // namespace slib::mail
