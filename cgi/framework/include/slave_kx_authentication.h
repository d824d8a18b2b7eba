// Login sessions that a central host opens on this recorder. A session is
// known by its cookie: 32 bytes from the kernel's random source, written as
// 64 lowercase hex digits. The host presents it again as the HTTP cookie
// "qvsid" (docs/cgi.md).
#pragma once

#include <string>

class SlaveKxAuthentication {
public:
    SlaveKxAuthentication();
    ~SlaveKxAuthentication();
    SlaveKxAuthentication(const SlaveKxAuthentication &) = delete;
    SlaveKxAuthentication &operator=(const SlaveKxAuthentication &) = delete;

    // Opens a session: 0 and its cookie in `cookie`, or -1 with `cookie`
    // left as it was.
    int LoginAndGetCookie(std::string &cookie);
    // Closes the session named by this request's "qvsid" cookie: 0, or -1
    // when the request names no session or one that is not open.
    int Logout();

    static constexpr const char *kCookieName = "qvsid";
};
