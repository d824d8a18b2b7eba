// Closing a set: each store's close writes its pages, so each is reported.
#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupDBClose(PVEMOGROUPDB pDb)
{
    return slib::cache::CloseHandle(slib::group::kStores, pDb);
}
