// The old builds' configuration: rsync, backup sets and package data (see
// old_firmware.h). Not written yet.
#include "old_firmware.h"

namespace sim {

std::string WriteOldBackup(const std::filesystem::path &, int)
{
    return "";
}

}  // namespace sim
