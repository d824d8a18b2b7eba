// The local accounts as a list of nodes, in the order of the walk.
#include <cstdlib>
#include <cstring>

#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOLocalUserInfoEnum(PVEMOLOCALUSERINFO *ppHead)
{
    if (ppHead == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    PVEMOLOCALUSERINFO head = nullptr;
    // tail always points at the link to fill next, first head and then each node's next, so nodes
    // append in walk order with no special first case.
    PVEMOLOCALUSERINFO *tail = &head;
    int count = 0;
    const int rc = slib::user::WithUserDb([&](PVEMOUSERDB db) {
        return slib::user::WalkNames(db, [&](const char *key, const char *line) {
            int uid = 0;
            int gid = 0;
            // Records EnumTakes rejects for the local kind are skipped; returning true keeps the
            // walk going.
            if (!slib::user::EnumTakes(key, line, VEMO_USER_KIND_LOCAL, &uid, &gid)) return true;
            // calloc zeroes next, so the newest node always ends the list.
            auto *node = static_cast<PVEMOLOCALUSERINFO>(std::calloc(1, sizeof(VEMOLOCALUSERINFO)));
            char *name = node == nullptr ? nullptr : strdup(slib::user::NameOfLine(line).c_str());
            // A failed calloc or strdup frees the partial node, sets SLIB_ERR_ENUM and stops the
            // walk by returning false.
            if (name == nullptr) {
                std::free(node);
                SLIB_ERR_SET(SLIB_ERR_ENUM);
                return false;
            }
            node->uid = uid;
            node->gid = gid;
            node->szName = name;
            *tail = node;
            tail = &node->next;
            ++count;
            return true;
        });
    });
    // What was gathered is the caller's, also after a failure.
    *ppHead = head;
    // Returns -1 whenever the walk or store access reports failure, even if nodes were gathered.
    return rc < 0 ? -1 : count;
}
