// Writes the download service's settings and signals its scheduler.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "daemon_signal.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib/grabwell.h"
#include "slib_module.h"

namespace {

enum class Kind { kBoolean, kNumber, kText, kOrder, kEncryption };

// One key: where its value is in the record and how it is written.
struct Key {
    const char *name;
    Kind kind;
    size_t offset;  // of the int, or of the text field
    size_t size;    // of the text field
};

#define GW_INT(key, kind, field) {key, Kind::kind, offsetof(VEMOGRABWELLINFO, field), 0}
#define GW_TEXT(key, field) \
    {key, Kind::kText, offsetof(VEMOGRABWELLINFO, field), sizeof(static_cast<VEMOGRABWELLINFO *>(nullptr)->field)}

// In the order they are written.
constexpr Key kKeys[] = {
    GW_INT("download_enabled", kBoolean, enabled),
    GW_INT("download_order", kOrder, order),
    GW_TEXT("download_when", szWhen),
    GW_INT("download_ul_rate", kNumber, ulRate),
    GW_INT("download_dl_rate", kNumber, dlRate),
    GW_INT("download_start_port", kNumber, startPort),
    GW_INT("download_end_port", kNumber, endPort),
    GW_INT("download_port_map_enabled", kBoolean, portMapEnabled),
    GW_INT("download_seeding_interval", kNumber, seedingInterval),
    GW_INT("download_seeding_ratio", kNumber, seedingRatio),
    GW_INT("download_enable_dht", kBoolean, enableDht),
    GW_INT("download_dhtport", kNumber, dhtPort),
    GW_INT("download_btencrypt", kEncryption, btEncrypt),
    GW_INT("download_btmaxpeers", kNumber, btMaxPeers),
    GW_INT("download_enable_amule", kBoolean, enableAmule),
    GW_INT("download_amule_ul_rate", kNumber, amuleUlRate),
    GW_INT("download_amule_dl_rate", kNumber, amuleDlRate),
    GW_INT("download_amule_tcp_port", kNumber, amuleTcpPort),
    GW_INT("download_amule_udp_port", kNumber, amuleUdpPort),
    GW_INT("download_amule_max_conn", kNumber, amuleMaxConn),
    GW_INT("download_amule_auto_connect", kNumber, amuleAutoConnect),
    GW_INT("download_amule_enable_obfuscation", kNumber, amuleObfuscation),
    GW_INT("download_amule_outgoing_obfuscation", kNumber, amuleOutgoingObfuscation),
    GW_INT("download_amule_only_obfuscation", kNumber, amuleOnlyObfuscation),
    GW_INT("download_amule_auto_update_server", kNumber, amuleAutoUpdateServer),
    GW_INT("download_maxtasks", kNumber, maxTasks),
    GW_TEXT("download_nzb_server", szNzbServer),
    GW_INT("download_nzb_port", kNumber, nzbPort),
    GW_INT("download_nzb_auth", kBoolean, nzbAuth),
    GW_TEXT("download_nzb_user", szNzbUser),
    GW_TEXT("download_nzb_password", szNzbPassword),
    GW_INT("download_nzb_numconn", kNumber, nzbNumConn),
    GW_INT("download_ftpmax_enable", kBoolean, ftpMaxEnable),
    GW_INT("download_ftpmax", kNumber, ftpMax),
    GW_INT("download_email_notification", kNumber, emailNotification),
    GW_TEXT("download_rapidshare_user", szRapidshareUser),
    GW_TEXT("download_rapidshare_password", szRapidsharePassword),
};

#undef GW_INT
#undef GW_TEXT

int Number(const VEMOGRABWELLINFO &info, const Key &key)
{
    int value = 0;
    std::memcpy(&value, reinterpret_cast<const char *>(&info) + key.offset, sizeof value);
    return value;
}

// A text field up to its zero, or all of it when it has none.
std::string_view Text(const VEMOGRABWELLINFO &info, const Key &key)
{
    const char *field = reinterpret_cast<const char *>(&info) + key.offset;
    return {field, strnlen(field, key.size)};
}

// The value of a key as written; false for an encryption value that is
// none of the three.
bool Value(const VEMOGRABWELLINFO &info, const Key &key, std::string &value)
{
    switch (key.kind) {
    case Kind::kBoolean:
        value = Number(info, key) != 0 ? "yes" : "no";
        return true;
    case Kind::kNumber:
        value = std::to_string(Number(info, key));
        return true;
    case Kind::kText:
        value = Text(info, key);
        return true;
    case Kind::kOrder:
        value = Number(info, key) == 1 ? "user" : "request";
        return true;
    case Kind::kEncryption:
        switch (Number(info, key)) {
        case GRABWELL_BTENCRYPT_AUTO: value = "auto"; return true;
        case GRABWELL_BTENCRYPT_ALWAYS: value = "always"; return true;
        case GRABWELL_BTENCRYPT_DISABLE: value = "disable"; return true;
        default: return false;
        }
    }
    return false;
}

// The settings lock, held until the end of the scope.
class SettingsLockHeld {
public:
    SettingsLockHeld() = default;
    ~SettingsLockHeld() { SLIBFileUnlock(SLIB_LOCK_VEMOINFO); }
    SettingsLockHeld(const SettingsLockHeld &) = delete;
    SettingsLockHeld &operator=(const SettingsLockHeld &) = delete;
};

// The decimal number at the start of the pid file's text (blanks and a sign
// before it allowed); 0 when there is none or it is out of range.
long LeadingNumber(const char *text)
{
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX) return 0;
    }
    return negative ? -value : value;
}

}  // namespace

extern "C" int VEMOGrabwellSchedulerSignal(int sig)
{
    const owner::UniqueFd fd(::open(SZF_SCHEDULER_PID, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return 0;  // no scheduler runs
        const int error = errno;
        SLIB_ERR_SET(error == EACCES ? SLIB_ERR_DENIED : SLIB_ERR_OPEN);
        SLIB_LOG("Failed to open scheduler pid. %s (%d)", std::strerror(error), error);
        return -1;
    }
    char text[1024] = {};
    ssize_t n;
    do {
        n = ::read(fd.get(), text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        SLIB_LOG("Failed to read scheduler pid");
        return -1;
    }
    const long pid = LeadingNumber(text);
    if (pid <= 0) return 0;
    switch (slib::SignalDaemon(static_cast<pid_t>(pid), sig, {"scheduler"})) {
    case slib::DaemonSignal::kSent:
    case slib::DaemonSignal::kGone:
        return 0;
    case slib::DaemonSignal::kRefused:
        // A stale pid file: the scheduler is gone and its pid is someone else's.
        SLIB_LOG("pid %ld of %s is not the scheduler, not signalled", pid, SZF_SCHEDULER_PID);
        return 0;
    case slib::DaemonSignal::kFailed:
        break;
    }
    const int error = errno;
    SLIB_ERR_SET(error == EPERM ? SLIB_ERR_DENIED : SLIB_ERR_BAD_PARAMETER);
    SLIB_LOG("Failed to send HUP to scheduler, reason=%s(%d)", std::strerror(error), error);
    return -1;
}

extern "C" int VEMOGrabwellInfoSet(const VEMOGRABWELLINFO *pInfo)
{
    if (pInfo == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // A quote would end the value early and a line break the line: either
    // way the rest of the text would become keys of its own.
    for (const Key &key : kKeys) {
        if (key.kind == Kind::kText && Text(*pInfo, key).find_first_of("\"\r\n") != std::string_view::npos) {
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            SLIB_LOG("%s takes no double quote or line break: nothing written", key.name);
            return -1;
        }
    }
    if (ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE, 5) != 0) {
        SLIB_LOG("There is an error here.");
        return -1;
    }
    const SettingsLockHeld held;
    std::string value;
    for (const Key &key : kKeys) {
        if (!Value(*pInfo, key, value)) {
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            SLIB_LOG("There is an error here.");
            return -1;
        }
        if (SLIBFileSetKeyValue(SZF_VEMOINFO_CONF, key.name, value.c_str(), "%s=\"%s\"\n") < 0) {
            SLIB_LOG("There is an error here.");
            return -1;
        }
    }
    // Signalled before the lock goes, once every key is in place.
    if (VEMOGrabwellSchedulerSignal(SIGHUP) != 0) SLIB_LOG("Failed to hup scheduled.");
    return 0;
}
