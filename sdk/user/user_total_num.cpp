// How many accounts of some kinds there are.
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserTotalNum(int kindMask)
{
    PSLIBSZLIST raw = PslSLIBSzListAlloc(0);
    if (raw == nullptr) {
        return -1;
    }
    slib::user::UniqueList list(raw);
    PSLIBSZLIST grown = list.release();
    const int n = VEMOUserEnum(&grown, kindMask);
    list.reset(grown);
    return n;
}
