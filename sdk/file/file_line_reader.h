// Line reader for the settings and section modules: one line at a time, of
// any length (getline grows the buffer), newline included when the line has
// one. A NUL byte inside a line is kept in size(); code that treats the line
// as a C string sees it end at that byte.
//
//     slib_file::LineReader reader(fp);
//     while (reader.Next()) { use reader.data(), reader.size(); }
//     if (reader.Failed()) { ... reading stopped before the end ... }
//
// The reader owns only its buffer, never the stream.
#ifndef SLIB_FILE_LINE_READER_H
#define SLIB_FILE_LINE_READER_H

#include <stdio_ext.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "owner/owner.h"

namespace slib_file {

class LineReader {
public:
    // The library is used by one thread: the stream's own locking is only cost.
    explicit LineReader(FILE *fp) : fp_(fp) { __fsetlocking(fp_, FSETLOCKING_BYCALLER); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Reads the next line; false at the end of the file or when reading failed.
    bool Next()
    {
        errno = 0;
        char *buf = buf_.get();
        const ssize_t n = getline(&buf, &cap_, fp_);
        if (buf != buf_.get()) {
            // getline made or moved the buffer; a moved one's old block is
            // already freed.
            (void)buf_.release();
            buf_.reset(buf);
        }
        if (n < 0) {
            // getline gives -1 for both the end and a failure; only the
            // stream's end flag tells them apart (a failed realloc inside
            // getline sets neither flag on every libc).
            failed_ = !std::feof(fp_);
            errno_ = errno;
            len_ = 0;
            return false;
        }
        len_ = static_cast<size_t>(n);
        lastEndsWithNewline_ = len_ > 0 && buf_.get()[len_ - 1] == '\n';
        ++lines_;
        return true;
    }

    char *data() { return buf_.get(); }
    size_t size() const { return len_; }
    std::string_view view() const { return {buf_.get(), len_}; }

    // Reading stopped for another reason than the end of the file.
    bool Failed() const { return failed_; }
    // errno of the failure (ENOMEM when the line did not fit in memory).
    int Error() const { return errno_; }
    // Lines read so far.
    long Lines() const { return lines_; }
    // Whether a line was read and the last one lacked its newline (an
    // append must then start a new line first).
    bool LastLineUnterminated() const { return lines_ > 0 && !lastEndsWithNewline_; }

private:
    FILE *fp_;
    owner::UniqueMalloc<char> buf_;
    size_t cap_ = 0;
    size_t len_ = 0;
    long lines_ = 0;
    bool lastEndsWithNewline_ = true;
    bool failed_ = false;
    int errno_ = 0;
};

}  // namespace slib_file

#endif
