/*
 * Builds a simulated appliance root in a temporary directory, places a package and the updater
 * binary in it, runs the updater and gathers what it wrote. Package must come before any Run that
 * uses the default program, because Run starts the updater from workDir_, which Package sets. Each
 * Run reports only the system log lines added during it.
 */
#include "updater_run.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

std::string UpdaterBinary()
{
#ifdef UPDATER_BIN
    return UPDATER_BIN;
#else
    return "";
#endif
}

UpdaterAppliance::UpdaterAppliance(sim::CreateOptions options) : options_(std::move(options))
{
    // An empty fixture list falls back to the defaults, and CreateRoot reports a failure as a
    // non-empty message.
    if (options_.fixtures.empty()) options_.fixtures = sim::DefaultFixtures();
    const std::string error = sim::CreateRoot(dir_.path(), options_);
    if (!error.empty()) throw std::runtime_error(error);
    // Every kernel call the simulated kernel answers is recorded here.
    WriteFile(dir_.path() + "/.vemosim/calls", "");
}

sim::PackageOptions UpdaterAppliance::MatchingPackage() const
{
    sim::PackageOptions p;
    p.unique = options_.unique.empty() ? sim::DefaultUnique(options_.model) : options_.unique;
    // The next build: a device at build 800 gets a package numbered 801.
    p.buildNumber = options_.buildNumber + 1;
    return p;
}

void UpdaterAppliance::Package(const sim::PackageOptions &options, const std::string &workDir)
{
    workDir_ = workDir;
    const std::string dir = host(workDir);
    const std::string error = sim::CreatePackage(dir, options);
    if (!error.empty()) throw std::runtime_error(error);
    // The updater is copied next to the package, replacing any existing copy.
    fs::copy_file(UpdaterBinary(), dir + "/updater", fs::copy_options::overwrite_existing);
}

UpdaterOutcome UpdaterAppliance::Run(const std::vector<std::string> &args, const sim::RunOptions &run,
                                     const std::string &program)
{
    std::vector<std::string> argv = {program.empty() ? workDir_ + "/updater" : program};
    argv.insert(argv.end(), args.begin(), args.end());
    UpdaterOutcome out;
    // The message log's length before the run lets the substring below keep only the lines this
    // run appended, assuming the file only grows.
    const std::string before = ReadFile(sim::MessagesPath(root()));
    out.status = sim::RunProgram(root(), argv, run);
    out.progress = ReadFile(host("/tmp/update.progress"));
    out.message = ReadFile(host("/tmp/update.message"));
    // Replaces a leading date, time and tab with "T" and a tab, so the log compares equal across
    // runs.
    static const std::regex stamp("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t");
    std::istringstream logLines(ReadFile(host("/var/log/vemoupdate.log")));
    for (std::string line; std::getline(logLines, line);) {
        out.updateLog += std::regex_replace(line, stamp, "T\t") + "\n";
    }
    const std::string all = ReadFile(sim::MessagesPath(root()));
    out.log = NormalizeLogLines(all.substr(before.size()), "updater");
    out.calls = ReadFile(host("/.vemosim/calls"));
    return out;
}

std::vector<std::string> NormalizeLogLines(const std::string &messages, const std::string &tag)
{
    static const std::regex funcLine(R"(^([A-Za-z_]+)\([0-9]+\))");
    static const std::regex srcLine(R"(^([A-Za-z_.]+):[0-9]+)");
    std::vector<std::string> lines;
    std::istringstream in(messages);
    std::string line;
    const std::string prefix = "user.err " + tag + ": ";
    while (std::getline(in, line)) {
        // Only lines beginning "user.err <tag>: " are kept, with that prefix cut off. Then the
        // first leading "name(123)" becomes "name(N)", and a leading "file.c:45" becomes
        // "file.c:N".
        if (line.rfind(prefix, 0) != 0) continue;
        std::string text = line.substr(prefix.size());
        text = std::regex_replace(text, funcLine, "$1(N)", std::regex_constants::format_first_only);
        text = std::regex_replace(text, srcLine, "$1:N", std::regex_constants::format_first_only);
        lines.push_back(text);
    }
    return lines;
}

}  // namespace testsupport
