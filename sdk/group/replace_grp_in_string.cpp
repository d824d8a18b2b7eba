// A group renamed inside a share's user list: the entry "@old" becomes
// "@new". The comma appended for the search makes the last entry look like
// every other, and keeps "@eng" from matching the start of "@engineering".
#include <string>
#include <vector>

#include "group_internal.h"
#include "slib/str.h"
#include "slib_module.h"

namespace slib::group {

int ReplaceGrpInString(std::string *list, const std::string &oldGroup, const std::string &newGroup)
{
    if (list == nullptr || oldGroup.empty() || newGroup.empty()) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string text = *list + ",";
    const std::string from = "@" + oldGroup + ",";
    const std::string to = "@" + newGroup + ",";
    if (text.find(from) == std::string::npos) {
        return 0;
    }
    // Room for the longer of the two texts, so that the replacement fits.
    std::vector<char> out(text.size() + to.size() + 1);
    if (SLIBStrReplace(text.data(), from.c_str(), to.c_str(), out.data(), static_cast<int>(out.size())) < 0) {
        SLIB_LOG("szNewStr=[%s], szOldGrp=[%s]", to.c_str(), from.c_str());
        return -1;
    }
    std::string replaced(out.data());
    replaced.pop_back();
    *list = std::move(replaced);
    return 1;
}

}  // namespace slib::group
