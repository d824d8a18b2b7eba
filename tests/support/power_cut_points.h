// Power cuts at each durability point of one program run in a virtual
// appliance (docs/appliance.md, "The power cut and the files"): the run is
// made once recording its points, then once per point in a fresh root cut
// there, and what each cut left is handed back for the test to judge.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "power.h"
#include "root_layout.h"
#include "sandbox.h"
#include "temp_dir.h"

namespace testsupport {

// Appends one line ("key=value") to the settings of the root at rootPath.
inline void AddSetting(const std::string &rootPath, const std::string &line)
{
    WriteFile(sim::SettingsPath(rootPath), ReadFile(sim::SettingsPath(rootPath)) + line + "\n");
}

struct CutOutcome {
    std::string cut;     // "power.cut_at_point=N", or "" for the run without a cut
    int status = -1;     // the run's exit status (137 after a cut)
    std::string result;  // what judge read from the root afterwards
};

// make() gives a fresh root with everything the run needs; judge(root)
// reads what matters from it. The first outcome is the run without a cut.
inline std::vector<CutOutcome> CutAtEveryPoint(const std::function<std::unique_ptr<ApplianceRoot>()> &make,
                                               const std::vector<std::string> &argv,
                                               const std::function<std::string(const ApplianceRoot &)> &judge)
{
    std::vector<CutOutcome> out;
    const auto whole = make();
    AddSetting(whole->path(), "power.record=yes");
    out.push_back({"", sim::RunProgram(whole->path(), argv), judge(*whole)});
    const size_t points = sim::DurabilityPoints(whole->path()).size();
    for (size_t n = 1; n <= points; ++n) {
        const auto root = make();
        const std::string cut = "power.cut_at_point=" + std::to_string(n);
        AddSetting(root->path(), cut);
        out.push_back({cut, sim::RunProgram(root->path(), argv), judge(*root)});
    }
    return out;
}

}  // namespace testsupport
