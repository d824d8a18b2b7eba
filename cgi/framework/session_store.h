// Server-side login sessions of the central host: one file per open session,
// named by its cookie, in a directory only the web server's user can enter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvfw {

inline constexpr const char *kSessionDir = "/var/run/qvsession";
inline constexpr size_t kSessionTokenBytes = 32;

// True for exactly 2 * kSessionTokenBytes lowercase hex digits: only such a
// text is ever turned into a file name.
bool IsSessionToken(std::string_view token);

// Opens a new session and returns its token, or nothing (logged).
std::optional<std::string> CreateSession();

// Closes an open session: false when the token is malformed or names no
// open session.
bool RemoveSession(std::string_view token);

}  // namespace qvfw
