// A notification to a given recipient, with the box's mail settings.
#include "slib/mail.h"

extern "C" void VEMOMailSendTo(const char *szTag, PSLIBSZHASH pHash, const char *szTo)
{
    VEMOMailSendMessage(szTag, pHash, szTo, nullptr);
}
