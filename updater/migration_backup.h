// Backup, rsync and package-data migrations: the rsync daemon's files,
// the USB and network backup sets and the packages' databases.
// Each step returns 0, or a negative number after logging its failure.
#pragma once

struct UPDTRun;

// Pre-flash: "/etc/rsyncd.conf" in the new form.
int UpdateRsyncdConf(UPDTRun &run);
// Pre-flash: every secret of "/etc/rsyncd.secrets" with its Base64 part.
int CheckAndUpdateRsyncdSecrets(UPDTRun &run);
// Pre-flash: the USB backup settings as a local backup set.
int UPDTConvertUsbBackup(UPDTRun &run);
// Pre-flash: the network backup sets' share lists, then MoveNetBackupConfigFiles.
int UPDTConvertNetBackup(UPDTRun &run);
// Each source's "configbackup.dss" of the network backup share moved into
// its "@app" folder. 0, or -1 when some source could not be handled.
int MoveNetBackupConfigFiles(void);
// Post-flash: the photo "@eaDir" directories opened.
int UPDTOpenPhotoEaDir(UPDTRun &run);
// Post-flash: the database server started, then UpdatePackageDatabases.
int UPDTDatabaseStep(UPDTRun &run);
// The package databases: the photo schema updates, the old media-server
// database dropped, the dumps the new firmware's database server is loaded
// from, the media index rebuilt. None of it can be taken back, so the
// migration runs it only after UPDTUpdateConfig succeeded. Always 0.
int UpdatePackageDatabases(UPDTRun &run);
// Section: the SqueezeCenter error-message files linked to the system's.
int UPDTRelinkSqueezeCenter(UPDTRun &run);
