// The group database as a cache set: where its three files live, where a
// rebuild builds them, and what fills them.
#include "group_internal.h"
#include "slib_module.h"

namespace slib::group {

SetAt::SetAt(const std::string &base) : guard_(base + ".lock")
{
    const size_t n = std::size(kStores);
    for (size_t i = 0; i < n; ++i) {
        paths_[i] = base + kStores[i].suffix;
        paths_[n + i] = base + ".tmp" + kStores[i].suffix;
        stores_[i] = {paths_[i].c_str(), paths_[n + i].c_str(), kStores[i].allowDup, kStores[i].textFile};
    }
    spec_.guardPath = guard_.c_str();
    spec_.stores = stores_;
    spec_.count = n;
    spec_.build = [](PVEMOBDB const *stores) {
        VEMOGROUPDB db{};
        for (size_t i = 0; i < std::size(kStores); ++i) db.*kStores[i].field = stores[i];
        // The stores stay the caller's: the handle only lends them to the build.
        return VEMOGroupDBBuild(&db);
    };
}

std::vector<PVEMOBDB> StoresOf(const VEMOGROUPDB *db)
{
    std::vector<PVEMOBDB> stores;
    for (const auto &store : kStores) stores.push_back(db->*store.field);
    return stores;
}

}  // namespace slib::group
