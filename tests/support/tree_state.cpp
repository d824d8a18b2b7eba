/*
 * Records what a directory tree holds and lists the differences between two such records.
 * CaptureTree reads each entry with lstat into a map keyed by path, and DescribeChanges walks two
 * maps side by side in key order. Each added or changed entry is formatted through Line and
 * Attributes.
 */
#include "tree_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Matches an entry or anything below it: skip "/tmp" catches "/tmp" and "/tmp/x" but not
// "/tmpfile", because of the '/' test after the prefix.
bool Skipped(const std::string &rel, const std::vector<std::string> &skip)
{
    return std::any_of(skip.begin(), skip.end(), [&](const std::string &s) {
        return rel == s || (rel.size() > s.size() && rel.compare(0, s.size(), s) == 0 && rel[s.size()] == '/');
    });
}

std::string Attributes(const TreeEntry &e)
{
    if (e.type == 'l') return "l";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c %04o %u:%u", e.type, static_cast<unsigned>(e.mode), static_cast<unsigned>(e.uid),
                  static_cast<unsigned>(e.gid));
    return buf;
}

std::string Line(char what, const std::string &path, const TreeEntry &e)
{
    std::string line = std::string(1, what) + " " + Attributes(e) + " " + path;
    if (e.type == 'l') line += " -> " + e.data;
    return line + "\n";
}

}  // namespace

TreeState CaptureTree(const std::string &root, const std::vector<std::string> &skip)
{
    TreeState state;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) throw std::runtime_error("cannot read " + root + ": " + ec.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) throw std::runtime_error("cannot read under " + root + ": " + ec.message());
        const std::string rel = it->path().string().substr(root.size());
        if (Skipped(rel, skip)) {
            // Keeps the iterator out of a skipped directory, so nothing beneath it is read.
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) throw std::runtime_error("cannot stat " + it->path().string());
        TreeEntry e;
        e.mode = st.st_mode & 07777;
        e.uid = st.st_uid;
        e.gid = st.st_gid;
        if (S_ISREG(st.st_mode)) {
            e.type = 'f';
            e.data = ReadFile(it->path());
            // ReadFile gives an empty string on failure, so a size mismatch flags an unreadable
            // file instead of recording wrong bytes.
            if (e.data.size() != static_cast<size_t>(st.st_size)) {
                throw std::runtime_error("cannot read " + it->path().string());
            }
        } else if (S_ISDIR(st.st_mode)) {
            e.type = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            e.type = 'l';
            e.data = fs::read_symlink(it->path()).string();
        } else {
            e.type = '?';
        }
        state.emplace(rel, std::move(e));
    }
    return state;
}

std::string DescribeChanges(const TreeState &before, const TreeState &after)
{
    std::string out;
    auto b = before.begin();
    auto a = after.begin();
    // Both maps are sorted, so the smaller key is the one missing from the other side. Before {/a,
    // /b} and after {/b, /c} give "- /a", then "~" for /b only if its entry differs, then "+" for
    // /c.
    while (b != before.end() || a != after.end()) {
        if (a == after.end() || (b != before.end() && b->first < a->first)) {
            out += "- " + b->first + "\n";
            ++b;
        } else if (b == before.end() || a->first < b->first) {
            out += Line('+', a->first, a->second);
            ++a;
        } else {
            if (!(a->second == b->second)) out += Line('~', a->first, a->second);
            ++a;
            ++b;
        }
    }
    return out;
}

}  // namespace testsupport
