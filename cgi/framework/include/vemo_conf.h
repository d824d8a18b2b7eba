// Read access to the appliance's settings file, /etc/vemoinfo.conf.
#pragma once

#include <string>
#include <utility>
#include <vector>

class VemoConf {
public:
    // Reads the file once; a file that cannot be read holds no settings.
    VemoConf();
    ~VemoConf();
    VemoConf(const VemoConf &) = delete;
    VemoConf &operator=(const VemoConf &) = delete;

    // The value of `key`, or `def` (which may be null) when the file has no
    // such setting. The value stays valid as long as this object.
    char *Def(char *key, char *def);

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};
