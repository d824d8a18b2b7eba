// Language code of the settings to converter index. The settings store a
// language, not a code page: each language has its Windows code page, an
// older DOS one, and a Macintosh one 16 rows further in the converter table.
#include "slib_module.h"
#include "unicode_internal.h"

namespace {

struct Language {
    const char *code;
    int first;   // Windows code page (also what the media service uses)
    int second;  // the DOS code page that goes with it
};

// Looked up in this order; the first match wins.
constexpr Language kLanguages[] = {
    {"utf8", 0, 0},   {"enu", 15, 2},  {"fre", 15, 4}, {"ger", 15, 4}, {"ita", 15, 4}, {"spn", 15, 4},
    {"cht", 12, 12},  {"chs", 10, 10}, {"jpn", 9, 9},  {"krn", 11, 11}, {"ptb", 15, 4}, {"rus", 14, 8},
    {"dan", 15, 4},   {"nor", 15, 4},  {"sve", 15, 4}, {"nld", 15, 4}, {"plk", 13, 5}, {"ptg", 15, 4},
    {"hun", 13, 5},   {"trk", 17, 6},  {"csy", 13, 5},
};

constexpr int kMacOffset = 16;

// ASCII only: the codes are ASCII and the process locale must not matter.
bool EqualsIgnoringAsciiCase(const char *a, const char *b)
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(*a) != lower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

}  // namespace

extern "C" int SLIBUnicodeCodepageValueParse(int kind, const char *szCode)
{
    if (szCode == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        SLIB_LOG("Bad parameter (%d).", kind);
        return -1;
    }
    for (const Language &language : kLanguages) {
        if (!EqualsIgnoringAsciiCase(language.code, szCode)) {
            continue;
        }
        switch (kind) {
        case SLIB_CODEPAGE_KIND_WIN:
        case SLIB_CODEPAGE_KIND_MEDIA:
            return language.first;
        case SLIB_CODEPAGE_KIND_DOS:
            return language.second;
        case SLIB_CODEPAGE_KIND_MAC:
            return language.first + kMacOffset;
        default:
            SLIB_LOG("Bad parameter (%d).", kind);
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            return -1;
        }
    }
    return -1;
}
