// Appends a new section (its header, then the hash's pairs in slot order) to
// the end of a sectioned file, unless a header of that name is already
// there. The file is extended in place: the old lines are not rewritten.
//
// The section is rendered in memory before the file is touched, so a
// format the hash writer refuses changes nothing, and it goes out in one
// append that is cut off again if it fails: a failure leaves the old file.
#include <sys/stat.h>

#include "file_line_internal.h"
#include "file_line_reader.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib/szlist.h"
#include "slib_module.h"

namespace {

// The bytes to append: a newline when the file's last line lacks one, then
// the section. 0, or -1 with the hash writer's code (0x0D00 for a format it
// refuses) or 0x0200.
int Render(bool newlineFirst, const char *szName, const SLIBSZHASH *pHash, const char *szFormat,
           owner::UniqueMalloc<char> &bytes, size_t &cbBytes)
{
    char *mem = nullptr;
    owner::UniqueFile ms(open_memstream(&mem, &cbBytes));
    if (!ms) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // A memory stream fails only when memory runs out, and then the hash
    // writer records 0x0B00 for it.
    const bool lead = !newlineFirst || std::fputc('\n', ms.get()) != EOF;
    const int rc = lead ? SLIBSzHashToFile(ms.get(), szName, pHash, szFormat) : -1;
    // The stream's buffer is the caller's only once the stream is closed.
    const bool closed = owner::CloseFile(ms);
    bytes.reset(mem);
    if (!lead || !closed) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return rc < 0 ? -1 : 0;
}

}  // namespace

extern "C" int ErrSLIBFileAddSection(const char *szFile, const char *szName, const SLIBSZHASH *pHash,
                                     const char *szFormat)
{
    if (szFile == nullptr || szName == nullptr || pHash == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Read and write access, as the append needs; a directory fails here.
    owner::UniqueFile fp(std::fopen(szFile, "r+e"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    slib_file::LineReader reader(fp.get());
    while (reader.Next()) {
        if (slib_file::IsHeaderOf(reader.data(), szName)) {
            return 0;
        }
    }
    if (reader.Failed()) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    struct stat st{};
    if (fstat(fileno(fp.get()), &st) != 0) {
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }

    owner::UniqueMalloc<char> bytes;
    size_t cbBytes = 0;
    if (Render(reader.LastLineUnterminated(), szName, pHash, szFormat, bytes, cbBytes) < 0) {
        return -1;
    }
    return slib_file::AppendInPlace(fileno(fp.get()), st.st_size, std::string_view(bytes.get(), cbBytes)) < 0
               ? -1
               : 1;
}
