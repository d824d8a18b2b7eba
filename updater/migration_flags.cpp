// Which configuration migration steps apply, decided from the build of the
// firmware being replaced. Every flag enables one step; the steps check
// their flags themselves.
#include "migration.h"

int gblRemoveRcAtalk;
int gblRemovePapdConf;
int gblAddFtpAccounts;
int gblRemoveProfile;
int gblRemoveJumboFrameScript;
int gblRenumberJumboMTU;
int gblUpdateFTPPassivePortRange;
int PhotoDbUpdateBits;
int gblDropMediaServerDb;
int gblUpdateRsyncdConf;
int gblMoveMTUValue;
int gblCheckRsyncdSecrets;
int gblCheckSmmspGroup;
int gblConvertUsbBackup;
int gblOpenPhotoEaDir;
int gblRewriteHomes;
int gblCreateVemoUserConf;
int gblAddMailAccounts;
int gblConvertNetBackup;
int gblConvertCodePages;
int gblCopyBondMTU;
int gblConvertFtpWriteOnly;
int gblDumpPackageDbs;
int gblReplaceAlbBond;
int gblConvertFTPBlockIP;
int gblRelinkSqueezeCenter;
int gblRemoveEventTest;

void SetConfigUpdateFlags(int b)
{
    if (b <= 107) gblRemoveRcAtalk = 1;
    if (b <= 210) gblRemovePapdConf = 1;
    if (b <= 229) gblAddFtpAccounts = 1;
    if (b <= 250) gblRemoveProfile = 1;
    if (b <= 251) gblRemoveJumboFrameScript = 1;
    if (b <= 308) gblRenumberJumboMTU = 1;
    if (b <= 659) gblUpdateFTPPassivePortRange = 1;
    if (b >= 401 && b <= 424) PhotoDbUpdateBits |= 1;
    if (b >= 401 && b <= 481) PhotoDbUpdateBits |= 2;
    if (b <= 867) gblDropMediaServerDb = 1;
    if (b <= 483) gblUpdateRsyncdConf = 1;
    if (b <= 547) gblMoveMTUValue = 1;
    if (b <= 552) gblCheckRsyncdSecrets = 1;
    if (b <= 555) gblCheckSmmspGroup = 1;
    if (b <= 681) gblConvertUsbBackup = 1;
    if (b <= 702) gblOpenPhotoEaDir = 1;
    if (b <= 770) gblRewriteHomes = 1;
    if (b <= 770) gblCreateVemoUserConf = 1;
    if (b <= 775) gblAddMailAccounts = 1;
    if (b <= 770) gblConvertNetBackup = 1;
    if (b <= 807) gblConvertCodePages = 1;
    if (b <= 865 && BondIsOnlyActiveInterfaceWithoutMTU()) gblCopyBondMTU = 1;
    if (b <= 867) gblConvertFtpWriteOnly = 1;
    if (b <= 882) gblDumpPackageDbs = 1;
    if (b <= 886) gblReplaceAlbBond = 1;
    if (b <= 886) gblConvertFTPBlockIP = 1;
    if (b <= 887) gblRelinkSqueezeCenter = 1;
    if (b <= 902) gblRemoveEventTest = 1;
}
