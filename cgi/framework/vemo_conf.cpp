/*
 * Reads the settings file once, when the object is built; Def then looks a key up in what was
 * read. If the read fails, nothing is kept and every lookup gives the caller's default.
 */
#include "vemo_conf.h"

#include <syslog.h>

#include <cerrno>

#include "key_value_file.h"

namespace {
constexpr const char *kSettingsFile = "/etc/vemoinfo.conf";
}

VemoConf::VemoConf()
{
    if (!qvfw::ReadKeyValueFile(kSettingsFile, entries_)) {
        syslog(LOG_ERR, "VemoConf: cannot read %s: %m", kSettingsFile);
        entries_.clear();
    }
}

VemoConf::~VemoConf() = default;

char *VemoConf::Def(char *key, char *def)
{
    if (key == nullptr) return def;
    for (auto &[k, v] : entries_) {
        // The returned pointer points into entries_, so it is valid only while this object lives;
        // the first matching entry wins.
        if (k == key) return v.data();
    }
    return def;
}
