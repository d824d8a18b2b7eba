// Which configuration migration steps apply, decided from the build of the
// firmware being replaced. Every flag enables one step; the step table reads
// them as the steps' gates.
#include "migration.h"

UPDTMigrationFlags UPDTGateFlags(int b, bool bondOnlyActive)
{
    UPDTMigrationFlags f;
    f.gblRemoveRcAtalk = b <= 107;
    f.gblRemovePapdConf = b <= 210;
    f.gblAddFtpAccounts = b <= 229;
    f.gblRemoveProfile = b <= 250;
    f.gblRemoveJumboFrameScript = b <= 251;
    f.gblRenumberJumboMTU = b <= 308;
    f.gblUpdateFTPPassivePortRange = b <= 659;
    if (b >= 401 && b <= 424) f.PhotoDbUpdateBits |= 1;
    if (b >= 401 && b <= 481) f.PhotoDbUpdateBits |= 2;
    f.gblDropMediaServerDb = b <= 867;
    f.gblUpdateRsyncdConf = b <= 483;
    f.gblMoveMTUValue = b <= 547;
    f.gblCheckRsyncdSecrets = b <= 552;
    f.gblCheckSmmspGroup = b <= 555;
    f.gblConvertUsbBackup = b <= 681;
    f.gblOpenPhotoEaDir = b <= 702;
    f.gblRewriteHomes = b <= 770;
    f.gblCreateVemoUserConf = b <= 770;
    f.gblAddMailAccounts = b <= 775;
    f.gblConvertNetBackup = b <= 770;
    f.gblConvertCodePages = b <= 807;
    f.gblCopyBondMTU = b <= 865 && bondOnlyActive;
    f.gblConvertFtpWriteOnly = b <= 867;
    f.gblDumpPackageDbs = b <= 882;
    f.gblReplaceAlbBond = b <= 886;
    f.gblConvertFTPBlockIP = b <= 886;
    f.gblRelinkSqueezeCenter = b <= 887;
    f.gblRemoveEventTest = b <= 902;
    return f;
}

void SetConfigUpdateFlags(UPDTRun &run, int oldBuild)
{
    // The interfaces are asked only when the build could copy the bond MTU.
    const bool bondOnlyActive = oldBuild <= 865 && BondIsOnlyActiveInterfaceWithoutMTU() != 0;
    run.Flags() = UPDTGateFlags(oldBuild, bondOnlyActive);
}
