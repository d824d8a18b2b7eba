// What a batch of account changes carries on into other parts of the system
// once the account files are written and the user database is closed: guest
// access of the AFP service, the backup-server account, the home folders
// and the FTP chroot list. The caller holds lock_pw, lock_gr and lock_smb.
#ifndef SLIB_USER_SET_FOLLOWUPS_H
#define SLIB_USER_SET_FOLLOWUPS_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace slib::user {

inline constexpr const char *kAfpdConf = "/usr/vemo/etc/afpd.conf";

// The account "guest" was written with a password (withPassword) or without
// one: guest logins of the AFP service follow. A configuration without a
// "-uamlist" line, or one already as asked, is left alone; otherwise it is
// replaced whole and durably, with its own owner and mode. False with the
// library code set (0x0700, logged, when there is no configuration).
bool SetGuestAfpd(bool withPassword);

// Keeps the backup-server account in step with one written account that was
// given a password value: oldName is null for a creation. Every failure is
// logged (the password and the secret never are); false when one happened.
bool FollowBackupAccount(const char *oldName, const char *newName, const char *password);

// Whether "userHomeEnable" in "/etc/vemoinfo.conf" is "yes".
bool UserHomeEnabled();

// Moves the home folder of a renamed account to the new name's by rename(2);
// the target must not exist. Logs nothing: false with the library code set
// (0x1A00 a name that is no single path component, 0x0700 no old home,
// 0x2800 the rename failed, a target that exists included) and errno the
// rename's.
bool MoveHome(const std::string &oldName, const std::string &newName);

// Creates the home folder of a new account, mode 0755 (an existing folder
// is fine and keeps its mode) and gives it to the account; a link or another
// kind of file at its name is never followed. Failures are logged; false
// with the library code set.
bool CreateHome(const std::string &name, uid_t uid, gid_t gid);

// Carries renames (old name, new name) into the FTP chroot list: the old
// names on it are replaced by the new ones. False with the library code set.
bool FollowFtpChroot(const std::vector<std::pair<std::string, std::string>> &renames);

}  // namespace slib::user

#endif
