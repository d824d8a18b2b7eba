// A notification to the administrator's addresses of the mail settings.
#include "slib/mail.h"

extern "C" void VEMOMailSend(const char *szTag, PSLIBSZHASH pHash)
{
    VEMOMailSendTo(szTag, pHash, nullptr);
}
