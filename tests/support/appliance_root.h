// A fresh virtual appliance root for one test, removed afterwards.
#pragma once

#include <string>

#include "temp_dir.h"

namespace testsupport {

class ApplianceRoot {
public:
    ApplianceRoot();
    const std::string &path() const { return dir_.path(); }
    // Path of an appliance file as seen from outside ("/etc/x" -> "<root>/etc/x").
    std::string host(const std::string &appliancePath) const { return dir_.path() + appliancePath; }
    // The captured system log, one message a line.
    std::string messages() const;

private:
    TempDir dir_;
};

}  // namespace testsupport
