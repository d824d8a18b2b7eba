// Shared by the user-database tests (what all account databases share is
// in account_test_support.h): the cache files' paths, owners of the records and lists the operations hand
// out, a record as one line of text, file times and identities, and the
// independent reader of the cache files (Berkeley DB's own db5.3_dump in its
// printable form, run as a real process).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "account_test_support.h"
#include "appliance_root.h"
#include "db_dump.h"
#include "slib/err.h"
#include "slib/szlist.h"
#include "slib/user.h"

extern char **environ;

namespace usertest {

using testsupport::ErrText;
using testsupport::InodeOf;
using testsupport::Result;
using testsupport::RootWith;
using testsupport::SetMtime;

// The five suffixes in the order the set is opened, checked and renamed.
inline const std::vector<std::string> &Suffixes()
{
    static const std::vector<std::string> suffixes = {SZ_USER_DB_NAME, SZ_USER_DB_MISC, SZ_USER_DB_SHADOW,
                                                      SZ_USER_DB_SMB, SZ_USER_DB_UID};
    return suffixes;
}

inline std::string LivePath(const std::string &suffix) { return std::string(SZD_USER_DB) + suffix; }
inline std::string TmpPath(const std::string &suffix) { return std::string(SZD_USER_DB_TMP) + suffix; }

// A record block the operations hand out and grow (freed with free()).
struct Record {
    PVEMOUSER p = nullptr;
    Record() = default;
    ~Record() { std::free(p); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

// A string list the operations push onto.
struct List {
    PSLIBSZLIST p = nullptr;
    explicit List(int cb = SLIB_SZ_MIN_BLOCK) : p(PslSLIBSzListAlloc(cb)) {}
    ~List() { SLIBSzListFree(p); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    std::vector<std::string> items() const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; p != nullptr && i < p->nItem; ++i) out.emplace_back(SLIBSzListGet(p, static_cast<int>(i)));
        return out;
    }
};

// A grow-only text buffer.
struct TextBuf {
    char *p = nullptr;
    unsigned int cb = 0;
    TextBuf() = default;
    // A buffer too small for most results, so that growing is exercised.
    explicit TextBuf(unsigned int initial) : p(static_cast<char *>(std::malloc(initial))), cb(initial)
    {
        if (p != nullptr && initial > 0) p[0] = '\0';
    }
    ~TextBuf() { std::free(p); }
    TextBuf(const TextBuf &) = delete;
    TextBuf &operator=(const TextBuf &) = delete;
    std::string str() const { return p == nullptr ? "<null>" : std::string(p); }
};

// Every field of a record, in the order of the structure, "|" between them.
inline std::string Describe(const VEMOUSER *u)
{
    if (u == nullptr) return "<null>";
    auto s = [](const char *text) { return text == nullptr ? std::string("<null>") : std::string(text); };
    return s(u->szName) + "|" + s(u->szPasswd) + "|" + std::to_string(u->uid) + "|" + std::to_string(u->gid) + "|" +
           s(u->szDesc) + "|" + s(u->szHome) + "|" + s(u->szShell) + "|" + std::to_string(u->expire) + "|" +
           std::to_string(u->noChangePasswd) + "|" + s(u->szMail) + "|" + std::to_string(u->type) + "|" +
           std::to_string(u->privilege);
}

inline long long SizeOf(const std::string &path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline std::string Int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); }

using Dump = testsupport::DbDump;
// Path as seen from outside the appliance.
inline Dump RunDump(const std::string &path) { return testsupport::ReadDbFile(path); }

// The fixture accounts (sim/root_layout.cpp) whose values the tests compare.
inline const std::string kJose = "jos\xC3\xA9";
inline const std::string kJoseUpper = "JOS\xC3\x89";
inline const std::string kHash = "$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70";
inline const std::string kLmPassword = "E52CAC67419A9A224A3B108F3FA6CB6D";
inline const std::string kNtPassword = "8846F7EAEE8FB117AD06BDD830B7586C";
inline const std::string kDomainUser = "EXAMPLE\\domain_user";

// A ":"-separated line split into its fields (an empty line is one field).
inline std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t colon = line.find(':', start);
        out.push_back(line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return out;
        start = colon + 1;
    }
}

// The line of name in an account file's text ("" when there is none).
inline std::string LineOf(const std::string &text, const std::string &name)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, name.size() + 1, name + ":") == 0) return text.substr(start, end - start);
        start = end + 1;
    }
    return "";
}

// The output of a program run on the host (openssl), without its newline.
inline std::string Program(const std::string &command)
{
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr) return "<popen failed>";
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// An NT hash computed outside the library: openssl's MD4 of the UTF-16LE
// password, upper-case hex.
inline std::string OpensslNtHash(const std::string &password)
{
    const std::string hex = Program("printf '%s' '" + password +
                                    "' | iconv -f UTF-8 -t UTF-16LE | openssl dgst -provider legacy -provider default "
                                    "-md4 -r | cut -d' ' -f1");
    std::string upper;
    for (char c : hex) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace usertest
