// sim/appliance: create virtual appliance roots and run programs inside them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "root_layout.h"
#include "sandbox.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: appliance create ROOT\n"
                 "       appliance run ROOT [--uptime SECONDS] [--env NAME=VALUE]... -- PROGRAM [ARGS...]\n");
    return 2;
}

int Create(const std::vector<std::string> &args)
{
    if (args.size() != 1) return Usage();
    sim::CreateOptions options;
    options.fixtures = sim::DefaultFixtures();
    const std::string error = sim::CreateRoot(args[0], options);
    if (!error.empty()) {
        std::fprintf(stderr, "appliance: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int Run(const std::vector<std::string> &args)
{
    if (args.empty()) return Usage();
    const std::string root = args[0];
    sim::RunOptions options;
    size_t i = 1;
    for (; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--uptime" && i + 1 < args.size()) {
            char *end = nullptr;
            options.uptimeSeconds = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || *options.uptimeSeconds < 0) return Usage();
        } else if (args[i] == "--env" && i + 1 < args.size()) {
            options.environment.push_back(args[++i]);
        } else {
            return Usage();
        }
    }
    if (i + 1 >= args.size()) return Usage();
    const std::vector<std::string> program(args.begin() + static_cast<long>(i) + 1, args.end());
    const int rc = sim::RunProgram(root, program, options);
    return rc < 0 ? 125 : rc;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "create") return Create(args);
    if (command == "run") return Run(args);
    return Usage();
}
