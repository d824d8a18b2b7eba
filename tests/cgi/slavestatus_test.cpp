// slavestatus.cgi run as a web server runs it: the statuses of login and
// logout, the replies' exact form, the failures of login and logout, and the
// requests that get no reply at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cgi_support.h"

using namespace cgitest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// 64 lower-case 'a' characters, the shape of a session cookie. It is placed in the store before a
// run, so that logout has a session to close, and the logout cases vary it by one character or one
// letter case.
const std::string kOpenSession(64, 'a');

// One appliance setup and one sent key, with the status that both login and logout must answer for
// them.
struct StatusCase {
    const char *name;
    std::optional<std::string> qvCms;    // unset: no "qv_cms" line
    std::optional<std::string> central;  // unset: no central settings file
    std::optional<std::string> key;      // unset: the request sends no key
    int status;
};

// Writes the three central settings, each value in double quotes, with kCentralKey unless a key is
// given. For example, Central("no", "2") gives central_enable="no", central_mode="2" and
// central_key="<the key>", each on its own line.
std::string Central(const char *enable, const char *mode, const std::string &key = kCentralKey)
{
    return std::string("central_enable=\"") + enable + "\"\ncentral_mode=\"" + mode + "\"\ncentral_key=\"" + key +
           "\"\n";
}

// Status 0 only when qv_cms is exactly "yes", central is enabled, the mode is exactly 2 and the
// sent key matches byte for byte. A managed setup with a key that differs in length, content or
// letter case gives 2. Anything else gives 3, including an empty or missing central key, so that
// an empty key sent can never match.
const StatusCase kStatusCases[] = {
    {"ManagedSlaveRightKey", "yes", ManagedCentral(), kCentralKey, 0},
    {"SettingsWrittenWithoutQuotes", "yes", "central_enable = yes\ncentral_mode=2\ncentral_key=" + kCentralKey + "\n",
     kCentralKey, 0},
    {"WrongKey", "yes", ManagedCentral(), "not the key", 2},
    {"NoKeySent", "yes", ManagedCentral(), std::nullopt, 2},
    {"EmptyKeySent", "yes", ManagedCentral(), "", 2},
    {"KeyMissingItsLastByte", "yes", ManagedCentral(), kCentralKey.substr(0, kCentralKey.size() - 1), 2},
    {"KeyWithOneByteMore", "yes", ManagedCentral(), kCentralKey + "x", 2},
    {"KeyInOtherLetterCase", "yes", ManagedCentral("abcdef"), "ABCDEF", 2},
    {"QvCmsAbsent", std::nullopt, ManagedCentral(), kCentralKey, 3},
    {"QvCmsInCapitals", "YES", ManagedCentral(), kCentralKey, 3},
    {"QvCmsNo", "no", ManagedCentral(), kCentralKey, 3},
    {"QvCmsEmpty", "", ManagedCentral(), kCentralKey, 3},
    {"CentralSettingsMissing", "yes", std::nullopt, kCentralKey, 3},
    {"CentralDisabled", "yes", Central("no", "2"), kCentralKey, 3},
    {"CentralMode1", "yes", Central("yes", "1"), kCentralKey, 3},
    {"CentralMode3", "yes", Central("yes", "3"), kCentralKey, 3},
    {"CentralModeNotANumber", "yes", Central("yes", "2x"), kCentralKey, 3},
    // A managed slave without a central key would let in whoever sends none.
    {"EmptyCentralKeyLetsNobodyIn", "yes", Central("yes", "2", ""), "", 3},
    {"CentralKeyLineMissing", "yes", "central_enable=\"yes\"\ncentral_mode=\"2\"\n", std::nullopt, 3},
};

// Lets gtest name the case in failure messages rather than dump its fields.
void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.name;
}

class StatusTest : public ::testing::TestWithParam<StatusCase> {
protected:
    // Both tests in this suite read their settings from the same case, so login and logout are
    // judged against an identical setup.
    void SetUp() override
    {
        appliance.SetQvCms(GetParam().qvCms);
        appliance.SetCentral(GetParam().central);
    }
    CgiAppliance appliance;
};

TEST_P(StatusTest, LoginOpensASessionOnlyOnStatus0)
{
    const StatusCase &c = GetParam();
    // An unset key builds a request with no key parameter at all, which differs from the empty key
    // of EmptyKeySent.
    const Reply reply = appliance.Run(ActionRequest("login", c.key));
    ASSERT_EQ(reply.exitCode, 0) << reply.errors;
    EXPECT_EQ(reply.httpStatus, 200);
    const Json::Value json = ParseJson(reply.body);
    EXPECT_EQ(json["success"], true);
    EXPECT_EQ(json["data"]["status"], c.status);
    const std::string cookie = json["data"]["cookie"].asString();
    // Only status 0 may hand out a cookie; every other status must send an empty one and leave the
    // store untouched.
    if (c.status == 0) {
        EXPECT_TRUE(IsSessionCookie(cookie)) << cookie;
        EXPECT_THAT(appliance.Sessions(), ElementsAre(cookie));
    } else {
        EXPECT_EQ(cookie, "");
        EXPECT_THAT(appliance.Sessions(), IsEmpty());
    }
}

TEST_P(StatusTest, LogoutClosesTheSessionOnlyOnStatus0)
{
    const StatusCase &c = GetParam();
    // Opened before the run so that a status-0 logout has something to remove, and any other
    // status must leave it in place.
    appliance.AddSession(kOpenSession);
    Request request = ActionRequest("logout", c.key);
    request.cookie = "qvsid=" + kOpenSession;
    const Reply reply = appliance.Run(request);
    ASSERT_EQ(reply.exitCode, 0) << reply.errors;
    EXPECT_EQ(reply.httpStatus, 200);
    // Logout's reply carries only the status, with no cookie field.
    EXPECT_EQ(reply.body, "{\"success\":true,\"data\":{\"status\":" + std::to_string(c.status) + "}}\n");
    if (c.status == 0) {
        EXPECT_THAT(appliance.Sessions(), IsEmpty());
    } else {
        EXPECT_THAT(appliance.Sessions(), ElementsAre(kOpenSession));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto &param) { return std::string(param.param.name); });

// A successful login sends no Status line, its headers end with CRLF, and the JSON puts the cookie
// before the status.
TEST(Reply, LoginSuccessIsTheEnvelopeWithCookieThenStatus)
{
    CgiAppliance appliance;
    const Reply reply = appliance.Run(ActionRequest("login"));
    ASSERT_EQ(appliance.Sessions().size(), 1u);
    // The one stored session must be the very cookie that the reply hands out.
    const std::string cookie = appliance.Sessions()[0];
    EXPECT_EQ(reply.raw, "Content-Type: application/json\r\nCache-Control: no-store\r\n\r\n"
                         "{\"success\":true,\"data\":{\"cookie\":\"" + cookie + "\",\"status\":0}}\n");
}

TEST(Reply, KeyAndActionAreReadFromQueryBodyOrBoth)
{
    struct Case {
        const char *method;
        std::string query;
        std::string body;
        const char *contentType;
    };
    // The key is URL-encoded so that it arrives as one parameter whatever bytes it contains.
    const std::string key = "key=" + UrlEncode(kCentralKey);
    // The action and the key come from the query, the body or one of each. The content type may
    // carry a charset or use other letter case, and empty pairs from stray '&' are skipped. In the
    // last case, "action=login&" (13 bytes) plus "&pad=" (5 bytes) make the 18, so the pad brings
    // the body to exactly 65536 bytes.
    const Case cases[] = {
        {"GET", "action=login&" + key, "", "application/x-www-form-urlencoded"},
        {"POST", "", "action=login&" + key, "application/x-www-form-urlencoded"},
        {"POST", "action=login", key, "application/x-www-form-urlencoded; charset=UTF-8"},
        {"POST", key, "&&action=login&", "Application/X-WWW-Form-Urlencoded"},
        // A body of exactly the largest size accepted.
        {"POST", "", "action=login&" + key + "&pad=" + std::string(65536 - 18 - key.size(), 'p'),
         "application/x-www-form-urlencoded"},
    };
    // A new appliance per case, so a session from an earlier case cannot make a later one look
    // successful.
    for (const Case &c : cases) {
        CgiAppliance appliance;
        Request request;
        request.method = c.method;
        request.query = c.query;
        request.body = c.body;
        request.contentType = c.contentType;
        const Reply reply = appliance.Run(request);
        EXPECT_EQ(reply.httpStatus, 200) << c.query << " / " << c.body.substr(0, 60) << "\n" << reply.raw;
        EXPECT_EQ(ParseJson(reply.body)["data"]["status"], 0) << c.query << " / " << c.body.substr(0, 60);
    }
    // Checks the padding arithmetic itself, so that the last case really sits at 65536 bytes and
    // not near it.
    EXPECT_EQ(("action=login&" + key + "&pad=" + std::string(65536 - 18 - key.size(), 'p')).size(), 65536u);
}

// Whatever the action, only "login" and "logout" exactly get an answer.
TEST(NoReply, UnknownOrMissingActionWritesNothingAndExits0)
{
    // Unset means no action parameter at all. The others differ from "login" or "logout" only in
    // letter case, surrounding spaces or wording.
    const std::optional<std::string> actions[] = {std::nullopt, "", "Login", "LOGIN", "Logout", "logoff",
                                                  " login", "login ", "status"};
    for (const auto &action : actions) {
        CgiAppliance appliance;
        appliance.AddSession(kOpenSession);
        Request request;
        request.body = action ? Form({{"action", *action}, {"key", kCentralKey}}) : Form({{"key", kCentralKey}});
        request.cookie = "qvsid=" + kOpenSession;
        const Reply reply = appliance.Run(request);
        EXPECT_EQ(reply.exitCode, 0) << action.value_or("(none)");
        // An empty raw output means no headers either, so the web server alone decides what the
        // caller sees.
        EXPECT_EQ(reply.raw, "") << action.value_or("(none)");
        // The session named by the cookie survives, so even a near-miss of "logout" closed
        // nothing.
        EXPECT_THAT(appliance.Sessions(), ElementsAre(kOpenSession)) << action.value_or("(none)");
    }
    // The parameter's name is case-sensitive too.
    CgiAppliance appliance;
    Request request;
    // No session is opened beforehand here, so an empty store shows that "ACTION" did not start a
    // login.
    request.body = Form({{"ACTION", "login"}, {"key", kCentralKey}});
    EXPECT_EQ(appliance.Run(request).raw, "");
    EXPECT_THAT(appliance.Sessions(), IsEmpty());
}

// Login failures carry code 89 and logout failures code 119, both under qv_common/error_system
// with HTTP 500.
const char kLoginFailed[] = "{\"success\":false,\"error\":{\"section\":\"qv_common\",\"key\":\"error_system\",\"code\":89}}\n";
const char kLogoutFailed[] =
    "{\"success\":false,\"error\":{\"section\":\"qv_common\",\"key\":\"error_system\",\"code\":119}}\n";

// The session store refuses a directory that is not private to it: a login
// then fails, and the error reply carries no cookie.
TEST(FailedLogin, SessionStoreThatCannotBeTrustedGivesError89)
{
    // Each arrange leaves kSessionDir in one state the store must reject before the program runs.
    struct Case {
        const char *name;
        std::function<void(const CgiAppliance &)> arrange;
    };
    namespace fs = std::filesystem;
    const Case cases[] = {
        {"a plain file", [](const CgiAppliance &a) { testsupport::WriteFile(a.host(kSessionDir), ""); }},
        {"a link to another directory",
         [](const CgiAppliance &a) {
             // The link's target is itself private (0700), so only the fact of being a link can
             // make the store reject it.
             fs::create_directories(a.host("/tmp/elsewhere"));
             ::chmod(a.host("/tmp/elsewhere").c_str(), 0700);
             fs::create_directory_symlink("/tmp/elsewhere", a.host(kSessionDir));
         }},
        {"open to others",
         [](const CgiAppliance &a) {
             // Mode 0755 lets group and others read and enter the directory.
             fs::create_directories(a.host(kSessionDir));
             ::chmod(a.host(kSessionDir).c_str(), 0755);
         }},
        {"another user's",
         [](const CgiAppliance &a) {
             // The mode stays private (0700), so the foreign owner, uid 4242, is the only reason
             // left to reject it.
             fs::create_directories(a.host(kSessionDir));
             ::chmod(a.host(kSessionDir).c_str(), 0700);
             ASSERT_EQ(::chown(a.host(kSessionDir).c_str(), 4242, 4242), 0);
         }},
        {"without a parent", [](const CgiAppliance &a) { fs::remove_all(a.host("/var/run")); }},
    };
    // The "without a parent" case removes /var/run, leaving kSessionDir with no directory to be
    // made in.
    for (const Case &c : cases) {
        CgiAppliance appliance;
        c.arrange(appliance);
        const Reply reply = appliance.Run(ActionRequest("login"));
        EXPECT_EQ(reply.exitCode, 0) << c.name;
        EXPECT_EQ(reply.httpStatus, 500) << c.name;
        EXPECT_EQ(reply.headers.at("Status"), "500 Internal Server Error") << c.name;
        EXPECT_EQ(reply.headers.at("Content-Type"), "application/json") << c.name;
        EXPECT_EQ(reply.body, kLoginFailed) << c.name;
        // The log names the session store as the cause but never contains the key.
        EXPECT_THAT(appliance.root().messages(), HasSubstr("session store")) << c.name;
        EXPECT_THAT(appliance.root().messages(), Not(HasSubstr(kCentralKey))) << c.name;
        // An error code here means /tmp/elsewhere was never made, which passes just as well; where
        // it exists, it must be empty, so nothing was written through the link.
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(appliance.host("/tmp/elsewhere"), ec) || ec) << c.name;
    }
}

TEST(FailedLogout, NoOpenSessionNamedByTheCookieGivesError119)
{
    struct Case {
        const char *name;
        std::optional<std::string> cookie;
    };
    // A well-formed cookie that names no open session.
    const std::string other(64, 'b');
    // The path cases try to reach files outside the store. "../../../etc/" is 13 characters, so
    // with 51 'a' the cookie value is 64 long, the same length as a real cookie. The last case
    // names the open session twice in one header.
    const Case cases[] = {
        {"no cookie header", std::nullopt},
        {"an empty cookie header", ""},
        {"only other cookies", "id=" + kOpenSession + "; theme=dark"},
        {"a session that is not open", "qvsid=" + other},
        {"an empty session cookie", "qvsid="},
        {"one digit short", "qvsid=" + kOpenSession.substr(1)},
        {"one digit more", "qvsid=" + kOpenSession + "a"},
        {"capital hex digits", "qvsid=" + std::string(64, 'A')},
        {"not hex", "qvsid=" + std::string(63, 'a') + "g"},
        {"a path out of the store", "qvsid=../../../etc/vemoinfo.conf"},
        {"a path as long as a cookie", "qvsid=../../../etc/" + std::string(51, 'a')},
        {"the session twice", "qvsid=" + kOpenSession + "; qvsid=" + kOpenSession},
    };
    for (const Case &c : cases) {
        CgiAppliance appliance;
        appliance.AddSession(kOpenSession);
        // The file that the same-length path case points at; it must still exist after the run.
        testsupport::WriteFile(appliance.host("/etc/" + std::string(51, 'a')), "x");
        Request request = ActionRequest("logout");
        request.cookie = c.cookie;
        const Reply reply = appliance.Run(request);
        EXPECT_EQ(reply.exitCode, 0) << c.name;
        EXPECT_EQ(reply.httpStatus, 500) << c.name;
        EXPECT_EQ(reply.body, kLogoutFailed) << c.name;
        EXPECT_THAT(appliance.Sessions(), ElementsAre(kOpenSession)) << c.name;
        // Also the target of a path case; any logout that deleted through the cookie would remove
        // it.
        EXPECT_TRUE(std::filesystem::exists(appliance.host("/etc/vemoinfo.conf"))) << c.name;
        EXPECT_TRUE(std::filesystem::exists(appliance.host("/etc/" + std::string(51, 'a')))) << c.name;
    }
}

// The session lives in a directory only its owner may enter, in a file only
// its owner may read, whatever the server's umask; logout finds it by the
// cookie among others and removes it; each login gets a fresh cookie.
TEST(Session, LifecycleFromLoginToLogout)
{
    CgiAppliance appliance;
    Request login = ActionRequest("login");
    // An umask of 0 means the 0700 and 0600 checked below must come from the program itself, not
    // from the caller's umask.
    login.umask = 0;
    const std::string first = ParseJson(appliance.Run(login).body)["data"]["cookie"].asString();
    const std::string second = ParseJson(appliance.Run(login).body)["data"]["cookie"].asString();
    ASSERT_TRUE(IsSessionCookie(first)) << first;
    ASSERT_TRUE(IsSessionCookie(second)) << second;
    // Two logins in a row must not reuse a cookie.
    EXPECT_NE(first, second);

    struct stat st{};
    // lstat, so a symbolic link to a directory fails the S_ISDIR check instead of passing it.
    ASSERT_EQ(::lstat(appliance.host(kSessionDir).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::vector<std::string> expected = {first, second};
    // Sorted so the comparison does not depend on which login's cookie sorts first.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(appliance.Sessions(), expected);  // nothing half-made left behind
    for (const std::string &cookie : expected) {
        ASSERT_EQ(::lstat(appliance.host(std::string(kSessionDir) + "/" + cookie).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }

    Request logout = ActionRequest("logout");
    // The session cookie sits between other cookies, so logout must pick qvsid out of the list.
    logout.cookie = "theme=dark; qvsid=" + first + "; lang=en";
    EXPECT_EQ(appliance.Run(logout).body, "{\"success\":true,\"data\":{\"status\":0}}\n");
    EXPECT_THAT(appliance.Sessions(), ElementsAre(second));
    // The same session cannot be closed twice.
    EXPECT_EQ(appliance.Run(logout).body, kLogoutFailed);
    EXPECT_THAT(appliance.Sessions(), ElementsAre(second));

    // Neither the key nor a cookie ever reaches the system log.
    const std::string log = appliance.root().messages();
    EXPECT_THAT(log, Not(HasSubstr(kCentralKey)));
    EXPECT_THAT(log, Not(HasSubstr(first)));
    EXPECT_THAT(log, Not(HasSubstr(second)));
}

}  // namespace
