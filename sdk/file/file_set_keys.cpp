// Changes many keys of a settings file in one rewrite: keys of the remove
// hash lose their line, keys of the set hash get the new value on their
// first line or are appended. Both hashes are consumed: every name handled
// leaves its hash.
#include <memory>

#include "file_key_value_internal.h"
#include "file_line_format.h"
#include "file_line_reader.h"
#include "file_safe_rewrite.h"
#include "slib/file.h"
#include "slib/str.h"
#include "slib/szlist.h"
#include "slib_module.h"

namespace {

struct ListFree {
    void operator()(SLIBSZLIST *p) const noexcept { SLIBSzListFree(p); }
};
using UniqueList = std::unique_ptr<SLIBSZLIST, ListFree>;

struct Edit {
    slib_file::SafeRewrite &rw;
    const slib_file::LineFormat &format;
    PSLIBSZHASH set;
    PSLIBSZHASH remove;
    slib_file::Buffer trimmed;
};

bool WritePair(Edit &edit, const char *szName, const char *szValue)
{
    if (slib_file::HasLineBreak(szName) || slib_file::HasLineBreak(szValue)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return false;
    }
    if (!edit.format.Write(edit.rw.out(), szName, szValue)) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return false;
    }
    return true;
}

// One line of the old file: copied (0), replaced or dropped (1), or -1.
// Unlike the single-key operations this looks at the trimmed line, so a
// comment may stand after blanks here.
int SLIBILineKeyMoveHash2File(Edit &edit, std::string_view line)
{
    if (!edit.trimmed.Assign(line.data(), line.size())) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *text = edit.trimmed.data();
    if (SLIBStrTrimSpace(text, nullptr) < 0) {
        return -1;
    }
    if (text[0] == '\0' || text[0] == '#' || text[0] == ';' || text[0] == '\n') {
        return edit.rw.Write(line) < 0 ? -1 : 0;
    }
    if (char *eq = std::strchr(text, '=')) {
        *eq = '\0';
    }
    if (SLIBStrTrimSpace(text, nullptr) < 0) {
        return -1;
    }
    if (edit.remove != nullptr && SzSLIBSzHashGetValue(edit.remove, text) != nullptr) {
        SzSLIBSzHashRemoveKey(edit.remove, text);
        return 1;
    }
    if (const char *value = SzSLIBSzHashGetValue(edit.set, text)) {
        if (!WritePair(edit, text, value)) {
            return -1;
        }
        SzSLIBSzHashRemoveKey(edit.set, text);
        return 1;
    }
    return edit.rw.Write(line) < 0 ? -1 : 0;
}

}  // namespace

extern "C" int SLIBFileSetKeys(const char *szFile, PSLIBSZHASH pSet, PSLIBSZHASH pRemove, const char *szFormat)
{
    slib_file::LineFormat format;
    if (szFile == nullptr || pSet == nullptr || !format.Parse(szFormat)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *const szShownFormat = szFormat != nullptr ? szFormat : slib_file::LineFormat::kDefault;
    slib_file::SafeRewrite rw;
    // A missing file is made from the set hash alone (mode 0644, real ids).
    const int opened = rw.OpenSource(szFile, true);
    if (opened < 0 || rw.CreateTemp() < 0) {
        return -1;
    }

    Edit edit{rw, format, pSet, pRemove, {}};
    int count = 0;
    bool lastUnterminated = false;
    if (opened == 1) {
        slib_file::LineReader reader(rw.in());
        while (reader.Next()) {
            const int rc = SLIBILineKeyMoveHash2File(edit, reader.view());
            if (rc < 0) {
                SLIB_LOG("SLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", reader.data(), szShownFormat);
                return -1;
            }
            count += rc;
        }
        if (reader.Failed()) {
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return -1;
        }
        lastUnterminated = reader.LastLineUnterminated();
    }

    UniqueList names(PslSLIBSzListAlloc(1024));
    if (!names) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        SLIB_LOG("SLIBSzHashEnumKey() failed!");
        return -1;
    }
    PSLIBSZLIST list = names.release();
    const int nName = SLIBSzHashEnumKey(pSet, &list);
    names.reset(list);
    if (nName < 0) {
        SLIB_LOG("SLIBSzHashEnumKey() failed!");
        return -1;
    }
    for (int i = 0; i < nName; ++i) {
        const char *name = SLIBSzListGet(names.get(), i);
        if (name == nullptr || name[0] == '\0') {
            continue;
        }
        if (lastUnterminated) {
            if (rw.Write("\n") < 0) {
                return -1;
            }
            lastUnterminated = false;
        }
        if (!WritePair(edit, name, SzSLIBSzHashGetValue(pSet, name))) {
            return -1;
        }
        SzSLIBSzHashRemoveKey(pSet, name);
        ++count;
    }
    return rw.Commit() < 0 ? -1 : count;
}
