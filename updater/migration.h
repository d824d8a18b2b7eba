// Configuration migration: the step flags decided from the old build, and
// the phases that run the steps around the flash write.
#pragma once

extern int gblRemoveRcAtalk;
extern int gblRemovePapdConf;
extern int gblAddFtpAccounts;
extern int gblRemoveProfile;
extern int gblRemoveJumboFrameScript;
extern int gblRenumberJumboMTU;
extern int gblUpdateFTPPassivePortRange;
extern int PhotoDbUpdateBits;
extern int gblDropMediaServerDb;
extern int gblUpdateRsyncdConf;
extern int gblMoveMTUValue;
extern int gblCheckRsyncdSecrets;
extern int gblCheckSmmspGroup;
extern int gblConvertUsbBackup;
extern int gblOpenPhotoEaDir;
extern int gblRewriteHomes;
extern int gblCreateVemoUserConf;
extern int gblAddMailAccounts;
extern int gblConvertNetBackup;
extern int gblConvertCodePages;
extern int gblCopyBondMTU;
extern int gblConvertFtpWriteOnly;
extern int gblDumpPackageDbs;
extern int gblReplaceAlbBond;
extern int gblConvertFTPBlockIP;
extern int gblRelinkSqueezeCenter;
extern int gblRemoveEventTest;

void SetConfigUpdateFlags(int oldBuild);

// The bond MTU copy applies only when "bond0" is the one active interface
// (up, not a bonding slave) and has no MTU setting of its own yet.
int BondIsOnlyActiveInterfaceWithoutMTU(void);
