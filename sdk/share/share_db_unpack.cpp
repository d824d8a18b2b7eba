// A stored record back into a share block. The record is checked first: a
// damaged one never yields a share whose strings lie outside it.
#include <cstdint>
#include <cstring>

#include "share_internal.h"
#include "slib_module.h"

namespace {

uint32_t Word(const unsigned char *record, uint32_t at)
{
    uint32_t value;
    std::memcpy(&value, record + at, sizeof value);
    return value;
}

}  // namespace

extern "C" int VEMOShareDBUnPack(const void *pRecord, unsigned int cbRecord, PVEMOSHARE *ppShare)
{
    using slib::share::kRecordBase;
    using slib::share::kRecordHeader;
    if (pRecord == nullptr || ppShare == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const auto *record = static_cast<const unsigned char *>(pRecord);
    // The header, and at least the name with its NUL as the last byte.
    if (cbRecord <= kRecordHeader || Word(record, 40) != cbRecord || Word(record, 44) != cbRecord - kRecordBase ||
        record[cbRecord - 1] != '\0') {
        SLIB_ERR_SET(SLIB_ERR_FORMAT);
        return -1;
    }
    const char *strings[6];
    for (uint32_t i = 0; i < 6; ++i) {
        const uint64_t at = static_cast<uint64_t>(Word(record, kRecordBase + 4 * i)) + kRecordBase;
        if (at < kRecordHeader || at >= cbRecord) {
            SLIB_ERR_SET(SLIB_ERR_FORMAT);
            return -1;
        }
        strings[i] = reinterpret_cast<const char *>(record + at);
    }
    if (strings[0][0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_FORMAT);
        return -1;
    }
    const size_t cbNeed = slib::share::ShareBlockSize(strings);
    size_t cb = *ppShare != nullptr && (*ppShare)->cbAlloc > 0 ? static_cast<size_t>((*ppShare)->cbAlloc) : 0;
    if (cb < cbNeed) {
        void *grown = std::realloc(*ppShare, cbNeed);
        if (grown == nullptr) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *ppShare = static_cast<PVEMOSHARE>(grown);
        cb = cbNeed;
    }
    slib::share::ShareBlockFill(*ppShare, cb, strings, static_cast<int>(Word(record, 28)),
                                static_cast<int>(Word(record, 32)), static_cast<int>(Word(record, 36)));
    return 0;
}
