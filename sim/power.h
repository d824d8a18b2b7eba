// The power cut and the files, on the host side: at power-on the runner
// takes the state of the root's writable trees, and after a run that ended
// by a power cut it writes back what the run had made durable (the
// preloaded library recorded it: shim/power_store.h). docs/appliance.md,
// "The power cut and the files".
#pragma once

#include <string>
#include <vector>

namespace sim {

// Before a run (called by the runner): finishes a cut an earlier run left
// unapplied, then, when the root's settings ask for the recording
// ("power.record=yes", "power.cut_at_point" or "flash.power_cut_after"),
// takes the power-on state. Returns an error text, empty on success.
std::string PowerOnFiles(const std::string &root);

// After a run (called by the runner): when the power failed, the writable
// trees become their durable image (ApplyPowerCut); otherwise the power-on
// state is dropped. *cut tells which. Returns an error text, empty on success.
std::string PowerOffFiles(const std::string &root, bool *cut = nullptr);

// Rebuilds the root's writable trees from the power-on state and the
// durability points of the run: every file and folder goes back to what was
// last made durable. Returns an error text, empty on success.
std::string ApplyPowerCut(const std::string &root);

// The durability points of the last run that recorded them, in order:
// "N PROGRAM: CALL KIND PATH" ("1 updater: fsync file /etc/x.conf.Ab3dEf").
std::vector<std::string> DurabilityPoints(const std::string &root);

}  // namespace sim
