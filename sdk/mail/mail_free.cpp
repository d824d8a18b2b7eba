// Releases the strings of a mail settings record.
#include <cstdlib>
#include <cstring>

#include "slib/mail.h"

extern "C" void VEMOMailFree(VEMOMAILCONF *pConf)
{
    if (pConf == nullptr) return;
    std::free(pConf->szServer);
    std::free(pConf->szUser);
    std::free(pConf->szPass);
    std::free(pConf->szMail1);
    std::free(pConf->szMail2);
    std::memset(pConf, 0, sizeof *pConf);
}
