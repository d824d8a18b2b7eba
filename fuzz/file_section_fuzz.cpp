// The section and line readers against arbitrary file contents, each checked
// against a plain reading of the same bytes, and a set / add / get round
// trip of a section through whatever file the input makes.
//
// Input: byte 0 chooses the options (bit 0: OP_MATCH_LAST; bit 1:
// OP_MATCH_PREFIX; bit 2: OP_MATCH_SUFFIX; bit 3: OP_MATCH_NOCASE; bits 4-7
// all set: the round trip, which syncs the file to disk a few times and so is
// kept to one input in sixteen); then the section name, which is also the
// line pattern, up to the first newline; the rest is the file.
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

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

// The file's lines, each with its newline (the last one may lack it).
std::vector<std::string> Lines(const std::string &content)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        const size_t newline = content.find('\n', start);
        const size_t end = newline == std::string::npos ? content.size() : newline + 1;
        lines.push_back(content.substr(start, end - start));
        start = end;
    }
    return lines;
}

// A line as the readers see it: up to its first NUL byte.
const char *Text(const std::string &line)
{
    return line.c_str();
}

std::map<std::string, std::string> Contents(const SLIBSZHASH *hash)
{
    std::map<std::string, std::string> out;
    PSLIBSZLIST keys = PslSLIBSzListAlloc(0);
    const int n = SLIBSzHashEnumKey(hash, &keys);
    for (int i = 0; i < n; ++i) {
        const char *k = SLIBSzListGet(keys, i);
        out[k] = SzSLIBSzHashGetValue(hash, k);
    }
    SLIBSzListFree(keys);
    return out;
}

std::map<std::string, std::string> ReadSection(const std::string &name, int *pRc)
{
    PSLIBSZHASH hash = SLIBSzHashAlloc(0);
    *pRc = SLIBFileGetSection(g_file.c_str(), name.c_str(), &hash);
    Check(*pRc < 0 || static_cast<uint32_t>(*pRc) == hash->nItem, "the count is the hash's");
    auto out = Contents(hash);
    SLIBSzHashFree(hash);
    return out;
}

void HeaderChecks(const std::vector<std::string> &lines, const std::string &name)
{
    for (const std::string &line : lines) {
        const int cch = static_cast<int>(line.size());
        const int isSection = SLIBFileIsSectionLine(line.data(), cch);
        const int isHeader = SLIBFileMatchSection(line.data(), cch, name.c_str());
        Check(isSection == 0 || isSection == 1, "a header or not");
        Check(isHeader == 0 || isHeader == 1, "the name's header or not");
        Check(isHeader == 0 || isSection == 1, "the header of a name is a header");
        Check(isSection == 0 || line[0] == '[', "a header starts with [");
    }
}

// SLIBFileGetSection against the pairs of the lines after the first header
// of the name, up to the next line starting with "[".
void SectionCheck(const std::vector<std::string> &lines, const std::string &name)
{
    std::map<std::string, std::string> expected;
    size_t i = 0;
    while (i < lines.size() && SLIBFileMatchSection(Text(lines[i]), static_cast<int>(std::strlen(Text(lines[i]))),
                                                    name.c_str()) != 1) {
        ++i;
    }
    for (++i; i < lines.size() && Text(lines[i])[0] != '['; ++i) {
        PSLIBSZLIST pair = PslSLIBSzListAlloc(0);
        if (SLIBStrSepPair(Text(lines[i]), &pair) == 0) {
            expected[SLIBSzListGet(pair, 0)] = SLIBSzListGet(pair, 1);
        }
        SLIBSzListFree(pair);
    }
    int rc = 0;
    const auto got = ReadSection(name, &rc);
    Check(rc == static_cast<int>(expected.size()), "GetSection counts the section's pairs");
    Check(got == expected, "GetSection reads the section's pairs");
}

// SLIBFileGetLine against SLIBFileLineMatch on every line.
void GetLineCheck(const std::vector<std::string> &lines, const std::string &pattern, int flags)
{
    const std::string *target = nullptr;
    for (const std::string &line : lines) {
        if (SLIBFileLineMatch(Text(line), pattern.c_str(), flags) == 1) {
            target = &line;
            if ((flags & OP_MATCH_LAST) == 0) break;
        }
    }
    char buf[64];
    const int rc = SLIBFileGetLine(g_file.c_str(), pattern.c_str(), buf, sizeof buf, flags);
    const unsigned err = SLIBErrGet();
    if (target == nullptr) {
        Check(rc == 0 && err == SLIB_ERR_NOT_FOUND, "no matching line, none found");
        return;
    }
    std::string text = Text(*target);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() + 1 > sizeof buf) {
        Check(rc == -1 && err == SLIB_ERR_BUF_TOO_SMALL, "a line too long for the buffer fails");
        return;
    }
    Check(rc == static_cast<int>(text.size()) + 1 && text == buf, "the matching line is copied whole");
    Check(SLIBFileLineMatch(buf, pattern.c_str(), flags) == 1, "the line copied out matches too");
}

void RoundTrip(const std::string &name, const std::string &before)
{
    PSLIBSZHASH set = SLIBSzHashAlloc(0);
    SLIBSzHashSetValue(&set, "fuzzkey", "fuzz value");
    const std::map<std::string, std::string>::value_type pair{"fuzzkey", "fuzz value"};
    const int rcSet = ErrSLIBFileSetSection(g_file.c_str(), name.c_str(), nullptr, set, nullptr);
    const int rcAdd = ErrSLIBFileAddSection(g_file.c_str(), name.c_str(), set, nullptr);
    SLIBSzHashFree(set);
    if (rcSet < 0 || rcAdd < 0) {
        return;  // a file the machine cannot rewrite (no room) says nothing about the code
    }
    Check(rcSet == 1 || rcAdd == 1, "a section missing for the set is added");
    Check(rcSet == 0 || rcAdd == 0, "a section set is there for the add");
    if (rcSet == 0) {
        std::FILE *f = std::fopen(g_file.c_str(), "rb");
        std::string after;
        char chunk[4096];
        for (size_t n; f != nullptr && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) after.append(chunk, n);
        if (f != nullptr) std::fclose(f);
        std::string expected = before;
        if (!expected.empty() && expected.back() != '\n') expected += '\n';
        expected += "[" + name + "]\nfuzzkey=fuzz value\n";
        Check(after == expected, "a missing section leaves the content and is appended after it");
    }
    int rc = 0;
    const auto got = ReadSection(name, &rc);
    const auto it = got.find(pair.first);
    Check(it != got.end() && it->second == pair.second, "a section set or added reads back");
    const auto entries = std::distance(std::filesystem::directory_iterator(g_dir), {});
    Check(entries == 1, "no temporary file left");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Only debug messages pass: nothing reaches this machine's system log.
    setlogmask(LOG_MASK(LOG_DEBUG));
    std::string tmpl = (std::filesystem::temp_directory_path() / "brimbox-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_dir = tmpl;
    g_file = g_dir + "/smb.conf";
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
    std::string name = rest.substr(0, newline);
    name.resize(std::strlen(name.c_str()));  // the name is a C string
    const std::string content = newline == std::string::npos ? "" : rest.substr(newline + 1);
    const int flags = ((options & 1) ? OP_MATCH_LAST : 0) | ((options & 2) ? OP_MATCH_PREFIX : 0) |
                      ((options & 4) ? OP_MATCH_SUFFIX : 0) | ((options & 8) ? OP_MATCH_NOCASE : 0);

    // A new file each time, not a truncated one: ext4 flushes a file that
    // was truncated and rewritten when it is closed.
    std::remove(g_file.c_str());
    FILE *f = std::fopen(g_file.c_str(), "w");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);

    const std::vector<std::string> lines = Lines(content);
    HeaderChecks(lines, name);
    SectionCheck(lines, name);
    GetLineCheck(lines, name, flags);
    if ((options & 0xF0) == 0xF0) {
        RoundTrip(name, content);
    }
    return 0;
}
