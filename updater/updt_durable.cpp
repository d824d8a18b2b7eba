// The one way the updater makes a file durable: the library's durable
// writes (slib/durable.h), under the names the updater's modules use.
#include "durable.h"

#include <string>

#include "slib/durable.h"

bool UPDTSyncDirectory(const std::string &dir)
{
    return slib::SyncDirectory(dir.c_str());
}

bool UPDTSyncFile(const std::string &path)
{
    return slib::SyncFile(path.c_str());
}

bool UPDTWriteFileDurably(const std::string &path, const void *bytes, size_t length)
{
    return slib::WriteFileDurably(path.c_str(), bytes, length);
}
