// A fresh virtual appliance root for one test, removed afterwards.
#pragma once

#include <string>

#include "root_layout.h"
#include "temp_dir.h"

namespace testsupport {

class ApplianceRoot {
public:
    ApplianceRoot();
    // A root of a chosen kind of device (sim/root_layout.h); without
    // fixtures of its own it gets the default fixtures.
    explicit ApplianceRoot(sim::CreateOptions options);
    const std::string &path() const { return dir_.path(); }
    // Path of an appliance file as seen from outside ("/etc/x" -> "<root>/etc/x").
    std::string host(const std::string &appliancePath) const { return dir_.path() + appliancePath; }
    // The captured system log, one message a line.
    std::string messages() const;

private:
    TempDir dir_;
};

}  // namespace testsupport
