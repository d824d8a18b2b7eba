#include "slave_kx_authentication.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "session_store.h"

namespace {

// The value of the one cookie named `name` in the request's Cookie header
// ("a=1; qvsid=...; b=2"). Nothing when it is absent or sent more than once:
// two candidates would leave the choice of session to a guess.
std::optional<std::string_view> RequestCookie(std::string_view name)
{
    const char *header = std::getenv("HTTP_COOKIE");
    if (header == nullptr) return std::nullopt;
    std::string_view rest = header;
    std::optional<std::string_view> found;
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        std::string_view pair = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
        while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
        if (found) return std::nullopt;
        found = pair.substr(eq + 1);
    }
    return found;
}

}  // namespace

SlaveKxAuthentication::SlaveKxAuthentication() = default;
SlaveKxAuthentication::~SlaveKxAuthentication() = default;

int SlaveKxAuthentication::LoginAndGetCookie(std::string &cookie)
{
    std::optional<std::string> token = qvfw::CreateSession();
    if (!token) return -1;
    cookie = std::move(*token);
    return 0;
}

int SlaveKxAuthentication::Logout()
{
    const std::optional<std::string_view> token = RequestCookie(kCookieName);
    return token && qvfw::RemoveSession(*token) ? 0 : -1;
}
