// Closing a set: each store's close writes its pages, so each is reported.
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserDBClose(PVEMOUSERDB pDb)
{
    return slib::cache::CloseHandle(slib::user::kStores, pDb);
}
