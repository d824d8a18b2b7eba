// What the Unicode modules share among themselves: the UTF-8/UTF-16 steps,
// the copy-or-empty rule of the output buffers, the converter table and the
// seam through which the locale is chosen.
//
// The helpers record 0x8000 themselves when ICU rejects a text; they let
// std::bad_alloc through, and each public operation turns it into 0x0200.
#ifndef SLIB_UNICODE_INTERNAL_H
#define SLIB_UNICODE_INTERNAL_H

#include <string>
#include <string_view>

#include "slib/unicode.h"

namespace slib::unicode {

// UTF-8 to UTF-16; false (0x8000) on invalid UTF-8.
bool Utf8ToUtf16(const char *text, std::u16string &out);

// UTF-16 to UTF-8; false (0x8000) on unpaired surrogates.
bool Utf16ToUtf8(std::u16string_view text, std::string &out);

// Upper-cases through SLIBUnicodeUTF16StrUpper; false with its code on failure.
bool Utf16Upper(const std::u16string &text, std::u16string &out);

// The output rule of the operations that write into a caller's buffer: with
// cbOut > 0 the result is copied with its zero when shorter than cbOut, else
// out becomes an empty string. Returns the result length either way.
int StoreResult(std::string_view result, char *out, int cbOut);

// One row of the converter table: the name the appliance's settings and
// file-sharing code use, and the ICU converter that serves it.
struct Convertor {
    const char *name;
    const char *icuName;
};
extern const Convertor kConvertors[SLIB_CODEPAGE_COUNT];

// Chooses the locale used for case mapping and collation, and makes the
// next SLIBUnicodeGetLocale check it again. The collator is opened once per
// process, so a change after its first use does not reach collation.
void SetLocale(const char *name);

}  // namespace slib::unicode

#endif
