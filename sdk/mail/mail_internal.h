// What the mail modules share: the "%s (%d) " log lines, the fixed paths,
// the checks on texts that end up in the SMTP dialogue, and the owners of
// the mail code's own blocks.
#ifndef SLIB_MAIL_INTERNAL_H
#define SLIB_MAIL_INTERNAL_H

#include <syslog.h>

#include <memory>
#include <string>

#include "slib/mail.h"
#include "slib/szlist.h"

// The mail code's second log form: "module (line) message".
#define MAIL_LOG(fmt, ...) \
    syslog(LOG_ERR, "%s (%d) " fmt, SLIB_MODULE, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace slib::mail {

inline constexpr char kTemplateDir[] = "/usr/vemo/vemoman/ondrel/texts/";
inline constexpr char kSmtpLibrary[] = "/lib/libvemosmtp.so";
inline constexpr char kDdnsConf[] = "/etc/ddns.conf";
inline constexpr char kDefaultLanguage[] = "enu";
// The fixed extra header lines of every notification.
inline constexpr char kExtraHeaders[] = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n";

// A carriage return or a line feed: either one in an address or a header
// value would end the SMTP command or header line it goes into, and what
// follows would be read as a command or a header of its own.
bool HasLineBreak(const char *sz);

// The host name up to its first blank, dot or tab; empty when it cannot be
// read.
std::string HostFirstWord();

// Releases the strings and nodes of a message record the mail code filled
// (malloc'ed, as the SMTP library's free expects) and zeroes it; the record
// itself is the caller's.
void FreeMessage(VEMOSMTP *pMsg);

struct HashFree {
    void operator()(SLIBSZHASH *p) const noexcept { SLIBSzHashFree(p); }
};
using UniqueHash = std::unique_ptr<SLIBSZHASH, HashFree>;

struct ListFree {
    void operator()(SLIBSZLIST *p) const noexcept { SLIBSzListFree(p); }
};
using UniqueList = std::unique_ptr<SLIBSZLIST, ListFree>;

}  // namespace slib::mail

#endif
