// The readers of the two replies whose meaning the client decides itself: the
// body of an HTTP 401 and the open-authorisation login result. They depend on
// the reply text alone, so they are kept apart from the network code.
#include "CHttpClient.h"

#include "JsonAccess.h"

namespace {

const char kAnotherLoginText[] = "您的账户在其他地方登陆客户端";
const char kServerErrorText[] = "服务器异常";

} // namespace

// Returns true only for a JSON body whose "code" is the integer 401; a string "401" or a body that
// fails to parse gives false and leaves *pStrMsg unwritten. The message is "msg" when it is a
// non-empty string, otherwise the built-in text above.
bool CHttpClient::IsAnotherLoginBody(const QByteArray &body, QString *pStrMsg)
{
    Json::Value root;
    if (!JsonAccess::Parse(body.toStdString(), &root))
        return false;
    const Json::Value &code = JsonAccess::Member(root, "code");
    if (!code.isInt() || code.asInt() != 401)
        return false;
    const Json::Value &msg = JsonAccess::Member(root, "msg");
    QString strMsg = msg.isString() ? QString::fromUtf8(msg.asCString()) : QString();
    if (strMsg.isEmpty())
        strMsg = QString::fromUtf8(kAnotherLoginText);
    if (pStrMsg)
        *pStrMsg = strMsg;
    return true;
}

// Returns true only when "retcode" is the string "0" and a code can be cut from "redirectUrl"; on
// true *pStrError is cleared, on false *pStrCode is cleared.
bool CHttpClient::ReadOpenAuthResult(const QByteArray &body, std::string *pStrCode, QString *pStrError)
{
    static const struct { const char *pszCode; const char *pszText; } kTexts[] = {
        {"1001", "用户名不存在"},
        {"1002", "密码不正确"},
        {"1003", "验证码错误"},
        {"1004", "您的账户已冻结"},
        {"1005", "请输入验证码"},
        {"1006", "请关闭终端绑定或将客户端进行终端绑定"},
        {"1007", "参数不完整"},
        {"1008", "账户无权限登陆"},
        {"1025", "登录账号和开发者账号不符或无操作权限,请通过官方邮件申请权限"},
    };

    // The server-error text stays the answer for a body that is not JSON, a non-string "retcode",
    // or "0" without a usable redirect.
    QString strError = QString::fromUtf8(kServerErrorText);
    std::string strCode;
    Json::Value root;
    bool bOk = false;
    const Json::Value *pRet = nullptr;
    if (JsonAccess::Parse(body.toStdString(), &root))
        pRet = &JsonAccess::Member(root, "retcode");
    if (pRet && pRet->isString()) {
        const std::string strRet = pRet->asString();
        if (strRet == "0") {
            const Json::Value &redirect = JsonAccess::Member(root, "redirectUrl");
            if (redirect.isString()) {
                std::string strUrl = redirect.asString();
                const std::string::size_type nEq = strUrl.find('=');
                strCode = nEq == std::string::npos ? strUrl : strUrl.substr(nEq + 1);
                const std::string::size_type nAmp = strCode.find('&');
                if (nAmp != std::string::npos)
                    strCode.erase(nAmp);
                bOk = !strCode.empty();
            }
        } else {
            // An unlisted non-zero retcode leaves the error empty rather than falling back to the
            // server-error text.
            strError.clear();
            for (const auto &entry : kTexts) {
                if (strRet == entry.pszCode)
                    strError = QString::fromUtf8(entry.pszText);
            }
        }
    }
    if (pStrCode)
        *pStrCode = bOk ? strCode : std::string();
    if (pStrError)
        *pStrError = bOk ? QString() : strError;
    return bOk;
}
