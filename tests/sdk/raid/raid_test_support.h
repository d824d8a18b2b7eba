// Shared by the RAID tests: running library code inside a throwaway
// appliance root and bringing its findings out, member directories in the
// root's sysfs, and the captured log with line numbers blanked.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "sandbox.h"
#include "slib/err.h"
#include "slib/raid.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAID_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RAID_TEST_LSAN 1
#endif
#ifdef RAID_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace raidtest {

inline std::string Hex(unsigned int code)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", code);
    return buf;
}

// "rc=<rc> err=<code>": what a call returned and recorded.
inline std::string Outcome(int rc)
{
    return "rc=" + std::to_string(rc) + " err=" + Hex(SLIBErrGet());
}

// "/dev/sdc1:0 /dev/sdb1:1", head first.
inline std::string Describe(const RAID_DISK *head)
{
    std::string out;
    for (const RAID_DISK *d = head; d != nullptr; d = d->next) {
        if (!out.empty()) out += ' ';
        out += std::string(d->szPath) + ":" + std::to_string(d->state);
    }
    return out;
}

// Runs fn inside the root (the child is this test program) and returns the
// text it produced. The sanitizer build also checks that nothing fn
// allocated is left unreachable: the child ends with _exit, so the normal
// leak check at exit would never run there.
inline std::string Inside(const testsupport::ApplianceRoot &root, const std::function<std::string()> &fn)
{
    const std::string resultFile = "/tmp/raid-test-result";
    const int rc = sim::RunFunction(root.path(), [&] {
        const std::string text = fn();
        if (FILE *f = std::fopen(resultFile.c_str(), "w")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
#ifdef RAID_TEST_LSAN
        if (__lsan_do_recoverable_leak_check() != 0) return 3;
#endif
        return 0;
    });
    EXPECT_EQ(rc, 0) << "the code inside the appliance leaked or could not run";
    const std::string text = testsupport::ReadFile(root.host(resultFile));
    std::filesystem::remove(root.host(resultFile));
    return text;
}

// The captured log, one entry a line, with the line number after the module
// name replaced by "N": "user.debug sdk_raid_tests: raid_disk_create:N ...".
inline std::vector<std::string> Log(const testsupport::ApplianceRoot &root)
{
    std::vector<std::string> lines;
    std::istringstream in(root.messages());
    for (std::string line; std::getline(in, line);) {
        const size_t tag = line.find(": ");
        const size_t colon = tag == std::string::npos ? tag : line.find(':', tag + 2);
        const size_t space = colon == std::string::npos ? colon : line.find(' ', colon);
        if (space != std::string::npos && space > colon + 1 &&
            line.find_first_not_of("0123456789", colon + 1) == space) {
            line.replace(colon + 1, space - colon - 1, "N");
        }
        lines.push_back(line);
    }
    return lines;
}

// Empties the captured log between steps of one test.
inline void ClearLog(const testsupport::ApplianceRoot &root)
{
    testsupport::WriteFile(sim::MessagesPath(root.path()), "");
}

// A member directory "/sys/block/md<n>/md/dev-<name>" with its state and,
// when given, its slot attribute (written as the driver does: one line).
inline std::string Member(const testsupport::ApplianceRoot &root, int md, const std::string &name,
                          const std::optional<std::string> &state, const std::optional<std::string> &slot = {})
{
    const std::string dir = "/sys/block/md" + std::to_string(md) + "/md/dev-" + name;
    std::filesystem::create_directories(root.host(dir));
    if (state) testsupport::WriteFile(root.host(dir + "/state"), *state);
    if (slot) testsupport::WriteFile(root.host(dir + "/slot"), *slot);
    return dir;
}

}  // namespace raidtest
