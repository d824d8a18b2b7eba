// Yes/no settings: whether a key holds an expected word, ASCII case ignored.
#include "slib/file.h"
#include "slib_module.h"

namespace {

// ASCII only: settings words are ASCII and the process locale must not matter.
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

extern "C" int SLIBFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected, int defaultValue)
{
    if (szFile == nullptr || szKey == nullptr || szExpected == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    char value[512] = {};
    const int rc = SLIBFileGetKeyValue(szFile, szKey, value, sizeof value, 0);
    if (rc < 0) {
        SLIB_LOG("SLIBFileGetKeyValue(%s) failed, vemoerr=0x%04X", szKey, SLIBErrGet());
        return 0;
    }
    if (rc == 0) {
        return defaultValue;
    }
    return EqualsIgnoringAsciiCase(value, szExpected) ? 1 : 0;
}
