// Runs the built slavestatus.cgi inside a virtual appliance the way a web
// server runs a CGI program: a fresh process with the request in its
// environment and the body on standard input, the reply read from standard
// output.
#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appliance_root.h"

namespace cgitest {

// Where the program lives inside the appliance.
inline constexpr const char *kCgiPath = "/usr/vemo/www/cgi-bin/slavestatus.cgi";
inline constexpr const char *kSessionDir = "/var/run/qvsession";
// A central key with every character the form encoding treats specially.
inline const std::string kCentralKey = "N0t so/secret+key=&%41\"q\"";

struct Request {
    std::string method = "POST";  // empty: no REQUEST_METHOD
    std::string query;
    std::string body;
    std::optional<std::string> contentType = "application/x-www-form-urlencoded";
    // The body's size when unset; omitContentLength sends none at all.
    std::optional<std::string> contentLength;
    bool omitContentLength = false;
    std::optional<std::string> cookie;  // the Cookie header
    mode_t umask = 022;
};

struct Reply {
    int exitCode = -1;
    bool timedOut = false;
    std::string raw;  // everything the program wrote
    int httpStatus = 0;  // from the Status line; 200 without one; 0 without a header
    std::map<std::string, std::string> headers;
    std::vector<std::string> headerLines;
    std::string body;
    std::string errors;  // standard error
};

// Form encoding of one value ("a b+" -> "a+b%2B").
std::string UrlEncode(const std::string &text);
// "name=value&..." from pairs, each part encoded.
std::string Form(const std::vector<std::pair<std::string, std::string>> &pairs);

// Strict JSON parse; fails the test on malformed text.
Json::Value ParseJson(const std::string &text);

// The central settings of a managed slave with the given key.
std::string ManagedCentral(const std::string &key = kCentralKey);

// A virtual appliance with the program installed, set up as a managed slave
// whose central key is kCentralKey.
class CgiAppliance {
public:
    CgiAppliance();

    const testsupport::ApplianceRoot &root() const { return root_; }
    std::string host(const std::string &appliancePath) const { return root_.host(appliancePath); }

    // "qv_cms" in /etc/vemoinfo.conf; no such line when unset.
    void SetQvCms(const std::optional<std::string> &value);
    // The whole central settings file; no file when unset.
    void SetCentral(const std::optional<std::string> &text);
    // An open session, made as the session store makes one.
    void AddSession(const std::string &token);
    // Names in the session directory (none when it does not exist).
    std::vector<std::string> Sessions() const;

    Reply Run(const Request &request) const;

private:
    testsupport::ApplianceRoot root_;
    std::string baseSettings_;  // the settings file as the fixtures made it
};

// A request of the action with the given key (none when unset), in a POST body.
Request ActionRequest(const std::string &action, const std::optional<std::string> &key = kCentralKey);

// 64 lowercase hex digits.
bool IsSessionCookie(const std::string &text);

}  // namespace cgitest
