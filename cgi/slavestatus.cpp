// slavestatus.cgi: the central host of a group of recorders opens a login
// session on this recorder ("action=login", the cookie comes back) or closes
// it ("action=logout"). The host proves itself with the shared central key
// ("key"). Every reply carries a status that tells the host whether this
// recorder accepts management from it:
//   0  managed slave, key matches: the login or logout was carried out
//   2  managed slave, wrong key
//   3  not a managed slave ("qv_cms" not "yes", central settings not
//      loadable, central management disabled, or central mode not 2)
#include <json/value.h>

#include <cstring>
#include <string>
#include <string_view>

#include "qv_generic.h"
#include "server_form_handler.h"
#include "slave_kx_authentication.h"
#include "vemo_conf.h"

namespace {

constexpr int kStatusAccepted = 0;
constexpr int kStatusWrongKey = 2;
constexpr int kStatusNotManaged = 3;

// Error numbers of the "qv_common" section.
constexpr int kErrLoginFailed = 89;
constexpr int kErrLogoutFailed = 119;

// Equality of the request's key and the central key that takes the same time
// wherever the first difference lies, and does not stop early on a length
// difference: a caller timing the replies learns nothing of the key's bytes.
bool SameKey(std::string_view given, std::string_view central)
{
    const size_t n = given.size() > central.size() ? given.size() : central.size();
    size_t diff = given.size() ^ central.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < central.size() ? static_cast<unsigned char>(central[i]) : 0;
        diff |= static_cast<size_t>(a ^ b);
    }
    return diff == 0;
}

}  // namespace

class SlaveKxStatusHandler : public SurServerFormHandler {
public:
    void Process() override;
    void OnFormLoad() override {}
    void OnFormUnload() override {}
    ~SlaveKxStatusHandler() override = default;

    int CheckStatus();
    void HandleLogin();
    void HandleLogout();
};

void SlaveKxStatusHandler::Process()
{
    const char *action = Request().In("action", nullptr);
    // A missing or unknown action is answered by nothing at all.
    if (action == nullptr) return;
    if (std::strcmp(action, "login") == 0) {
        HandleLogin();
    } else if (std::strcmp(action, "logout") == 0) {
        HandleLogout();
    }
}

int SlaveKxStatusHandler::CheckStatus()
{
    int status = kStatusNotManaged;
    QvGeneric central(GENERIC_CENTRAL_LOCAL, std::string());
    VemoConf conf;
    char name[] = "qv_cms";
    char none[] = "";
    const char *cms = conf.Def(name, none);
    const int reloaded = central.Reload();

    if (reloaded != 0 || cms == nullptr || std::strcmp(cms, "yes") != 0) {
        status = kStatusNotManaged;
    } else if (central.GetCentralEnable() == 0) {
        status = kStatusNotManaged;
    } else if (central.GetCentralMode() != QvGeneric::kModeSlave) {
        status = kStatusNotManaged;
    } else {
        const char *key = Request().In("key", "");
        status = SameKey(key != nullptr ? key : "", central.GetCentralKey()) ? kStatusAccepted : kStatusWrongKey;
    }
    return status;
}

void SlaveKxStatusHandler::HandleLogin()
{
    std::string cookie;
    Json::Value reply;
    SlaveKxAuthentication auth;

    const int status = CheckStatus();
    // Only a caller with the right key gets a session; everyone else gets the
    // status and an empty cookie.
    if (status == kStatusAccepted && auth.LoginAndGetCookie(cookie) != 0) {
        SetFormErrInfo("qv_common", "error_system", kErrLoginFailed);
    }
    reply["cookie"] = cookie;
    reply["status"] = status;
    if (IsFormErr()) {
        ReportError();
    } else {
        ReportSuccess(reply);
    }
}

void SlaveKxStatusHandler::HandleLogout()
{
    SlaveKxAuthentication auth;
    Json::Value reply;

    const int status = CheckStatus();
    if (status == kStatusAccepted && auth.Logout() != 0) {
        SetFormErrInfo("qv_common", "error_system", kErrLogoutFailed);
    }
    reply["status"] = status;
    if (IsFormErr()) {
        ReportError();
    } else {
        ReportSuccess(reply);
    }
}

int main()
{
    // The web server reads the reply, not the exit status; an escaping
    // exception (out of memory) still ends the program normally, and the
    // server reports the missing reply.
    try {
        SlaveKxStatusHandler handler;
        handler.Process();
    } catch (...) {
    }
    return 0;
}
