// Frees users' FTP logins from their homes: takes them off the chroot list.
#include "ftputil_chroot_internal.h"

extern "C" int VEMOFTPDeleteChrootUser(const SLIBSZLIST *pList)
{
    return slib_autoblock::RewriteChrootList(pList, slib_autoblock::ChrootChange::kRemove, __func__);
}
