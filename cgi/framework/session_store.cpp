#include "session_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "owner/owner.h"

// Log lines name the store and the failing call, never a token: a token in
// the log would be as good as the session itself.

namespace qvfw {
namespace {

// The session directory, opened without following a link, and only if it is
// this user's and closed to everybody else. With `create` it is made first
// when missing. Empty when there is none such.
owner::UniqueFd OpenSessionDir(bool create)
{
    if (create && ::mkdir(kSessionDir, 0700) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "session store: cannot create %s: %m", kSessionDir);
        return {};
    }
    owner::UniqueFd fd(::open(kSessionDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) syslog(LOG_ERR, "session store: cannot open %s: %m", kSessionDir);
        return {};
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        syslog(LOG_ERR, "session store: %s is not a directory private to this user; refusing it", kSessionDir);
        return {};
    }
    return fd;
}

bool RandomHex(size_t bytes, std::string &out)
{
    unsigned char buf[64];
    if (bytes > sizeof buf) return false;
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::getrandom(buf + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            syslog(LOG_ERR, "session store: getrandom: %m");
            return false;
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    out.clear();
    for (size_t i = 0; i < bytes; ++i) {
        out += digits[buf[i] >> 4];
        out += digits[buf[i] & 0xf];
    }
    return true;
}

bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool IsSessionToken(std::string_view token)
{
    if (token.size() != 2 * kSessionTokenBytes) return false;
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::string> CreateSession()
{
    const owner::UniqueFd dir = OpenSessionDir(true);
    if (!dir) return std::nullopt;
    std::string token;
    if (!RandomHex(kSessionTokenBytes, token)) return std::nullopt;

    // The session appears whole or not at all: written under a temporary
    // name, then linked to its own name, which fails rather than replace.
    const std::string temp = ".new-" + token;
    owner::UniqueFd file(
        ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        syslog(LOG_ERR, "session store: cannot create a session file: %m");
        return std::nullopt;
    }
    const std::string content = "created=" + std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
    bool ok = ::fchmod(file.get(), 0600) == 0 && WriteAll(file.get(), content) && ::fsync(file.get()) == 0;
    file.reset();
    if (ok && ::linkat(dir.get(), temp.c_str(), dir.get(), token.c_str(), 0) != 0) ok = false;
    if (!ok) syslog(LOG_ERR, "session store: cannot write a session file: %m");
    ::unlinkat(dir.get(), temp.c_str(), 0);
    if (!ok) return std::nullopt;
    return token;
}

bool RemoveSession(std::string_view token)
{
    if (!IsSessionToken(token)) return false;
    const owner::UniqueFd dir = OpenSessionDir(false);
    if (!dir) return false;
    const std::string name(token);
    struct stat st{};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
        if (errno != ENOENT) syslog(LOG_ERR, "session store: cannot remove a session file: %m");
        return false;
    }
    return true;
}

}  // namespace qvfw
