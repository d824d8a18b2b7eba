// Helpers of the flash tests: roots with a flash, the probe's flash
// subcommand, and the bytes of images as the tests expect them.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "flash.h"
#include "package.h"
#include "sim_test_util.h"

namespace flashtest {

inline sim::CreateOptions WithFlash(sim::Model model = sim::Model::kStandard,
                                    const std::function<void(sim::CreateOptions &)> &more = {})
{
    sim::CreateOptions options;
    options.model = model;
    options.flash.enabled = true;
    if (more) more(options);
    return options;
}

// Runs a script inside; the probe is there as /bin/probe.
inline simtest::Result Inside(const testsupport::ApplianceRoot &root, const std::string &script)
{
    simtest::InstallProbe(root);
    return simtest::Inside(root, script);
}

inline std::string Hex(const std::string &bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

inline std::string Erased(size_t n)
{
    return std::string(n, '\xFF');
}

// The factory image of a partition of a root built as 1200.
inline std::string Factory(const char *name, uint32_t dataLength, uint32_t length)
{
    return sim::ImageBytes(name, 1200, dataLength) + Erased(length - dataLength);
}

}  // namespace flashtest
