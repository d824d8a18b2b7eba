// Shared by the auto-block and FTP list tests: list records built and read
// byte by byte (big-endian time, address in network order), the stand-in
// programs copied into a root, and the names a rewrite could leave behind.
#pragma once

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "temp_dir.h"
#include "vemolog_test_support.h"

namespace abtest {

// One stored record as its 8 bytes: time big-endian, the address's four
// bytes as written in dotted text (network order). A null address gives 0.
inline std::string Record(std::uint32_t time, const char *addr)
{
    std::string r = logtest::Be32(time);
    in_addr a{};
    if (addr != nullptr && ::inet_pton(AF_INET, addr, &a) != 1) return "<bad address>";
    r.append(reinterpret_cast<const char *>(&a.s_addr), 4);
    return r;
}

struct Entry {
    std::uint32_t time = 0;
    std::string addr;
    bool operator==(const Entry &) const = default;
};

// The records of a list file's bytes, read independently of the library.
inline std::vector<Entry> Entries(const std::string &bytes)
{
    std::vector<Entry> out;
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        Entry e;
        e.time = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        e.addr = std::to_string(p[4]) + "." + std::to_string(p[5]) + "." + std::to_string(p[6]) + "." +
                 std::to_string(p[7]);
        out.push_back(e);
    }
    return out;
}

inline std::string Show(const std::vector<Entry> &entries)
{
    std::string s;
    for (const auto &e : entries) s += e.addr + "@" + std::to_string(e.time) + " ";
    return s;
}

// Copies a program of the build into the root (mode 0755).
inline void Install(const testsupport::ApplianceRoot &root, const std::string &from, const std::string &to)
{
    const std::filesystem::path dest = root.host(to);
    std::filesystem::create_directories(dest.parent_path());
    std::filesystem::copy_file(from, dest, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(dest, std::filesystem::perms(0755));
}

// Entries of an appliance folder named base.XXXXXX (mkstemp's names).
inline std::vector<std::string> TempFiles(const testsupport::ApplianceRoot &root, const std::string &dir,
                                          const std::string &base)
{
    const std::regex temp(base + "\\.[A-Za-z0-9]{6}");
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(root.host(dir))) {
        const std::string name = e.path().filename().string();
        if (std::regex_match(name, temp)) names.push_back(name);
    }
    return names;
}

// Device and inode of a file, to tell a rewrite from a file left alone.
inline std::string Identity(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "<missing>";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace abtest
