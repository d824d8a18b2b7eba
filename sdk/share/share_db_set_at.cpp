// The share database as a cache set of one store: where it lives, where a
// rebuild builds it, and what fills it.
#include <sys/stat.h>

#include <cstring>

#include "owner/owner.h"
#include "share_internal.h"
#include "slib_module.h"

namespace slib::share {

namespace {

constexpr char kLiveSuffix[] = ".0942";

// "/tmp/.db.vemoshare.0942" -> "/tmp/.db.vemoshare".
std::string BaseOf(const std::string &path)
{
    const size_t cb = sizeof kLiveSuffix - 1;
    if (path.size() > cb && path.compare(path.size() - cb, cb, kLiveSuffix) == 0) {
        return path.substr(0, path.size() - cb);
    }
    return path;
}

int BuildFromConf(PVEMOBDB const *stores)
{
    const owner::UniqueFile fp(std::fopen(SZF_SMB_CONF, "re"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    return ShareDBBuild(fp.get(), stores[0]);
}

}  // namespace

SetAt::SetAt(const std::string &path)
    : live_(path), tmp_(BaseOf(path) + ".tmp"), guard_(BaseOf(path) + ".lock")
{
    store_ = {live_.c_str(), tmp_.c_str(), false, SZF_SMB_CONF};
    layout_.guardPath = guard_.c_str();
    layout_.stores = &store_;
    layout_.count = 1;
    layout_.build = BuildFromConf;
}

}  // namespace slib::share
