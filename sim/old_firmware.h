// The configuration an appliance keeps while it runs an older firmware
// build, in the formats of that build: what the update's migration finds
// and converts. A root made with it stands for a box about to be updated
// from that build.
#pragma once

#include <filesystem>
#include <string>

namespace sim {

// Each writes its part for an appliance running build `build` (the files
// and keys older builds left, and the stand-in programs the migration runs
// there). An empty string, or an error message.
std::string WriteOldAccounts(const std::filesystem::path &root, int build);  // accounts, groups, mail service
std::string WriteOldServices(const std::filesystem::path &root, int build);  // network, FTP, file sharing, crontab, legacy layout
std::string WriteOldBackup(const std::filesystem::path &root, int build);    // rsync, backup sets, package data

}  // namespace sim
