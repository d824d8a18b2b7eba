// The rewrite of the FTP chroot list shared by its addition and removal.
#ifndef SLIB_FTPUTIL_CHROOT_INTERNAL_H
#define SLIB_FTPUTIL_CHROOT_INTERNAL_H

#include <string>

#include "autoblock_internal.h"

namespace slib_autoblock {

enum class ChrootChange {
    kAdd,     // names the file lacks (ignoring case) are appended
    kRemove,  // lines naming one of the names (ignoring case) are dropped
};

// Rewrites "/usr/vemo/etc/ftpchroot.conf" without its comment lines and
// with the change; a missing file is created by an addition and left alone
// by a removal. szCaller names the operation in its log line. 0 or -1.
int RewriteChrootList(const SLIBSZLIST *names, ChrootChange change, const char *szCaller);

}  // namespace slib_autoblock

#endif
