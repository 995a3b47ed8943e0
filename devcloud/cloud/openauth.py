"""Open-authorisation server ("/openauth/...") and the statistics server
("/dclog/..."). The open-authorisation server answers with "retcode"."""
import hashlib
import secrets

from aiohttp import web

from . import pictures
from .replies import bad_request, form_body, jsonr
from .store import now


def md5_hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def retcode(code, msg, **extra):
    body = {"retcode": code, "msg": msg}
    body.update(extra)
    return jsonr(body)


async def chk(request):
    form = await form_body(request)
    if "v" not in form or "t" not in form:
        raise bad_request("缺少参数")
    account = request.app["store"].accounts.get(form["v"])
    return jsonr({"registered": bool(account and account.get("registered", True))})


def _password_ok(account, digest):
    return secrets.compare_digest(md5_hex(account["password"]), digest.lower())


async def do_login(request):
    form = await form_body(request)
    st = request.app["store"]
    name = form.get("account", "")
    digest = form.get("password", "")
    if not name or not digest or "client_id" not in form or "from" not in form:
        return retcode("1007", "参数不完整")
    if form["client_id"] != st.open_auth["clientId"] or form["from"] != st.open_auth["from"]:
        return retcode("1025", "登录账号和开发者账号不符")
    account = st.accounts.get(name)
    if account is None:
        return retcode("1001", "用户名不存在")
    if account.get("frozen"):
        return retcode("1004", "您的账户已冻结")
    if not account.get("loginRight", True):
        return retcode("1008", "账户无权限登陆")
    mode = account.get("captcha", "auto")
    wants_captcha = mode == "always" or (
        mode == "auto" and account["failures"] >= st.settings["captchaAfterFailures"])
    if wants_captcha:
        typed = form.get("captcha", "")
        if not typed:
            return retcode("1005", "请输入验证码")
        expected = st.captchas.get(name)
        if expected is None or not secrets.compare_digest(expected, typed):
            return retcode("1003", "验证码错误")
        st.captchas.pop(name, None)
    if not _password_ok(account, digest):
        account["failures"] += 1
        return retcode("1002", "密码不正确")
    if account.get("terminalBind") and form.get("sign", "") not in account["bound"]:
        return retcode("1006", "终端未绑定", phone=account["mobile"])
    account["failures"] = 0
    code = secrets.token_hex(16)
    st.auth_codes[code] = (name, now() + st.settings["authCodeLifetimeSeconds"])
    return retcode("0", "success", redirectUrl="default?code=%s&state=123" % code,
                   phone=account["mobile"])


async def captcha(request):
    index = request.query.get("indexcode", "")
    if not index:
        raise bad_request("缺少参数indexcode")
    text = request.app["store"].new_captcha(index)
    return web.Response(body=pictures.captcha(text), content_type="image/png")


async def sign_sms(request):
    form = await form_body(request)
    st = request.app["store"]
    account = st.accounts.get(form.get("account", ""))
    if account is None:
        return retcode(1001, "用户名不存在")
    if not _password_ok(account, form.get("password", "")):
        return retcode(1002, "密码不正确")
    st.new_sms("bind", account["mobile"])
    return retcode(0, "验证码已发送")


async def sign_add(request):
    form = await form_body(request)
    st = request.app["store"]
    for key in ("account", "password", "sign", "cname", "code"):
        if not form.get(key):
            return retcode(1007, "参数不完整")
    account = st.accounts.get(form["account"])
    if account is None:
        return retcode(1001, "用户名不存在")
    if not _password_ok(account, form["password"]):
        return retcode(1002, "密码不正确")
    if not st.check_sms("bind", account["mobile"], form["code"]):
        return retcode(-51, "验证码错误")
    account["bound"].add(form["sign"])
    st.sms_codes.pop(("bind", account["mobile"]), None)
    return retcode(0, "绑定成功")


STAT_TYPES = {"saas_pcclient_btnclick", "saas_pcclient_pagflow",
              "saas_pcclient_localinfo", "saas_pcclient_dmpinfo"}


def split_unencoded(text):
    """Statistics bodies are not percent-encoded; split them as they come."""
    fields = []
    for piece in text.split("&"):
        key, _, value = piece.partition("=")
        fields.append([key, value])
    return fields


async def statistics(request):
    ctype = request.headers.get("Content-Type", "").split(";")[0].strip().lower()
    if ctype != "application/x-www-form-urlencoded":
        raise bad_request("Content-Type必须为application/x-www-form-urlencoded")
    kind = request.query.get("systemName", "")
    raw = await request.read()
    text = raw.decode("utf-8", "replace")
    fields = split_unencoded(text)
    names = [k for k, _ in fields]
    common = ["Ver", "PlatAddr", "uid", "OS", "MacId"]
    accepted = kind in STAT_TYPES and names[:5] == common
    request.app["store"].log({"method": "STAT", "path": "/dclog/statistics.do", "systemName": kind,
                              "fields": fields, "accepted": accepted})
    return web.Response(text="true" if accepted else "false", content_type="text/plain")


ROUTES = [
    ("POST", "/openauth/chk", chk),
    ("POST", "/openauth/doLogin", do_login),
    ("GET", "/openauth/captcha", captcha),
    ("POST", "/openauth/sign/sms", sign_sms),
    ("POST", "/openauth/sign/add", sign_add),
    ("POST", "/dclog/statistics.do", statistics),
]
