// Runs the real updater binary in a fresh virtual appliance and collects
// everything it reports: exit status, progress record, message file, update
// log, its system log lines and standard output.
#pragma once

#include <string>
#include <vector>

#include "package.h"
#include "root_layout.h"
#include "sandbox.h"
#include "temp_dir.h"

namespace testsupport {

struct UpdaterOutcome {
    int status = -1;
    std::string progress;      // /tmp/update.progress
    std::string message;       // /tmp/update.message
    std::string updateLog;     // /var/log/vemoupdate.log, time stamps replaced by "T"
    std::vector<std::string> log;  // the updater's system log lines, line numbers replaced by "N"
    std::string calls;         // the simulated kernel calls (.vemosim/calls)
};

class UpdaterAppliance {
public:
    explicit UpdaterAppliance(sim::CreateOptions options = {});

    const std::string &root() const { return dir_.path(); }
    std::string host(const std::string &appliancePath) const { return dir_.path() + appliancePath; }

    // Writes a package into the working directory (default /volume1/upd@te)
    // and puts the updater binary beside it.
    void Package(const sim::PackageOptions &options, const std::string &workDir = "/volume1/upd@te");
    // A package that passes the analysis on this device: the next build.
    sim::PackageOptions MatchingPackage() const;

    // Runs program (default: the updater in the working directory) with args.
    UpdaterOutcome Run(const std::vector<std::string> &args = {}, const sim::RunOptions &run = {},
                       const std::string &program = "");

    const sim::CreateOptions &options() const { return options_; }

private:
    TempDir dir_;
    sim::CreateOptions options_;
    std::string workDir_ = "/volume1/upd@te";
};

// The path of the built updater.
std::string UpdaterBinary();

// Lines of text; "N" for every line number after a function name or source file.
std::vector<std::string> NormalizeLogLines(const std::string &messages, const std::string &tag);

}  // namespace testsupport
