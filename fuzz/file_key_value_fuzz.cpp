// The key-value readers against arbitrary file contents, and a set / get /
// remove round trip of a plain key through whatever file the input makes.
//
// Input: byte 0 chooses the options (bit 0: OP_MATCH_LAST; bits 1-2: the
// separator of SLIBFileGetKeys; bit 3: a filter list; bits 4-7 all set:
// the round trip, which syncs the file to disk twice and so is kept to one
// input in sixteen); then the key up to the first newline; the rest is the
// file.
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "slib/err.h"
#include "slib/file.h"
#include "slib/str.h"
#include "slib/szlist.h"

namespace {

std::string g_dir;
std::string g_file;

void RemoveDir()
{
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

// A key whose line the writers can always find again: not a comment, no
// "=", unchanged by trimming.
bool IsPlainKey(const std::string &key)
{
    if (key.empty() || key[0] == '#' || key[0] == ';' || key.find_first_of("=\n") != std::string::npos ||
        key.find('\0') != std::string::npos) {
        return false;
    }
    std::string trimmed = key;
    return SLIBStrTrimSpace(trimmed.data(), nullptr) == static_cast<int>(key.size());
}

void Readers(const std::string &key, uint8_t options)
{
    const int flags = (options & 1) ? OP_MATCH_LAST : 0;
    char buf[64];
    const int rc = SLIBFileGetKeyValue(g_file.c_str(), key.c_str(), buf, sizeof buf, flags);
    const unsigned err = SLIBErrGet();
    const int length = SLIBFileGetKeyValue(g_file.c_str(), key.c_str(), nullptr, 0, flags);
    if (rc > 0) {
        Check(rc <= static_cast<int>(sizeof buf) && std::strlen(buf) + 1 == static_cast<size_t>(rc),
              "a value found is copied whole");
        Check(length == rc, "measuring gives the length of the value copied");
    } else if (rc < 0) {
        Check(err == SLIB_ERR_BUF_TOO_SMALL, "a readable file fails only for a short buffer");
        Check(length > static_cast<int>(sizeof buf), "what does not fit is longer than the buffer");
    } else {
        Check(length == 0, "no value either way");
    }

    static const char *const kSeparators[] = {"=", " \t", "=:", "="};
    PSLIBSZHASH hash = SLIBSzHashAlloc(0);
    PSLIBSZLIST filter = nullptr;
    if (options & 8) {
        filter = PslSLIBSzListAlloc(0);
        SLIBSzListPush(&filter, key.c_str());
        SLIBSzListPush(&filter, "a");
    }
    const int n = SLIBFileGetKeys(g_file.c_str(), filter, &hash, kSeparators[(options >> 1) & 3]);
    Check(n < 0 || static_cast<uint32_t>(n) == hash->nItem, "the count is the hash's");
    SLIBSzListFree(filter);
    SLIBSzHashFree(hash);

    SLIBFileCheckKeyValue(g_file.c_str(), key.c_str(), "yes", 7);
}

void RoundTrip(const std::string &key)
{
    static const char kValue[] = "fuzz \"value\"";
    if (SLIBFileSetKeyValue(g_file.c_str(), key.c_str(), kValue, nullptr) != 1) {
        return;  // a file the machine cannot rewrite (no room) says nothing about the code
    }
    char buf[64] = {};
    Check(SLIBFileGetKeyValue(g_file.c_str(), key.c_str(), buf, sizeof buf, 0) == sizeof kValue &&
              std::strcmp(buf, kValue) == 0,
          "a key set reads back as set");
    Check(SLIBFileRemoveKey(g_file.c_str(), key.c_str()) >= 1, "a key set can be removed");
    Check(SLIBFileGetKeyValue(g_file.c_str(), key.c_str(), buf, sizeof buf, 0) == 0, "a key removed is gone");
    const auto entries = std::distance(std::filesystem::directory_iterator(g_dir), {});
    Check(entries == 1, "no temporary file left");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Only debug messages pass: the library's error lines are dropped before
    // they reach this machine's system log.
    setlogmask(LOG_MASK(LOG_DEBUG));
    std::string tmpl = (std::filesystem::temp_directory_path() / "brimbox-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_dir = tmpl;
    g_file = g_dir + "/s.conf";
    std::atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t options = data[0];
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t newline = rest.find('\n');
    std::string key = rest.substr(0, newline);
    key.resize(std::strlen(key.c_str()));  // the key is a C string
    const std::string content = newline == std::string::npos ? "" : rest.substr(newline + 1);

    // A new file each time, not a truncated one: ext4 flushes a file that
    // was truncated and rewritten when it is closed.
    std::remove(g_file.c_str());
    FILE *f = std::fopen(g_file.c_str(), "w");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);

    Readers(key, options);
    if ((options & 0xF0) == 0xF0 && IsPlainKey(key)) {
        RoundTrip(key);
    }
    return 0;
}
