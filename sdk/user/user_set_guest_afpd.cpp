// Guest logins of the AFP service follow the password of the account
// "guest": the guest module in the "-uamlist" line is switched between
// "uams_guest.so" and "uams_noguest.so". The configuration belongs to the
// AFP service, so everything but those names stays byte for byte, and a
// configuration that lists no modules is not ours to touch.
#include <cstdio>
#include <string>
#include <string_view>

#include "../file/file_line_reader.h"
#include "../file/file_safe_rewrite.h"
#include "slib_module.h"
#include "user_set_followups.h"

namespace {

constexpr std::string_view kGuestModule = "uams_guest.so";
constexpr std::string_view kNoGuestModule = "uams_noguest.so";
constexpr std::string_view kModuleListOption = "-uamlist";

}  // namespace

namespace slib::user {

bool SetGuestAfpd(bool withPassword)
{
    const std::string_view from = withPassword ? kGuestModule : kNoGuestModule;
    const std::string_view to = withPassword ? kNoGuestModule : kGuestModule;

    // Read through the stream the rewrite replaces by rename: a link at the
    // file's name is replaced, never written through, and the temporary
    // file is a new unique one (never a fixed name someone may have placed).
    slib_file::SafeRewrite rw;
    const int opened = rw.OpenSource(kAfpdConf, /*missingIsNew=*/true);
    if (opened < 0) {
        return false;
    }
    if (opened == 0) {
        SLIB_LOG("%s not found!", kAfpdConf);
        SLIB_ERR_SET(SLIB_ERR_NO_SUCH_FILE);
        return false;
    }

    // The file is small and read once: the decision needs all of it.
    std::string text;
    {
        slib_file::LineReader reader(rw.in());
        while (reader.Next()) {
            text.append(reader.data(), reader.size());
        }
        if (reader.Failed()) {
            SLIB_ERR_SET(SLIB_ERR_READ);
            return false;
        }
    }
    if (text.find(kModuleListOption) == std::string::npos) {
        return true;
    }
    // The new name never contains the old one, so one left-to-right pass
    // replaces every occurrence in every line, comments included.
    std::string out;
    out.reserve(text.size() + 16);
    size_t done = 0;
    bool changed = false;
    for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, done)) {
        out.append(text, done, hit - done);
        out.append(to);
        done = hit + from.size();
        changed = true;
    }
    if (!changed) {
        return true;  // already as asked: the file keeps its identity
    }
    out.append(text, done, std::string::npos);
    return rw.CreateTemp() == 0 && rw.Write(out) == 0 && rw.Commit() == 0;
}

}  // namespace slib::user
