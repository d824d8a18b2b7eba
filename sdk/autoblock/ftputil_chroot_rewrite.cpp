// The one rewrite of the FTP chroot list, for both the addition and the
// removal of names: comment lines are dropped, and the file is replaced
// durably (a temporary file next to it, synced, given the old mode, renamed,
// the folder synced).
#include <cstring>
#include <string_view>

#include "../file/file_line_reader.h"
#include "../file/file_safe_rewrite.h"
#include "ftputil_chroot_internal.h"
#include "slib_module.h"

namespace slib_autoblock {

namespace {

// A name with a line end would become two lines of the list.
bool NamesFit(const SLIBSZLIST *names)
{
    for (uint32_t i = 0; i < names->nItem; ++i) {
        const char *name = SLIBSzListGet(names, static_cast<int>(i));
        if (name != nullptr && std::strpbrk(name, "\r\n") != nullptr) return false;
    }
    return true;
}

int WriteName(slib_file::SafeRewrite &rw, std::string_view name)
{
    if (rw.Write(name) < 0 || rw.Write("\n", 1) < 0) return -1;
    return 0;
}

}  // namespace

int RewriteChrootList(const SLIBSZLIST *names, ChrootChange change, const char *szCaller)
{
    if (names == nullptr || !NamesFit(names)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    UniqueList pending = CopyUnsorted(names);
    if (!pending) return -1;
    slib_file::SafeRewrite rw;
    const int opened = rw.OpenSource(SZF_FTP_CHROOT_CONF, true);
    if (opened < 0) {
        syslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", szCaller, __LINE__,
               std::strerror(SLIBErrErrnoGet()));
        return -1;
    }
    // Nothing to take out of a list that is not there.
    if (opened == 0 && change == ChrootChange::kRemove) return 0;
    if (rw.CreateTemp() < 0) return -1;
    if (opened > 0) {
        slib_file::LineReader reader(rw.in());
        while (reader.Next()) {
            std::string_view line = reader.view();
            std::string_view name = line;
            if (name.ends_with('\n')) name.remove_suffix(1);
            if (name.empty() || name[0] == '#') continue;
            // The line's text up to a NUL byte is what a search can match.
            const std::string copy(name.substr(0, name.find('\0')));
            const int idx = SLIBSzListCaseFind(pending.get(), copy.c_str());
            if (idx >= 0) {
                // Every line of a removed name goes; an added name that is
                // there already is not added again.
                if (change == ChrootChange::kRemove) continue;
                SzSLIBSzListRemove(pending.get(), idx);
            }
            if (WriteName(rw, name) < 0) return -1;
        }
        if (reader.Failed()) {
            SLIB_ERR_SET(SLIB_ERR_READ);
            return -1;
        }
    }
    if (change == ChrootChange::kAdd) {
        // The names the file lacked, each once whatever its case.
        UniqueList written(PslSLIBSzListAlloc(512));
        if (!written) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        for (uint32_t i = 0; i < pending->nItem; ++i) {
            const char *name = SLIBSzListGet(pending.get(), static_cast<int>(i));
            if (name == nullptr || *name == '\0' || SLIBSzListCaseFind(written.get(), name) >= 0) continue;
            PSLIBSZLIST list = written.release();
            const int rc = SLIBSzListPush(&list, name);
            written.reset(list);
            if (rc < 0 || WriteName(rw, name) < 0) return -1;
        }
    }
    return rw.Commit() < 0 ? -1 : 0;
}

}  // namespace slib_autoblock
