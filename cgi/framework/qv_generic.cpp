/*
 * Loads the recorder's central-management settings from one key/value file and accepts them only
 * as a whole. Reload resets the object to disabled, then checks the mode and key in locals. It
 * commits the three fields only at the end, so every failed check leaves the object disabled.
 */
#include "qv_generic.h"

#include <syslog.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "key_value_file.h"

namespace {
constexpr const char *kCentralFile = "/usr/vemo/etc/qv_central.conf";
}

QvGeneric::QvGeneric(GENERIC_CENTRAL_MODE mode, std::string source) : which_(mode), source_(std::move(source)) {}

int QvGeneric::Reload()
{
    enable_ = false;
    mode_ = 0;
    key_.clear();
    if (which_ != GENERIC_CENTRAL_LOCAL || !source_.empty()) return -1;

    qvfw::KeyValues entries;
    if (!qvfw::ReadKeyValueFile(kCentralFile, entries)) {
        // A recorder that was never put under central management has no file.
        if (errno != ENOENT) syslog(LOG_ERR, "QvGeneric: cannot read %s: %m", kCentralFile);
        return -1;
    }
    bool enable = false;
    int mode = 0;
    // Only the exact value "yes" enables management; "Yes", "1" or a missing key leave it off.
    if (const std::string *v = qvfw::FindKey(entries, "central_enable")) enable = *v == "yes";
    if (const std::string *v = qvfw::FindKey(entries, "central_mode")) {
        const char *end = v->data() + v->size();
        // The number must use the whole value: "2x" stops at 'x' and is refused, and an
        // out-of-range number sets ec.
        const auto [at, ec] = std::from_chars(v->data(), end, mode);
        if (v->empty() || ec != std::errc() || at != end) {
            syslog(LOG_ERR, "QvGeneric: %s: central_mode is not a number", kCentralFile);
            return -1;
        }
    }
    const std::string *key = qvfw::FindKey(entries, "central_key");
    // An empty key would let any caller that sends no key in.
    if (enable && mode == kModeSlave && (key == nullptr || key->empty())) {
        syslog(LOG_ERR, "QvGeneric: %s: managed slave without a central key", kCentralFile);
        return -1;
    }
    enable_ = enable;
    mode_ = mode;
    // A missing key leaves key_ empty, which the check above allows only when this is not an
    // enabled slave.
    if (key != nullptr) key_ = *key;
    return 0;
}
