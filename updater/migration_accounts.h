// Account and mail-service migrations: the system accounts, groups and
// files the new firmware expects, made from what older builds left.
// Each step returns 0, or a negative number after logging its failure.
#pragma once

struct UPDTRun;

// Pre-flash: the administrator joins group "smmsp" (the mail submission
// group), placed before "nobody" when that is a member.
int CheckAndUpdateSmmspGroup(UPDTRun &run);
// Section: the FTP system accounts ("ftp", "anonymous" and group "ftp"),
// with user-made accounts and a user-made group of those names copied to
// numbered names first.
int UPDTAddFtpAccounts(UPDTRun &run);
// Section: the home directories in "/etc/passwd" point into the homes share.
int UPDTRewritePasswdHomes(UPDTRun &run);
// Section: "/etc/vemouser.conf", one line for every local user.
int UPDTCreateVemoUserConf(UPDTRun &run);
// Section: the mail service's groups and accounts.
int UPDTAddMailAccounts(UPDTRun &run);

// Copies a user-made account (user id above 1024) of a name a system
// account needs to the first free numbered name ("ftp" -> "ftp3"), with the
// same password; the account itself stays. 0 when there was nothing to do
// or the copy was made, -1 otherwise.
int CopyConflictingUser(const char *name);

// The user database cannot be read without "/etc/vemouser.conf", which
// builds before the file's own step do not have: creates it empty (0644,
// on disk) when it is missing. true when the file is there.
bool UPDTEnsureVemoUserConf(void);
