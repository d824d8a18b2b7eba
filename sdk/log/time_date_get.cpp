// The current local date and time as six numbers.
#include <ctime>

#include "slib_module.h"
#include "vemolog_internal.h"

namespace slib_vemolog {

bool TimeDateFrom(std::time_t t, SLIBTIMEDATE &out)
{
    // Pick up a zone changed since the last call.
    ::tzset();
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return false;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    return true;
}

}  // namespace slib_vemolog

extern "C" int SLIBTimeDateGet(SLIBTIMEDATE *pOut)
{
    if (pOut == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1) || !slib_vemolog::TimeDateFrom(now, *pOut)) {
        SLIB_ERR_SET(SLIB_ERR_TIME);
        return -1;
    }
    return 0;
}
