/*
 * Answers 1 only when bond0 is the single non-slave interface and the settings file holds no
 * "bond0_mtu" value yet; otherwise 0.
 */
#include <string_view>

#include "migration.h"
#include "slib/file.h"
#include "slib/net.h"

int BondIsOnlyActiveInterfaceWithoutMTU(void)
{
    VEMONETIFINFO info[8] = {};
    // Any count but one answers 0, a failed query included.
    if (VEMONetGetInterfaceInfo(info, 8, VEMONET_CLASS_NOT_SLAVE) != 1) return 0;
    if (std::string_view(info[0].szName) != "bond0") return 0;
    char mtu[32] = {};
    return SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "bond0_mtu", mtu, sizeof mtu, 0) == 0 ? 1 : 0;
}
