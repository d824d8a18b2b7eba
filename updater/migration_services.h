// Service-file migrations: network, FTP, file-sharing, crontab and
// legacy-layout settings of older builds in the new firmware's form.
// Each step returns 0, or a negative number after logging its failure.
#pragma once

struct UPDTRun;

// Pre-flash: the FTP passive ports within 128 (a failure ends the run, result 21).
int UpdateFTPPassivePortRange(UPDTRun &run);
// Pre-flash: the code-page keys as language codes.
int UPDTConvertCodePages(UPDTRun &run);
// Section: the legacy layout's "/etc/rc" and "/etc/fstab" and its writeable configuration.
int UPDTLegacyLayoutCleanUp(UPDTRun &run);
// Section: the "vacuumdb" lines of "/etc/crontab".
int UPDTRemoveVacuumdbLines(UPDTRun &run);
// Section: the old log clean-up line of "/etc/crontab".
int UPDTRemoveOldLogCleanUpLine(UPDTRun &run);
// Section: the jumbo-frame MTU value renumbered.
int UPDTRenumberJumboMTU(UPDTRun &run);
// Section: "MTUValue" moved to "eth0_mtu".
int UPDTMoveMTUValue(UPDTRun &run);
// Section: "eth0_mtu" copied to "bond0_mtu".
int UPDTCopyBondMTU(UPDTRun &run);
// Section: the share option "ftp write only" replaced.
int UPDTConvertFtpWriteOnly(UPDTRun &run);
// Section: adaptive load balancing on "bond0" replaced by active-backup.
int UPDTReplaceAlbBond(UPDTRun &run);
// Section: the FTP server's deny list moved to the auto-block list.
int AutoBlockConvertFTPBlockIP(UPDTRun &run);
// Section: key "eventtest" removed.
int UPDTRemoveEventTest(UPDTRun &run);

// Driver, before the flash driver's buffer is reserved: eth0 runs at 1500
// for the update when it runs jumbo frames (the stored "eth0_mtu" stays).
void UPDTPauseJumboFrames(UPDTRun &run);
// Driver, when the run ends whatever its result: eth0 back at the saved MTU.
void UPDTRestoreJumboFrames(UPDTRun &run);
