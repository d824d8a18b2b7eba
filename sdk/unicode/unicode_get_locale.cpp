// The locale of case mapping and collation. Only the locales the appliance
// ships collation for are accepted; the empty name is ICU's root locale.
#include <cstring>
#include <string>

#include "slib_module.h"
#include "unicode_internal.h"

namespace {

constexpr const char *kSupported[] = {
    "",      "de_DE", "en_US", "es_ES",      "fr_FR",        "it_IT",
    "ja_JP", "ko_KR", "pt_BR", "zh__PINYIN", "zh_TW_STROKE",
};

struct LocaleState {
    std::string name;  // initially the root locale
    bool checked = false;
};

LocaleState &State()
{
    static LocaleState state;
    return state;
}

}  // namespace

namespace slib::unicode {

void SetLocale(const char *name)
{
    LocaleState &st = State();
    st.name = name ? name : "";
    st.checked = false;
}

}  // namespace slib::unicode

extern "C" int SLIBUnicodeGetLocale(const char **pszName)
{
    if (pszName == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    LocaleState &st = State();
    if (!st.checked) {
        bool known = false;
        for (const char *supported : kSupported) {
            if (st.name == supported) {
                known = true;
                break;
            }
        }
        if (!known) {
            SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
            return -1;
        }
        // The name only changes through SetLocale, which asks for a new check.
        st.checked = true;
    }
    *pszName = st.name.c_str();
    return 1;
}
