// Service-file migrations, the settings keys and the network: the FTP passive
// ports, the code pages, the jumbo-frame MTU keys, the bond, the "eventtest"
// key, and the jumbo-frame pause the driver holds around the whole update.
#include "migration_services.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run_state.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/net.h"
#include "updater.h"

namespace {

// The sections' lines carry the name of the configuration update.
constexpr const char *kConfig = "UPDTUpdateConfig";
constexpr const char *kLineFormat = "%s=\"%s\"\n";

// A port as the FTP server takes it: decimal digits only, 1 to 65535.
bool ParsePort(const char *text, long *port)
{
    if (text[0] == '\0' || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 5) return false;
    *port = std::strtol(text, nullptr, 10);
    return *port >= 1 && *port <= 65535;
}

struct CodePage {
    int number;
    const char *language;
};
constexpr CodePage kCodePages[] = {
    {852, "plk"}, {866, "rus"}, {932, "jpn"}, {936, "chs"}, {949, "krn"}, {950, "cht"}, {1254, "trk"},
};

const char *LanguageOf(int codePage)
{
    for (const CodePage &c : kCodePages) {
        if (c.number == codePage) return c.language;
    }
    return "enu";
}

// A value a run already converted (or the new firmware wrote): letters only.
bool IsLanguageCode(const char *value)
{
    if (value[0] == '\0') return false;
    for (const char *c = value; *c != '\0'; ++c) {
        if (!std::isalpha(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

}  // namespace

int UpdateFTPPassivePortRange(UPDTRun &)
{
    char low[128] = {};
    char high[128] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "ftplowport", low, sizeof low, 0) < 0) {
        UPDT_LOG_SRC("SLIBFileGetKeyValue(SZF_VEMO_INFO, SZK_FTP_LOW_PORT) fail");
        return -1;
    }
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "ftphighport", high, sizeof high, 0) < 0) {
        UPDT_LOG_SRC("SLIBFileGetKeyValue(SZF_VEMO_INFO, SZK_FTP_HIGH_PORT) fail");
        return -1;
    }
    // Only a range the server could have used is narrowed: a missing or
    // broken port would turn into a high port below 128 or above 65535.
    long lowPort = 0;
    long highPort = 0;
    if (!ParsePort(low, &lowPort) || !ParsePort(high, &highPort) || lowPort > highPort) return 0;
    if (highPort - lowPort + 1 <= 128) return 0;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(lowPort + 127));
    if (VEMOINFOSetKeyValue("ftphighport", buf) < 0) {
        UPDT_LOG_SRC("VEMOINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[%s]) fail", buf);
        return -1;
    }
    return 0;
}

namespace {

// One key: a code-page number becomes its language code.
void UpdateCodepageKey(const char *key)
{
    char value[8] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, key, value, sizeof value, 0) <= 0) {
        std::snprintf(value, sizeof value, "%s", "850");
    } else if (IsLanguageCode(value)) {
        // Converted by an earlier run that a power cut ended: parsed as a
        // number it would become "enu".
        return;
    }
    const char *language = LanguageOf(static_cast<int>(std::strtol(value, nullptr, 10)));
    if (VEMOINFOSetKeyValue(key, language) < 0) {
        UPDT_LOG_TEXT("%s (%d) Failed to set key [%s] to value [%s]", __func__, __LINE__, key, language);
    }
}

}  // namespace

int UPDTConvertCodePages(UPDTRun &)
{
    UpdateCodepageKey("codepage");
    UpdateCodepageKey("codepage_mediaservice");
    SLIBFileRemoveKey(SZF_VEMOINFO_CONF, "codepage_apple");
    return 0;
}

int UPDTRenumberJumboMTU(UPDTRun &)
{
    char value[32] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "MTUValue", value, sizeof value, 0) <= 0) return 0;
    const char *renumbered = std::strcmp(value, "4074") == 0 ? "4000" : std::strcmp(value, "9000") == 0 ? "8000" : nullptr;
    if (renumbered == nullptr) return 0;
    if (SLIBFileSetKeyValue(SZF_VEMOINFO_CONF, "MTUValue", renumbered, kLineFormat) < 0) {
        UPDT_LOG_TEXT("%s(%d) Failed to update MTUValue in /etc/vemoinfo.conf.", kConfig, __LINE__);
        return -1;
    }
    return 0;
}

int UPDTMoveMTUValue(UPDTRun &)
{
    char value[32] = {};
    const int read = SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "MTUValue", value, sizeof value, 0);
    if (read <= 0) return read < 0 ? -1 : 0;
    if (SLIBFileSetKeyValue(SZF_VEMOINFO_CONF, "eth0_mtu", value, kLineFormat) < 0) {
        // The old key stays until its value has a new home.
        UPDT_LOG_TEXT("%s(%d) Failed to update MTUValue in /etc/vemoinfo.conf.", kConfig, __LINE__);
        return -1;
    }
    return SLIBFileRemoveKey(SZF_VEMOINFO_CONF, "MTUValue") < 0 ? -1 : 0;
}

int UPDTCopyBondMTU(UPDTRun &)
{
    // The jumbo-frame pause lowers eth0 at run time only, so the stored
    // value is the saved one, never the 1500 eth0 runs at during the update.
    char value[32] = {};
    const int read = SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "eth0_mtu", value, sizeof value, 0);
    if (read <= 0) return read < 0 ? -1 : 0;
    if (SLIBFileSetKeyValue(SZF_VEMOINFO_CONF, "bond0_mtu", value, kLineFormat) < 0) {
        UPDT_LOG_SRC_LINE("Failed to update [%s] in /etc/vemoinfo.conf.", "bond0_mtu");
        return -1;
    }
    return 0;
}

int UPDTReplaceAlbBond(UPDTRun &run)
{
    VEMONETLINKAGGR aggr;
    std::memset(&aggr, 0, sizeof aggr);
    if (VEMONetLinkAggrGet("bond0", &aggr) != 0 || aggr.mode != VEMONET_LINKAGGR_ALB) return 0;
    aggr.mode = VEMONET_LINKAGGR_ACTIVE_BACKUP;
    // The change restarts networking whatever its result: a rollback that
    // puts the old interface files back must restart it again.
    run.gblNetworkRestarted = 1;
    if (VEMONetLinkAggrSet(&aggr) != 0) {
        UPDT_LOG_TEXT("%s (%d) Failed to remove ALB", kConfig, __LINE__);
        return -1;
    }
    return 0;
}

int UPDTRemoveEventTest(UPDTRun &)
{
    const int rc = SLIBFileRemoveKey(SZF_VEMOINFO_CONF, "eventtest");
    if (rc <= 0) {
        UPDT_LOG_SRC_LINE("Fail to remove key [eventtest] from %s, vemoerr=[0x%04X]", SZF_VEMOINFO_CONF,
                          static_cast<unsigned>(SLIBErrGet()));
    }
    return rc < 0 ? -1 : 0;
}

void UPDTPauseJumboFrames(UPDTRun &run)
{
    char support[8] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_DEFAULTS, "supportMTU", support, sizeof support, 0) <= 0 ||
        strcasecmp(support, "yes") != 0) {
        return;
    }
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "eth0_mtu", run.gszSavedMTU, sizeof run.gszSavedMTU, 0) <= 0 ||
        std::strcmp(run.gszSavedMTU, "1500") == 0) {
        return;
    }
    // Only the running interface is lowered: the stored "eth0_mtu" keeps
    // the saved value, so a power cut during the update loses nothing, and
    // the steps that read it see the box's own MTU. A link that does not
    // run jumbo frames now (slower links keep 1500) is left alone.
    if (VEMONetGetMTUSetting("eth0") == 1500) return;
    if (VEMONetSetMTUEth("1500", "eth0") == 0) run.gblMTULowered = 1;
}

void UPDTRestoreJumboFrames(UPDTRun &run)
{
    if (!run.gblMTULowered) return;
    if (VEMONetSetMTUEth(run.gszSavedMTU, "eth0") != 0) {
        UPDT_LOG("fail to set the MTU of eth0 back to %s, vemoerr=[0x%04X]", run.gszSavedMTU,
                 static_cast<unsigned>(SLIBErrGet()));
        return;
    }
    run.gblMTULowered = 0;
}
