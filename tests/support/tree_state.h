// What a directory tree holds, for before/after comparisons of a whole
// appliance root: every file's bytes, every link's target, and the type,
// permission bits and owner of each entry. Time stamps are left out: what a
// program must keep or write is content, names, modes and owners.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct TreeEntry {
    char type = 'f';   // 'f' file, 'd' directory, 'l' symbolic link, '?' anything else
    mode_t mode = 0;   // permission bits (07777)
    uid_t uid = 0;
    gid_t gid = 0;
    std::string data;  // a file's bytes or a link's target

    bool operator==(const TreeEntry &o) const
    {
        return type == o.type && mode == o.mode && uid == o.uid && gid == o.gid && data == o.data;
    }
};

// Paths relative to the root, with a leading "/".
using TreeState = std::map<std::string, TreeEntry>;

// Every entry under root except the subtrees named in skip (paths as above)
// and the root itself. Throws on a read error: a comparison with a file
// left out would prove nothing.
TreeState CaptureTree(const std::string &root, const std::vector<std::string> &skip = {});

// One line per entry that differs, in path order:
//   "+ f 0644 0:0 /etc/vemouser.conf"   added (a link: "+ l /a -> target")
//   "~ f 0600 0:0 /etc/shadow"          changed (the line shows the new type, mode, owner)
//   "- /etc/profile"                    removed
std::string DescribeChanges(const TreeState &before, const TreeState &after);

}  // namespace testsupport
