// The copy loop of the single-key editors (SLIBFileSetKeyValue,
// SLIBFileRemoveKey): a key's lines are few, so the file is read in large
// blocks, searched for the key's text, and every span without it goes to the
// temporary file unchanged in one write. Only a line that holds the key's
// text somewhere is handed to the caller, who decides on it with the full
// key match and writes what replaces it.
//
//     slib_file::KeyLineFinder finder(rw, szKey);
//     while (finder.Next()) {
//         ... finder.line(): copy it (rw.Write), replace it or drop it ...
//     }
//     if (finder.WriteFailed()) return -1;   // 0x0B00 already recorded
//     if (finder.ReadFailed()) { SLIB_ERR_SET(...); return -1; }
//
// The lines handed over are a superset of those a line-by-line reader with
// strstr(line, key) would look at more closely; any line whose key is the
// key holds its text, so the outcome is the same, byte for byte.
#ifndef SLIB_FILE_KEY_LINE_FINDER_H
#define SLIB_FILE_KEY_LINE_FINDER_H

#include <cstddef>
#include <string_view>

#include "file_key_value_internal.h"
#include "file_safe_rewrite.h"

namespace slib_file {

class KeyLineFinder {
public:
    // Reads rw.in() (unread so far) and writes to rw.
    KeyLineFinder(SafeRewrite &rw, const char *szKey);
    KeyLineFinder(const KeyLineFinder &) = delete;
    KeyLineFinder &operator=(const KeyLineFinder &) = delete;

    // Copies the file up to the next line that holds the key's text and
    // hands that line over (newline included, if it has one) without
    // copying it. false once everything after the last such line is copied,
    // or on a failure.
    bool Next();
    std::string_view line() const { return line_; }

    bool ReadFailed() const { return readFailed_; }
    bool WriteFailed() const { return writeFailed_; }
    // The file was not empty and its last byte is not a newline.
    bool LastLineUnterminated() const { return read_ > 0 && lastByte_ != '\n'; }

private:
    bool Fill();
    bool Copy(size_t from, size_t to);

    SafeRewrite &rw_;
    const int fd_;
    const std::string_view key_;
    Buffer buf_;
    size_t firstBlock_;
    size_t cap_ = 0;
    size_t begin_ = 0;  // first byte not yet copied or handed over
    size_t end_ = 0;    // end of the bytes read into buf_
    bool eof_ = false;
    bool readFailed_ = false;
    bool writeFailed_ = false;
    unsigned long long read_ = 0;
    char lastByte_ = '\n';
    std::string_view line_;
};

}  // namespace slib_file

#endif
