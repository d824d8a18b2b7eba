// libvemosmtp.so: sends the appliance's notification mail. Placeholder until
// the SMTP client lands: every sending fails through the callback.
#include <cstdlib>

#include "slib/mail.h"

extern "C" int VEMOSMTPSendEmail(VEMOSMTP *pMsg, VEMOSMTP_ERROR_CALLBACK callback)
{
    (void)pMsg;
    if (callback != nullptr) callback("sending is not built");
    return -1;
}

extern "C" void VEMOSMTPFreeVEMOSMTP(VEMOSMTP *pMsg)
{
    (void)pMsg;
}

extern "C" char *SzBase64Encode(const unsigned char *pData, int cbData)
{
    (void)pData;
    (void)cbData;
    return nullptr;
}
