// Runs a piece of test code inside a virtual appliance and hands back the
// text it produced, so that the test's checks run outside with full gtest
// reporting.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "appliance_root.h"
#include "sandbox.h"
#include "temp_dir.h"

namespace testinside {

inline constexpr const char *kResultFile = "/tmp/.test-result";

// fn runs in a forked child inside root; what it returns is passed out
// through a file of the root.
inline std::string Run(const testsupport::ApplianceRoot &root, const std::function<std::string()> &fn)
{
    const int rc = sim::RunFunction(root.path(), [&] {
        const std::string text = fn();
        FILE *out = std::fopen(kResultFile, "w");
        if (out == nullptr) return 100;
        const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        return std::fclose(out) == 0 && written ? 0 : 101;
    });
    EXPECT_EQ(rc, 0) << "the code inside the appliance did not finish";
    return testsupport::ReadFile(root.host(kResultFile));
}

}  // namespace testinside
