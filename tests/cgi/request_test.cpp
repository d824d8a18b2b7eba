// Requests the framework refuses: each gets a clear error reply with the
// matching HTTP status, the program neither crashes nor hangs, and nothing of
// the refused request acts, even a valid login riding along in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "cgi_support.h"

using namespace cgitest;
using ::testing::IsEmpty;

namespace {

// One refused request and the reply it must get: httpStatus is the number in both the Status
// header and the JSON error's "code", statusLine is the text after "Status: ", and key is the
// error's key within section "request".
struct RefusedCase {
    const char *name;
    Request request;
    int httpStatus;
    const char *statusLine;
    const char *key;
};

// A request whose query string alone would log in.
Request LoginInQuery(std::string body, std::optional<std::string> contentType = "application/x-www-form-urlencoded")
{
    Request r;
    r.query = Form({{"action", "login"}, {"key", kCentralKey}});
    r.body = std::move(body);
    // std::nullopt here sends no Content-Type at all, which the BodyWithoutContentType case relies
    // on.
    r.contentType = std::move(contentType);
    return r;
}

// Takes the request by value, lets change edit the copy and returns it, so a case in the braced
// list can alter one field of LoginInQuery's result.
Request With(Request r, const std::function<void(Request &)> &change)
{
    change(r);
    return r;
}

std::vector<RefusedCase> RefusedCases()
{
    // A whole login in the body, padded past 70000 bytes; HugeBody clears the query, so only this
    // oversized body could log in.
    const std::string hugeBody = "action=login&key=" + UrlEncode(kCentralKey) + "&pad=" + std::string(70000, 'p');
    // BodyOneByteOverTheLimit is "pad=" (4 bytes) plus 65533 'p', so 65537 bytes, one more than
    // the 65536 that slavestatus_test accepts. LengthPastAnyInteger counts as too large (413), not
    // malformed (400). ActionTwice and KeyTwice repeat in the body a parameter the query already
    // has.
    return {
        {"BadEscape", LoginInQuery("x=%zz"), 400, "400 Bad Request", "bad_escape"},
        {"EscapeCutShort", LoginInQuery("x=ab%4"), 400, "400 Bad Request", "bad_escape"},
        {"LonePercentInQuery", With(LoginInQuery(""), [](Request &r) { r.query += "&x=%"; }), 400,
         "400 Bad Request", "bad_escape"},
        {"EscapedNul", LoginInQuery("x=a%00b"), 400, "400 Bad Request", "bad_byte"},
        {"RawNul", LoginInQuery(std::string("x=a\0b", 5)), 400, "400 Bad Request", "bad_byte"},
        {"RawHighBytes", LoginInQuery("x=\xff\xfe\x80"), 400, "400 Bad Request", "bad_byte"},
        {"RawNewline", LoginInQuery("x=1\n"), 400, "400 Bad Request", "bad_byte"},
        {"RawByteInQuery", With(LoginInQuery(""), [](Request &r) { r.query += "&x=\x01"; }), 400,
         "400 Bad Request", "bad_byte"},
        {"ContentLengthMissing", With(LoginInQuery("x=1"), [](Request &r) { r.omitContentLength = true; }), 411,
         "411 Length Required", "length_required"},
        {"ContentLengthEmpty", With(LoginInQuery("x=1"), [](Request &r) { r.contentLength = ""; }), 411,
         "411 Length Required", "length_required"},
        {"ContentLengthNotANumber", With(LoginInQuery("x=1"), [](Request &r) { r.contentLength = "three"; }), 400,
         "400 Bad Request", "bad_content_length"},
        {"ContentLengthNegative", With(LoginInQuery("x=1"), [](Request &r) { r.contentLength = "-3"; }), 400,
         "400 Bad Request", "bad_content_length"},
        {"BodyShorterThanItsLength", With(LoginInQuery("x=1"), [](Request &r) { r.contentLength = "100"; }), 400,
         "400 Bad Request", "body_incomplete"},
        {"HugeBody", With(LoginInQuery(hugeBody), [](Request &r) { r.query.clear(); }), 413,
         "413 Payload Too Large", "body_too_large"},
        {"BodyOneByteOverTheLimit", LoginInQuery("pad=" + std::string(65537 - 4, 'p')), 413,
         "413 Payload Too Large", "body_too_large"},
        {"LengthPastAnyInteger",
         With(LoginInQuery("x=1"), [](Request &r) { r.contentLength = "123456789012345678901234567890"; }), 413,
         "413 Payload Too Large", "body_too_large"},
        {"HugeQuery", With(LoginInQuery(""), [](Request &r) { r.query += "&pad=" + std::string(70000, 'p'); }),
         414, "414 URI Too Long", "uri_too_long"},
        {"JsonBody", LoginInQuery("{\"action\":\"login\"}", "application/json"), 415, "415 Unsupported Media Type",
         "unsupported_media_type"},
        {"MultipartBody", LoginInQuery("--x\r\n", "multipart/form-data; boundary=x"), 415,
         "415 Unsupported Media Type", "unsupported_media_type"},
        {"BodyWithoutContentType", LoginInQuery("x=1", std::nullopt), 415, "415 Unsupported Media Type",
         "unsupported_media_type"},
        {"PutMethod", With(LoginInQuery("x=1"), [](Request &r) { r.method = "PUT"; }), 405,
         "405 Method Not Allowed", "method_not_allowed"},
        {"HeadMethod", With(LoginInQuery(""), [](Request &r) { r.method = "HEAD"; }), 405,
         "405 Method Not Allowed", "method_not_allowed"},
        {"NoMethod", With(LoginInQuery(""), [](Request &r) { r.method = ""; }), 405, "405 Method Not Allowed",
         "method_not_allowed"},
        {"ActionTwice", LoginInQuery("action=login"), 400, "400 Bad Request", "duplicate_parameter"},
        {"KeyTwice", LoginInQuery("key=other"), 400, "400 Bad Request", "duplicate_parameter"},
    };
}

// gtest prints each parameter through this, so failure messages show the case name rather than the
// request's bytes.
void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// The query of each case holds a valid login, so an empty session store shows that the refusal
// came before any action ran.
TEST_P(RefusedTest, ClearErrorReplyAndNoSession)
{
    const RefusedCase &c = GetParam();
    // A fresh appliance per case, so no session or setting carries over from an earlier case.
    CgiAppliance appliance;
    const Reply reply = appliance.Run(c.request);
    // A run that timed out has no reply worth checking, so the test stops here.
    ASSERT_FALSE(reply.timedOut);
    EXPECT_EQ(reply.exitCode, 0) << reply.errors;
    EXPECT_EQ(reply.errors, "");
    // The exact header lines in this order: the Status line first, then the two fixed headers.
    EXPECT_EQ(reply.headerLines, (std::vector<std::string>{"Status: " + std::string(c.statusLine),
                                                           "Content-Type: application/json",
                                                           "Cache-Control: no-store"}));
    EXPECT_EQ(reply.body, "{\"success\":false,\"error\":{\"section\":\"request\",\"key\":\"" + std::string(c.key) +
                              "\",\"code\":" + std::to_string(c.httpStatus) + "}}\n");
    EXPECT_THAT(appliance.Sessions(), IsEmpty());
}

// Each test takes its name from the case's name, so names must stay unique and be valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedTest, ::testing::ValuesIn(RefusedCases()),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
