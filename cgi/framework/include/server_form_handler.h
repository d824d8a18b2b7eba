// The form-handler framework: a handler object serves one request of a CGI
// program, reads its parameters through the request object and writes one
// JSON reply (docs/cgi.md has the envelope and the HTTP header).
#pragma once

#include <json/value.h>

#include <optional>
#include <string>

#include "ondrel.h"

class ServerFormHandler {
public:
    // Reads the request; a request the framework refuses is recorded as an
    // error before Process runs.
    ServerFormHandler();
    ServerFormHandler(const ServerFormHandler &) = delete;
    ServerFormHandler &operator=(const ServerFormHandler &) = delete;

    // The request entry point.
    virtual void Process() = 0;
    // Hooks for handlers driven by the framework's page runner, before and
    // after it processes a form. A CGI program that calls Process itself never
    // reaches them. The defaults do nothing.
    virtual void OnFormLoad();
    virtual void OnFormUnload();
    // Writes the error reply for a recorded error that nobody reported, so a
    // refused request always gets an answer.
    virtual ~ServerFormHandler();
    // Web-management login check: 0 when the caller is an authenticated user.
    virtual int Authenticate();

    // Records an error; the first one recorded is the one reported.
    void SetFormErrInfo(const char *section, const char *key, int number);
    bool IsFormErr() const { return error_.has_value(); }

    // Each writes the whole HTTP reply; a program answers once, so any reply
    // after the first is dropped.
    void ReportError();
    void ReportSuccess(const Json::Value &data);

protected:
    Ondrel &Request() { return request_; }

private:
    struct FormError {
        std::string section;
        std::string key;
        int number;
        int httpStatus;
    };

    void WriteError();

    Ondrel request_;
    std::optional<FormError> error_;
    bool replied_ = false;
};

// Handlers of the video-recording package.
class SurServerFormHandler : public ServerFormHandler {
public:
    int Authenticate() override;
    // Login check that also demands the page's cross-site token.
    virtual int AuthenticateCrossSite(char *token);
};
