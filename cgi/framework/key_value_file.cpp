#include "key_value_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "owner/owner.h"

namespace qvfw {
namespace {

// Blanks at both ends, then one enclosing pair of double quotes: a value reads
// the same whether or not the writer quoted it.
std::string_view Trim(std::string_view s)
{
    constexpr std::string_view blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    s = s.substr(first, s.find_last_not_of(blanks) - first + 1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

bool ReadKeyValueFile(const char *path, KeyValues &out)
{
    owner::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            fd.reset();
            errno = saved;
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    fd.reset();

    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Only a comment character in the very first column makes a comment.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view rawValue = line.substr(eq + 1);
        // "key=" with nothing after it holds no value at all, unlike key="".
        if (rawValue.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, eq));
        if (key.empty()) continue;
        out.emplace_back(std::string(key), std::string(Trim(rawValue)));
    }
    return true;
}

const std::string *FindKey(const KeyValues &entries, std::string_view key)
{
    for (const auto &[k, v] : entries) {
        if (k == key) return &v;
    }
    return nullptr;
}

}  // namespace qvfw
