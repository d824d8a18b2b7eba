#include "ondrel.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using Params = std::map<std::string, std::string>;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' is a space, "%XY" the byte XY. A NUL is refused: the values are handed
// out as C strings, and "key=abc%00def" must not quietly become "abc".
std::optional<OndrelRequestError> Decode(std::string_view in, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '+') {
            out += ' ';
        } else if (in[i] == '%') {
            const int hi = i + 1 < in.size() ? HexDigit(in[i + 1]) : -1;
            const int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
            if (hi < 0 || lo < 0) return OndrelRequestError{400, "bad_escape"};
            if (hi == 0 && lo == 0) return OndrelRequestError{400, "bad_byte"};
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += in[i];
        }
    }
    return std::nullopt;
}

// application/x-www-form-urlencoded: name=value pairs joined by '&'. The
// encoded form is printable ASCII; anything else is not a form.
std::optional<OndrelRequestError> ParseForm(std::string_view form, Params &params)
{
    for (unsigned char c : form) {
        if (c < 0x20 || c > 0x7e) return OndrelRequestError{400, "bad_byte"};
    }
    while (!form.empty()) {
        const size_t amp = form.find('&');
        const std::string_view pair = form.substr(0, amp);
        form = amp == std::string_view::npos ? std::string_view() : form.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::string name;
        std::string value;
        if (auto e = Decode(pair.substr(0, eq), name)) return e;
        if (eq != std::string_view::npos) {
            if (auto e = Decode(pair.substr(eq + 1), value)) return e;
        }
        if (name.empty()) continue;
        // Two values for one name: which one counts would be a guess.
        if (!params.emplace(std::move(name), std::move(value)).second) {
            return OndrelRequestError{400, "duplicate_parameter"};
        }
    }
    return std::nullopt;
}

bool IsFormType(const char *contentType)
{
    if (contentType == nullptr) return false;
    std::string_view type = contentType;
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    constexpr std::string_view form = "application/x-www-form-urlencoded";
    return type.size() == form.size() && strncasecmp(type.data(), form.data(), form.size()) == 0;
}

// Reads exactly `length` bytes of the body: a CGI program must not read past
// CONTENT_LENGTH, and a body that ends early is not the request that was sent.
bool ReadBody(size_t length, std::string &body)
{
    body.resize(length);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(STDIN_FILENO, body.data() + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

std::optional<OndrelRequestError> ParseRequest(Params &params)
{
    const char *method = std::getenv("REQUEST_METHOD");
    const bool post = method != nullptr && std::strcmp(method, "POST") == 0;
    if (method == nullptr || (!post && std::strcmp(method, "GET") != 0)) {
        return OndrelRequestError{405, "method_not_allowed"};
    }
    const char *query = std::getenv("QUERY_STRING");
    if (query != nullptr) {
        if (std::strlen(query) > Ondrel::kMaxFormBytes) return OndrelRequestError{414, "uri_too_long"};
        if (auto e = ParseForm(query, params)) return e;
    }
    if (!post) return std::nullopt;

    const char *lengthText = std::getenv("CONTENT_LENGTH");
    if (lengthText == nullptr || *lengthText == '\0') return OndrelRequestError{411, "length_required"};
    size_t length = 0;
    for (const char *p = lengthText; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return OndrelRequestError{400, "bad_content_length"};
        // Stop counting once past the limit: a 30-digit length must not overflow.
        if (length <= Ondrel::kMaxFormBytes) length = length * 10 + static_cast<size_t>(*p - '0');
    }
    if (length > Ondrel::kMaxFormBytes) return OndrelRequestError{413, "body_too_large"};
    if (length == 0) return std::nullopt;
    if (!IsFormType(std::getenv("CONTENT_TYPE"))) return OndrelRequestError{415, "unsupported_media_type"};
    std::string body;
    if (!ReadBody(length, body)) return OndrelRequestError{400, "body_incomplete"};
    return ParseForm(body, params);
}

}  // namespace

Ondrel::Ondrel()
{
    error_ = ParseRequest(params_);
    if (error_) params_.clear();
}

const char *Ondrel::In(const char *name, const char *def) const
{
    if (name == nullptr) return def;
    const auto it = params_.find(name);
    return it == params_.end() ? def : it->second.c_str();
}
