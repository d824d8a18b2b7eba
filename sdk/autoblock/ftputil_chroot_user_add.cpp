// Confines users' FTP logins to their homes: adds them to the chroot list.
#include "ftputil_chroot_internal.h"

extern "C" int VEMOFTPAddChrootUser(const SLIBSZLIST *pList)
{
    return slib_autoblock::RewriteChrootList(pList, slib_autoblock::ChrootChange::kAdd, __func__);
}
