// Helpers of the tests that run whole updates on a simulated flash: devices,
// packages, and comparisons of flash bytes that stay readable on failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flash.h"
#include "updater_run.h"

namespace flashupdate {

constexpr uint32_t kBlock = 0x10000;
constexpr const char kDone[] = "Congratulation!! The update has been completed!!";

inline sim::CreateOptions WithFlash(sim::Model model = sim::Model::kStandard)
{
    sim::CreateOptions o;
    o.model = model;
    o.flash.enabled = true;
    return o;
}

inline sim::RunOptions Booted()
{
    sim::RunOptions r;
    r.uptimeSeconds = 60;
    return r;
}

inline std::string Image(const std::string &file, int build, uint64_t size)
{
    return sim::ImageBytes(file, build, size);
}

// Every byte of the flash, for before/after comparisons.
inline std::string WholeFlash(const testsupport::UpdaterAppliance &box)
{
    const sim::Flash flash(box.root());
    return flash.Bytes(flash.base(), flash.size());
}

// Equal flash contents; a difference is reported by its first offset (a
// diff of two 16 MiB strings would take all the memory there is).
inline ::testing::AssertionResult SameBytes(const std::string &actual, const std::string &expected)
{
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << "sizes differ: " << actual.size() << " vs " << expected.size();
    }
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (diff.first == actual.end()) return ::testing::AssertionSuccess();
    const size_t at = static_cast<size_t>(diff.first - actual.begin());
    size_t end = at;
    while (end < actual.size() && actual[end] != expected[end]) ++end;
    return ::testing::AssertionFailure() << "first difference at offset 0x" << std::hex << at << " (0x" << (end - at)
                                         << " bytes differ from there): got \"" << actual.substr(at, 40)
                                         << "\" expected \"" << expected.substr(at, 40) << "\"";
}

inline size_t Count(const std::vector<std::string> &lines, const std::string &needle)
{
    size_t n = 0;
    for (const auto &l : lines) n += l.find(needle) != std::string::npos;
    return n;
}

class FlashUpdate : public ::testing::Test {
protected:
    // An appliance (standard unless given) and a package with the given images.
    testsupport::UpdaterAppliance &Make(const std::vector<std::pair<std::string, uint64_t>> &images,
                                        sim::CreateOptions device = WithFlash())
    {
        box_ = std::make_unique<testsupport::UpdaterAppliance>(device);
        sim::PackageOptions p = box_->MatchingPackage();
        p.images = images;
        box_->Package(p);
        return *box_;
    }
    std::unique_ptr<testsupport::UpdaterAppliance> box_;
};

}  // namespace flashupdate
