#include "server_form_handler.h"

#include <json/writer.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

const char *ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    default: return "Internal Server Error";
    }
}

std::string Compact(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The CGI reply: header lines, a blank line, the JSON envelope. A reply that
// fails status 200 carries a Status line, which the web server turns into
// the response's status. Replies hold session cookies: nothing may cache them.
void WriteReply(int httpStatus, const std::string &json)
{
    std::string out;
    if (httpStatus != 200) {
        out += "Status: " + std::to_string(httpStatus) + " " + ReasonPhrase(httpStatus) + "\r\n";
    }
    out += "Content-Type: application/json\r\nCache-Control: no-store\r\n\r\n";
    out += json;
    out += "\n";
    std::string_view rest = out;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the server went away; nobody is left to tell
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

ServerFormHandler::ServerFormHandler()
{
    if (const auto &refused = request_.Error()) {
        error_ = FormError{"request", refused->key, refused->httpStatus, refused->httpStatus};
    }
}

ServerFormHandler::~ServerFormHandler()
{
    if (error_ && !replied_) {
        try {
            WriteError();
        } catch (...) {
            // Out of memory while leaving: the server reports the empty reply.
        }
    }
}

void ServerFormHandler::OnFormLoad() {}
void ServerFormHandler::OnFormUnload() {}

// This stand-in carries no web-management user login, so nobody passes.
int ServerFormHandler::Authenticate()
{
    return -1;
}

void ServerFormHandler::SetFormErrInfo(const char *section, const char *key, int number)
{
    if (error_) return;
    error_ = FormError{section != nullptr ? section : "", key != nullptr ? key : "", number, 500};
}

void ServerFormHandler::ReportError()
{
    if (replied_) return;
    WriteError();
}

void ServerFormHandler::ReportSuccess(const Json::Value &data)
{
    if (replied_) return;
    replied_ = true;
    WriteReply(200, "{\"success\":true,\"data\":" + Compact(data) + "}");
}

void ServerFormHandler::WriteError()
{
    replied_ = true;
    const FormError error = error_.value_or(FormError{"qv_common", "error_unknown", 0, 500});
    WriteReply(error.httpStatus, "{\"success\":false,\"error\":{\"section\":" + Compact(error.section) +
                                     ",\"key\":" + Compact(error.key) +
                                     ",\"code\":" + std::to_string(error.number) + "}}");
}

int SurServerFormHandler::Authenticate()
{
    return -1;
}

int SurServerFormHandler::AuthenticateCrossSite(char * /*token*/)
{
    return -1;
}
