// The settings of one virtual appliance: what its simulated kernel answers,
// its hardware version and its disk partition tables. One file per root,
// "/.vemosim/config" inside the root, of lines "key=value"; blank lines and
// lines starting with '#' are skipped, blanks around key and value are
// dropped. docs/appliance.md lists the keys.
//
// The reader runs inside every program of the appliance (from the preloaded
// library), so it keeps the file in fixed storage and allocates nothing.
#pragma once

#include <cstddef>

namespace vemosim {

// Where the settings live, seen from inside the appliance.
inline constexpr char kConfigPath[] = "/.vemosim/config";
// Calls the simulated kernel answered are appended here when it exists.
inline constexpr char kCallLogPath[] = "/.vemosim/calls";
// The time since boot of a run that asked for one ("S.00 0.00\n", the form of
// /proc/uptime, which shows this file): written by the runner when such a
// run starts, removed when a run without one starts.
inline constexpr char kUptimePath[] = "/.vemosim/uptime";

class Config {
public:
    // Reads the file; false when it cannot be read (every key is then absent).
    // Call it before anything else on an instance that is not a global.
    bool Load(const char *path);
    bool loaded() const { return loaded_; }

    // The value of key, or null when absent.
    const char *Get(const char *key) const;
    // The value of the last key that is prefix followed by a shell pattern
    // (fnmatch, "*" and "?" not matching "/") that matches subject, or null.
    const char *Match(const char *prefix, const char *subject) const;
    // The value of key as a decimal integer; false when absent or not a number.
    bool Integer(const char *key, long long *out) const;
    // The value of key as the outcome of a kernel call (see ParseOutcome);
    // fallback when the key is absent, EINVAL when the text is not an outcome.
    int Outcome(const char *key, int fallback) const;

private:
    static constexpr size_t kMaxText = 16384;
    static constexpr size_t kMaxEntries = 256;
    struct Entry {
        const char *key;
        const char *value;
    };
    // No member initializers: the preloaded library's instance is a plain
    // zero-filled global loaded by the library's start-up function, and a
    // constructor of its own could run after that function and wipe it.
    bool loaded_;
    size_t count_;
    char text_[kMaxText];
    Entry entries_[kMaxEntries];
};

// "ok" -> 0, "enosys" -> ENOSYS, "errno:N" -> N (1 to 4095). Returns false for
// anything else.
bool ParseOutcome(const char *text, int *errnoValue);

// Decimal integer with an optional sign, nothing else around it.
bool ParseInteger(const char *text, long long *out);

}  // namespace vemosim
