// Fills a mail text's placeholders: the standard ones (company, host name,
// the box's addresses and web addresses, date, time) join the caller's in
// the hash, then every key of the hash is replaced by its value in the file.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mail_internal.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib/log.h"
#include "slib/net.h"
#include "slib_module.h"

namespace {

constexpr int kMaxInterfaces = 8;
constexpr char kWebPort[] = ":5000/";

// The company name of the mails; the factory settings may not be readable.
std::string CompanyName()
{
    char value[256] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_DEFAULTS, "mailfrom", value, sizeof value, 0) < 0) return "Brim Box";
    return value;
}

// The IPv4 address of an interface, asked of the system by its name; empty
// when it has none.
std::string AddressOf(int sock, const char *name)
{
    ifreq req{};
    std::memcpy(req.ifr_name, name, strnlen(name, sizeof req.ifr_name - 1));
    req.ifr_addr.sa_family = AF_INET;
    if (ioctl(sock, SIOCGIFADDR, &req) != 0) return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto *addr = reinterpret_cast<const sockaddr_in *>(&req.ifr_addr);
    if (inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text) == nullptr) return {};
    return text;
}

// The addresses of the interfaces that are up and not bonding slaves.
std::vector<std::string> BoxAddresses()
{
    std::vector<std::string> addresses;
    VEMONETIFINFO info[kMaxInterfaces] = {};
    const int count = VEMONetGetInterfaceInfo(info, kMaxInterfaces, VEMONET_CLASS_NOT_SLAVE);
    if (count <= 0) return addresses;
    const owner::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) return addresses;
    for (int i = 0; i < count; ++i) {
        const std::string address = AddressOf(sock.get(), info[i].szName);
        if (!address.empty() && address != "0.0.0.0") addresses.push_back(address);
    }
    return addresses;
}

// The public host name when DDNS is on and its entry names one.
std::string DdnsHost()
{
    if (SLIBFileCheckKeyValue(SZF_VEMOINFO_CONF, "ddns_update", "yes", 0) != 1) return {};
    char select[128] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "ddns_select", select, sizeof select, 0) <= 0) {
        SLIB_LOG("Failed to get ddns_select of /etc/vemoinfo.conf.");
        return {};
    }
    VEMODDNSCONF ddns{};
    if (VEMODDNSConfigGet(select, &ddns) != 1) SLIB_LOG("Failed to get DDNS info by select name %s.", select);
    return ddns.szHostname;
}

std::string Join(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items) {
        if (!text.empty()) text += ", ";
        text += item;
    }
    return text;
}

bool SetStandardPlaceholders(PSLIBSZHASH *ppHash)
{
    const std::vector<std::string> addresses = BoxAddresses();
    std::vector<std::string> urls;
    for (const std::string &address : addresses) urls.push_back("http://" + address + kWebPort);
    if (const std::string host = DdnsHost(); !host.empty()) urls.push_back("http://" + host + kWebPort);

    SLIBTIMEDATE now{};
    char date[64] = {};
    char time[64] = {};
    if (SLIBTimeDateGet(&now) == 0) {
        std::snprintf(date, sizeof date, "%d/%02d/%02d", now.year, now.month, now.day);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.hour, now.minute, now.second);
    }
    const std::pair<const char *, std::string> values[] = {
        {"%COMPANY_NAME%", CompanyName()},
        {"%HOSTNAME%", slib::mail::HostFirstWord()},
        {"%IP_ADDR%", Join(addresses)},
        {"%HTTP_URL%", Join(urls)},
        {"%DATE%", date},
        {"%TIME%", time},
    };
    for (const auto &[key, value] : values) {
        if (SLIBSzHashSetValue(ppHash, key, value.c_str()) < 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int VEMOMailTagConvert(const char *szFile, PSLIBSZHASH *ppHash)
{
    if (szFile == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        MAIL_LOG("Bad parameter.");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!SetStandardPlaceholders(ppHash)) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    slib::mail::UniqueList keys(PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK));
    if (!keys) {
        MAIL_LOG("Failed to malloc for list.");
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    PSLIBSZLIST list = keys.release();
    const int count = SLIBSzHashEnumKey(*ppHash, &list);
    keys.reset(list);
    if (count < 0) {
        MAIL_LOG("Failed to malloc for list.");
        return -1;
    }
    for (int i = 0; i < static_cast<int>(keys->nItem); ++i) {
        const char *key = SLIBSzListGet(keys.get(), i);
        const char *value = SzSLIBSzHashGetValue(*ppHash, key);
        if (key == nullptr || key[0] == '\0' || value == nullptr) continue;
        // A key that is not in the text is no failure (0).
        if (SLIBFileReplaceSubStr(szFile, key, value) < 0) return -1;
    }
    return 0;
}
