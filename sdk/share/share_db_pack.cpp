// A share as the store keeps it: a zero word, the eleven words of the
// structure with each string as its offset from offset 4, then the strings
// packed against the record's end, the name last. An absent string is the
// record's last byte, the name's NUL.
#include <cstdint>
#include <cstring>

#include "share_internal.h"
#include "slib_module.h"

namespace {

void PutWord(unsigned char *record, uint32_t at, uint32_t value) { std::memcpy(record + at, &value, sizeof value); }

}  // namespace

extern "C" int VEMOShareDBPack(const VEMOSHARE *pShare, void **ppRecord, unsigned int *pcbRecord)
{
    using slib::share::kRecordBase;
    using slib::share::kRecordHeader;
    if (pShare == nullptr || ppRecord == nullptr || pcbRecord == nullptr || pShare->szName == nullptr ||
        pShare->szName[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *strings[6];
    slib::share::ShareStrings(pShare, strings);
    uint64_t cb = kRecordHeader;
    size_t len[6];
    for (int i = 0; i < 6; ++i) {
        len[i] = strings[i] != nullptr ? std::strlen(strings[i]) : 0;
        if (len[i] > 0) cb += len[i] + 1;
    }
    if (cb > UINT32_MAX / 2) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const auto cbRecord = static_cast<uint32_t>(cb);
    if (VEMOCheckAndRealloc(ppRecord, pcbRecord, cbRecord) != 0) {
        return -1;
    }
    auto *record = static_cast<unsigned char *>(*ppRecord);
    std::memset(record, 0, kRecordHeader);
    record[cbRecord - 1] = '\0';
    uint32_t top = cbRecord;
    for (int i = 0; i < 6; ++i) {
        uint32_t at = cbRecord - 1;
        if (len[i] > 0) {
            top -= static_cast<uint32_t>(len[i] + 1);
            std::memcpy(record + top, strings[i], len[i] + 1);
            at = top;
        }
        PutWord(record, kRecordBase + 4 * static_cast<uint32_t>(i), at - kRecordBase);
    }
    PutWord(record, 28, static_cast<uint32_t>(pShare->fType));
    PutWord(record, 32, static_cast<uint32_t>(pShare->browseable));
    PutWord(record, 36, static_cast<uint32_t>(pShare->ftpDisable));
    PutWord(record, 40, cbRecord);
    PutWord(record, 44, cbRecord - kRecordBase);
    *pcbRecord = cbRecord;
    return 0;
}
