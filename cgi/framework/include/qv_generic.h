// The recorder's central-management settings: whether a central host manages
// this recorder, in which mode, and the key the host proves itself with.
// Kept in /usr/vemo/etc/qv_central.conf (docs/cgi.md).
#pragma once

#include <string>

// Whose central settings an object holds.
enum GENERIC_CENTRAL_MODE {
    GENERIC_CENTRAL_LOCAL = 0,  // this recorder's own
};

class QvGeneric {
public:
    // `source` names another settings source; only the recorder's own
    // (GENERIC_CENTRAL_LOCAL with an empty source) is served.
    QvGeneric(GENERIC_CENTRAL_MODE mode, std::string source);

    // Loads the settings: 0 when they were loaded, -1 when not (file missing
    // or unreadable, a mode that is not a number, or a managed slave without
    // a key). After a failure the object holds "disabled".
    int Reload();

    int GetCentralEnable() const { return enable_ ? 1 : 0; }
    int GetCentralMode() const { return mode_; }
    std::string GetCentralKey() const { return key_; }

    // The mode of a recorder that a central host manages.
    static constexpr int kModeSlave = 2;

private:
    GENERIC_CENTRAL_MODE which_;
    std::string source_;
    bool enable_ = false;
    int mode_ = 0;
    std::string key_;
};
