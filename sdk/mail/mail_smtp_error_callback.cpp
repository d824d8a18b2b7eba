// A failed sending becomes an event of the system event log, where the
// administrator sees it, and a line of the system log.
#include "mail_internal.h"
#include "slib/log.h"
#include "slib_module.h"

namespace {

constexpr uint32_t kMailFailedEvent = 0x11100000;
constexpr int kLevelError = 3;

}  // namespace

extern "C" void VEMOMailSMTPErrorCallBack(const char *szError)
{
    const char *text = szError != nullptr ? szError : "";
    VEMOLogSet(VEMOLOG_CLASS_SYS, kLevelError, kMailFailedEvent, text, nullptr, nullptr, nullptr);
    MAIL_LOG("Failed to send email. (%s)", text);
}
