// The request object of a CGI program: the form parameters of this process's
// HTTP request, read once when the object is made.
//
// Parameters come from QUERY_STRING and, for POST, from an
// application/x-www-form-urlencoded body of CONTENT_LENGTH bytes on standard
// input. A request that cannot be read safely (see docs/cgi.md) is refused as a
// whole: Error() tells why, and no parameter of it is served, so that a
// half-understood request can never act.
#pragma once

#include <map>
#include <optional>
#include <string>

// Why a request was refused: an HTTP status and a short key naming the fault.
struct OndrelRequestError {
    int httpStatus;
    const char *key;
};

class Ondrel {
public:
    // Largest query string, and largest form body, accepted (bytes).
    static constexpr size_t kMaxFormBytes = 64 * 1024;

    Ondrel();
    Ondrel(const Ondrel &) = delete;
    Ondrel &operator=(const Ondrel &) = delete;

    // The decoded value of parameter `name`, or `def` (which may be null) when
    // the request has no such parameter or was refused. The pointer stays
    // valid as long as this object.
    const char *In(const char *name, const char *def) const;

    const std::optional<OndrelRequestError> &Error() const { return error_; }

private:
    std::map<std::string, std::string> params_;
    std::optional<OndrelRequestError> error_;
};
