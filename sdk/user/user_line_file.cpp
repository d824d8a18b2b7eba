// Reading the account files: lines of any length, and a read error told
// apart from the end of the file (a build must not take half a file for all
// of it).
#include <cstdlib>
#include <cstring>

#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

LineFile::LineFile(const char *path) : fp_(std::fopen(path, "re")) {}

LineFile::~LineFile()
{
    std::free(line_);
    if (fp_ != nullptr) std::fclose(fp_);
}

bool LineFile::Next()
{
    if (fp_ == nullptr) return false;
    const ssize_t cch = getline(&line_, &cbLine_, fp_);
    if (cch < 0) return false;
    if (cch > 0 && line_[cch - 1] == '\n') line_[cch - 1] = '\0';
    return true;
}

bool LineFile::failed() const
{
    return fp_ == nullptr || std::ferror(fp_) != 0;
}

}  // namespace slib::user
