// The converter table. Indexes are stored in the appliance's settings and
// passed between programs, so a row never moves.
//
// The vemo_win_* and vemo_mac_* names are the appliance's own; ICU knows
// none of them. Each is served by the ICU converter of the Windows, DOS (OEM)
// or Macintosh code page it designates. The unnumbered vemo_win_* rows are
// the DOS code pages that go with a language's Windows code page; the
// numbered ones are the Windows code pages 1250-1254. Where ICU has no Mac
// table (Japanese, Chinese, Korean) the closest ICU converter of the
// encoding the Mac code page extends is used.
#include "slib_module.h"
#include "unicode_internal.h"

namespace slib::unicode {

const Convertor kConvertors[SLIB_CODEPAGE_COUNT] = {
    {"UTF-8", "UTF-8"},
    {"UTF-16", "UTF-16"},
    {"vemo_win_english", "cp437"},
    {"vemo_win_greek", "cp737"},
    {"vemo_win_westeuro", "cp850"},
    {"vemo_win_latin2", "cp852"},
    {"vemo_win_turkish", "cp857"},
    {"vemo_win_icelandic", "cp861"},
    {"vemo_win_cyrillic", "cp866"},
    {"vemo_win_japanese", "windows-932"},
    {"vemo_win_chinsimp", "windows-936"},
    {"vemo_win_korean", "windows-949"},
    {"vemo_win_chintrad", "windows-950"},
    {"vemo_win_easteuro_1250", "windows-1250"},
    {"vemo_win_cyrillic_1251", "windows-1251"},
    {"vemo_win_westeuro_1252", "windows-1252"},
    {"vemo_win_greek_1253", "windows-1253"},
    {"vemo_win_turkish_1254", "windows-1254"},
    {"vemo_mac_eng_euro", "macintosh"},
    {"vemo_mac_greek", "x-mac-greek"},
    {"vemo_mac_eng_euro", "macintosh"},
    {"vemo_mac_eng_euro", "macintosh"},
    {"vemo_mac_turkish", "x-mac-turkish"},
    {"vemo_mac_eng_euro", "macintosh"},
    {"vemo_mac_cyrillic", "x-mac-cyrillic"},
    // Mac Japanese is Shift_JIS with the yen sign at 0x5C, as in this IBM table.
    {"vemo_mac_japanese", "ibm-943_P130-1999"},
    {"vemo_mac_chinsimp", "EUC-CN"},
    {"vemo_mac_korean", "EUC-KR"},
    {"vemo_mac_chintrad", "Big5"},
    {"vemo_mac_eng_euro", "macintosh"},
    {"vemo_mac_cyrillic", "x-mac-cyrillic"},
    {"vemo_mac_eng_euro", "macintosh"},
    {"vemo_mac_greek", "x-mac-greek"},
    {"vemo_mac_turkish", "x-mac-turkish"},
};

}  // namespace slib::unicode
