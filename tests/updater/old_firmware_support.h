// What the tests of updates on old-firmware appliances compare: the whole
// root, less what is not the update's doing, with the few files that carry
// the time of a change shown without it.
#pragma once

#include <cstdint>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tree_state.h"

namespace flashupdate {

// What the run may change without it being the migration's doing: the
// simulation's own records (compared on their own) and mount points, the
// captured logs, the update's working directory, and what the library
// keeps in "/tmp" for itself (lock files, the account caches, whose bytes
// hold inode numbers).
inline const std::vector<std::string> kNotCompared = {"/.vemosim", "/.sim",     "/dev",     "/proc",    "/lib32",
                                               "/lib64",    "/var/log",  "/tmp/lock", "/volume1/upd@te"};

inline bool LibraryCache(const std::string &path)
{
    return path.rfind("/tmp/.db.", 0) == 0;
}

// A file as the comparisons see it. Three files carry the time of the
// change: a time from the start of the test on is shown as "NOW" (the day
// of a shadow line as "TODAY"), an older one as it is, so that lines the
// run must not touch keep their own.
//   /etc/vemoIPs.deny   each 8-byte record as "<time> <address>"
//   smbpasswd           "LCT-<hex seconds>"
//   /etc/shadow         the day of the last password change
inline std::string Rendered(const std::string &path, const std::string &data, time_t since)
{
    if (path == "/etc/vemoIPs.deny") {
        std::string out;
        for (size_t at = 0; at + 8 <= data.size(); at += 8) {
            const auto b = [&](size_t i) { return static_cast<unsigned char>(data[at + i]); };
            const uint32_t t = (uint32_t{b(0)} << 24) | (uint32_t{b(1)} << 16) | (uint32_t{b(2)} << 8) | b(3);
            out += (t >= since ? std::string("NOW") : std::to_string(t)) + " " + std::to_string(b(4)) + "." +
                   std::to_string(b(5)) + "." + std::to_string(b(6)) + "." + std::to_string(b(7)) + "\n";
        }
        if (data.size() % 8 != 0) out += "and " + std::to_string(data.size() % 8) + " bytes more\n";
        return out;
    }
    std::string out;
    if (path == "/usr/vemo/etc/private/smbpasswd") {
        static const std::regex lct("LCT-([0-9A-F]{8})");
        size_t last = 0;
        for (auto m = std::sregex_iterator(data.begin(), data.end(), lct); m != std::sregex_iterator(); ++m) {
            out += data.substr(last, m->position(1) - last);
            const time_t t = static_cast<time_t>(std::stoul(m->str(1), nullptr, 16));
            out += t >= since ? "NOW" : m->str(1);
            last = m->position(1) + m->length(1);
        }
        return out + data.substr(last);
    }
    if (path == "/etc/shadow") {
        for (const std::string &line : testsupport::Lines(data)) {
            std::vector<std::string> f;
            size_t from = 0;
            for (size_t colon; (colon = line.find(':', from)) != std::string::npos; from = colon + 1) {
                f.push_back(line.substr(from, colon - from));
            }
            f.push_back(line.substr(from));
            if (f.size() > 2 && !f[2].empty() && f[2].find_first_not_of("0123456789") == std::string::npos &&
                std::stol(f[2]) >= since / 86400) {
                f[2] = "TODAY";
            }
            std::string joined;
            for (size_t i = 0; i < f.size(); ++i) joined += (i ? ":" : "") + f[i];
            out += joined + "\n";
        }
        return out;
    }
    return data;
}

inline testsupport::TreeState Capture(const std::string &root, time_t since)
{
    testsupport::TreeState state = testsupport::CaptureTree(root, kNotCompared);
    for (auto it = state.begin(); it != state.end();) {
        if (LibraryCache(it->first)) {
            it = state.erase(it);
        } else {
            it->second.data = Rendered(it->first, it->second.data, since);
            ++it;
        }
    }
    return state;
}

}  // namespace flashupdate
