// The system's own error log learns that the domain accounts or groups are
// missing from a cache; what it does with that is its own affair.
#include "slib/process.h"
#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

void ReportDomainBuildFailure()
{
    static const char *const argv[] = {SZF_VEMOLOGSET1, "sys", "err", "0x1180050A", nullptr};
    slib::ProgramOptions options;
    options.closeLockFiles = true;
    (void)slib::RunProgram(SZF_VEMOLOGSET1, argv, options);
}

}  // namespace slib::user
