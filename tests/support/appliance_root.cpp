/*
 * Builds a fresh appliance root in the object's temporary directory through sim::CreateRoot,
 * throwing on any error text, and reads the root's captured system log back as text.
 */
#include "appliance_root.h"

#include <stdexcept>

#include "root_layout.h"
#include "sandbox.h"

namespace testsupport {

ApplianceRoot::ApplianceRoot()
{
    sim::CreateOptions options;
    options.fixtures = sim::DefaultFixtures();
    const std::string error = sim::CreateRoot(dir_.path(), options);
    if (!error.empty()) throw std::runtime_error(error);
}

ApplianceRoot::ApplianceRoot(sim::CreateOptions options)
{
    // Only an empty fixture list is replaced by the defaults; the caller's other options are kept.
    if (options.fixtures.empty()) options.fixtures = sim::DefaultFixtures();
    const std::string error = sim::CreateRoot(dir_.path(), options);
    if (!error.empty()) throw std::runtime_error(error);
}

std::string ApplianceRoot::messages() const
{
    return ReadFile(sim::MessagesPath(dir_.path()));
}

}  // namespace testsupport
