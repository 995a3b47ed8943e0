"""Cloud REST API handlers ("/api/..."), one per request of the programs."""
import datetime
import json
import secrets

from .replies import (Reply, bad_request, fail, json_body, need, need_client_type,
                      ok, unauthorised)
from .store import now, ver_tuple


def store_of(request):
    return request.app["store"]


def session_of(request, header):
    """The session of the bearer token; header is the name the program uses
    (HTTP header names are not case-sensitive, so both spellings pass)."""
    value = request.headers.get(header, "")
    if not value.startswith("Bearer "):
        raise unauthorised("invalid")
    s, state = store_of(request).check_token(value[len("Bearer "):])
    if state != "ok":
        raise unauthorised(state)
    return s


def company_of(request, header, s):
    """The enterprise a request names through its bearer token (the one the
    token was issued for, not the session's current one); it must still be
    one of the account's enterprises."""
    token = request.headers.get(header, "")[len("Bearer "):]
    st = store_of(request)
    cid = s.token_company.get(token, s.company_id)
    c = st.companies.get(cid)
    if c is None or cid not in st.accounts[s.mobile]["companies"]:
        raise Reply(fail("40005", "企业不存在或您已不在该企业"))
    return c


# ---- sign-in ------------------------------------------------------------
async def refresh_token(request):
    body = await json_body(request)
    need_client_type(body)
    rt = need(body, "refreshToken", "str")
    st = store_of(request)
    s = st.refresh_tokens.get(rt)
    if s is None:
        return fail("20027", "refreshToken无效或已过期")
    if s.kicked:
        raise unauthorised("kicked")
    if s.refresh_expires < now():
        return fail("20027", "refreshToken无效或已过期")
    s.issue(st)
    return ok(st.token_data(s))


async def web_config(request):
    body = await json_body(request)
    need_client_type(body)
    st = store_of(request)
    inner = {"web_downloadpage_url": st.serv_url + "/download"}
    return ok(json.dumps(inner, ensure_ascii=False))


async def qrcode_get(request):
    body = await json_body(request)
    need_client_type(body)
    need(body, "mac", "str")
    return ok({"loginCode": request.app["qr"].new_code()})


async def account_owner(request):
    body = await json_body(request)
    need_client_type(body)
    name = need(body, "loginName", "str")
    account = store_of(request).accounts.get(name)
    return ok({"saasSubAccount": 1 if account and account.get("subAccount") else 0})


async def code_login(request):
    body = await json_body(request)
    need_client_type(body)
    code = need(body, "kvq_code", "str")
    need(body, "isAgree", "int", optional=True)
    need(body, "mac", "str", optional=True)
    st = store_of(request)
    entry = st.auth_codes.pop(code, None)
    if entry is None or entry[1] < now():
        return fail("10011", "授权码无效或已过期")
    s = st.sign_in(st.accounts[entry[0]])
    return ok(st.token_data(s))


# ---- member and enterprise ----------------------------------------------
async def member_login_info(request):
    body = await json_body(request)
    need_client_type(body)
    s = session_of(request, "authorization")
    st = store_of(request)
    a = st.accounts[s.mobile]
    c = st.companies.get(s.company_id, {})
    return ok({
        "id": a["id"], "loginName": a["loginName"], "mobile": a["mobile"],
        "userType": c.get("userType", 1), "sysOrgId": c.get("sysOrgId", 0), "status": 1,
        "saasUserId": a["saasUserId"], "userName": a["userName"], "nickName": a["nickName"],
        "headPortraitUrl": st.portrait_url(a), "isFirst": 0,
        "businessEntity": c.get("businessEntity", ""),
        "logoUrl": st.media_url(c["logo"]) if c else "",
        "childAccountNum": 0, "certStatus": a.get("certStatus", 0),
        "lastAuditStatus": c.get("auditStatus", 0), "lastAuditId": 0,
        "accountType": a.get("accountType", 1), "liveMealType": 1, "rtmpUnit": 2,
        "vtduUnit": 4, "deviceNum": len([d for d in st.devices.values()
                                          if d["companyId"] == s.company_id]),
        "personUrl": st.serv_url + "/web/person", "cleanCache": 0,
    })


def corp_info(st, c):
    return {"companyId": c["companyId"], "isDefaultEnv": c.get("isDefaultEnv", 0),
            "corpId": c["corpId"], "businessEntity": c["businessEntity"], "phone": c.get("phone", ""),
            "auditStatus": c.get("auditStatus", 1), "userType": c.get("userType", 1),
            "logoUrl": st.media_url(c["logo"])}


async def company_list(request):
    body = await json_body(request)
    need_client_type(body)
    page = need(body, "pageNo", "int")
    size = need(body, "pageSize", "int")
    need(body, "mac", "str")
    if page < 1 or size < 1:
        raise bad_request("分页参数错误")
    s = session_of(request, "authorization")
    st = store_of(request)
    ids = [cid for cid in st.accounts[s.mobile]["companies"] if cid in st.companies]
    chosen = ids[(page - 1) * size: page * size]
    return ok([corp_info(st, st.companies[cid]) for cid in chosen])


async def company_switch(request):
    body = await json_body(request)
    need_client_type(body)
    cid = need(body, "companyId", "int")
    corp = need(body, "corpId", "str")
    need(body, "mac", "str")
    s = session_of(request, "authorization")
    st = store_of(request)
    c = st.companies.get(cid)
    if c is None or cid not in st.accounts[s.mobile]["companies"] or c["corpId"] != corp:
        return fail("40005", "企业不存在或您已不在该企业")
    s.company_id = cid
    s.issue(st)
    return ok(st.token_data(s))


def app_info(st, cat, app):
    out = {k: app.get(k) for k in ("appId", "appName", "agentId", "appKey", "appType", "devType",
                                    "routeUrl", "msgCount", "mainProcessName", "ver", "appBrief",
                                    "supportClientType", "downLoadUrl")}
    out["categoryId"] = cat["categoryId"]
    out["categoryName"] = cat["categoryName"]
    out["appLogo"] = st.media_url(app["logo"])
    return out


async def app_list(request):
    body = await json_body(request)
    need_client_type(body)
    need(body, "categoryId", "int")
    s = session_of(request, "authorization")
    st = store_of(request)
    c = company_of(request, "authorization", s)
    data = []
    for cat in c["categories"]:
        data.append({"categoryId": cat["categoryId"], "categoryName": cat["categoryName"],
                     "appDataList": [app_info(st, cat, a) for a in cat["apps"]]})
    return ok(data)


async def menu_info(request):
    body = await json_body(request)
    need_client_type(body)
    app_id = need(body, "appId", "int")
    s = session_of(request, "authorization")
    c = company_of(request, "authorization", s)
    return ok(list(c.get("permissions", [])) if app_id == 1 else [])


async def trust_token(request):
    body = await json_body(request)
    need_client_type(body)
    s = session_of(request, "Authorization")
    return ok({"accessToken": s.trust_token})


async def banner_list(request):
    body = await json_body(request)
    need_client_type(body)
    session_of(request, "Authorization")
    st = store_of(request)
    return ok([{"id": b["id"], "bannerName": b["bannerName"], "bannerBrief": b["bannerBrief"],
                "logoUrl": st.media_url(b["picture"]), "redirectUrl": b["redirect"]}
               for b in st.banners])


async def app_auth_code(request):
    body = await json_body(request)
    agent = need(body, "agentId", "str")
    key = need(body, "appKey", "str")
    s = session_of(request, "Authorization")
    st = store_of(request)
    c = st.companies.get(s.company_id, {})
    for cat in c.get("categories", []):
        for app in cat["apps"]:
            if app["appKey"] == key and app["agentId"] == agent:
                code = secrets.token_hex(12)
                st.app_auth_codes[code] = (app["appId"], s.id, now())
                return ok({"code": code})
    return fail("40003", "应用不存在或未开通")


# ---- versions -------------------------------------------------------------
async def version_get(request):
    body = await json_body(request)
    need_client_type(body)
    ver = need(body, "ver", "str")
    app_id = need(body, "appId", "int")
    if not ver:
        raise bad_request("缺少参数ver")
    current = ver_tuple(ver)
    newer = [v for v in store_of(request).versions.get(app_id, []) if ver_tuple(v["ver"]) > current]
    if not newer:
        return jsonr_latest()
    keys = ("ver", "packageUrl", "updateContent", "isForceUpdate", "fileSize", "isFullPackage", "appId")
    return ok([{k: v[k] for k in keys} for v in newer])


def jsonr_latest():
    return fail("92000", "当前已是最新版本")


# ---- password retrieval ----------------------------------------------------
async def reset_sms(request):
    body = await json_body(request)
    need_client_type(body)
    mobile = need(body, "mobile", "str")
    st = store_of(request)
    if mobile not in st.accounts:
        return fail("40004", "账号不存在")
    st.new_sms("reset", mobile)
    return ok(msg="验证码已发送")


async def reset_sms_check(request):
    body = await json_body(request)
    need_client_type(body)
    mobile = need(body, "mobile", "str")
    code = need(body, "validateCode", "str")
    st = store_of(request)
    if mobile not in st.accounts:
        return fail("40004", "账号不存在")
    if not st.check_sms("reset", mobile, code):
        return fail("-51", "验证码错误")
    return ok()


async def reset_submit(request):
    body = await json_body(request)
    need_client_type(body)
    mobile = need(body, "mobile", "str")
    code = need(body, "validateCode", "str")
    password = need(body, "password", "str")
    st = store_of(request)
    if mobile not in st.accounts:
        return fail("40004", "账号不存在")
    if not st.check_sms("reset", mobile, code):
        return fail("-51", "验证码错误")
    if not password:
        return fail("40001", "密码不能为空")
    st.accounts[mobile]["password"] = password
    st.sms_codes.pop(("reset", mobile), None)
    return ok(msg="密码已重置")


# ---- Monitor: messages --------------------------------------------------------
async def msg_free_info(request):
    body = await json_body(request)
    need_client_type(body)
    s = session_of(request, "Authorization")
    a = store_of(request).accounts[s.mobile]
    return ok({"isFree": a["msgFree"].get(s.company_id, 0)})


async def msg_free_update(request):
    body = await json_body(request)
    need_client_type(body)
    value = need(body, "isFree", "int")
    if value not in (0, 1):
        raise bad_request("isFree只能为0或1")
    s = session_of(request, "Authorization")
    store_of(request).accounts[s.mobile]["msgFree"][s.company_id] = value
    return ok()


async def msg_list(request):
    body = await json_body(request)
    need_client_type(body)
    page = need(body, "pageNo", "int")
    size = need(body, "pageSize", "int")
    if page < 1 or size < 1:
        raise bad_request("分页参数错误")
    is_read = need(body, "isRead", "int", optional=True)
    is_enc = need(body, "isEncrypt", "int", optional=True)
    serial = need(body, "deviceSerial", "str", optional=True)
    channel = need(body, "channelNo", "int", optional=True)
    alarm_type = need(body, "alarmType", "str", optional=True)
    start = time_ms(need(body, "startTime", "str", optional=True))
    end = time_ms(need(body, "endTime", "str", optional=True))
    s = session_of(request, "Authorization")
    st = store_of(request)
    account = st.accounts[s.mobile]
    items = []
    for alarm in sorted(st.alarms.values(), key=lambda a: -a["alarmTime"]):
        if alarm["companyId"] != s.company_id:
            continue
        if is_read is not None and int(bool(alarm.get("isRead"))) != is_read:
            continue
        if is_enc is not None and int(bool(alarm.get("encrypted"))) != is_enc:
            continue
        if serial is not None and alarm["deviceSerial"] != serial:
            continue
        if channel is not None and alarm.get("channelNo") != channel:
            continue
        if alarm_type and alarm["alarmType"] != alarm_type:
            continue
        if start is not None and alarm["alarmTime"] < start:
            continue
        if end is not None and alarm["alarmTime"] > end:
            continue
        items.append(st.alarm_item(alarm, account))
    chosen = items[(page - 1) * size: page * size]
    return ok_with_page(chosen, page, size, len(items))


def time_ms(text):
    """A time filter: milliseconds since the epoch, or local "yyyy-MM-dd hh:mm:ss"."""
    if not text:
        return None
    if text.isdigit():
        return int(text)
    try:
        return int(datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S").timestamp() * 1000)
    except ValueError:
        raise bad_request("时间格式错误")


def ok_with_page(data, page, size, total):
    from .replies import jsonr
    return jsonr({"code": "200", "msg": "success", "data": data,
                  "page": {"page": page, "size": size, "total": total}})


ROUTES = [
    ("/api/user/app/refresh/token", refresh_token),
    ("/api/user/front/web/config", web_config),
    ("/api/user/qrcode/login/code/get", qrcode_get),
    ("/api/user/member/account/owner", account_owner),
    ("/api/user/openauth/code/login", code_login),
    ("/api/user/member/login/info", member_login_info),
    ("/api/user/member/company/list", company_list),
    ("/api/user/member/company/swith", company_switch),
    ("/api/user/company/app/list", app_list),
    ("/api/user/member/app/menu/info", menu_info),
    ("/api/resource/trust/token/get", trust_token),
    ("/api/user/banner/list", banner_list),
    ("/api/user/open-app/auth/getcode", app_auth_code),
    ("/api/operation/ver/upgrade/pc/get", version_get),
    ("/api/user/member/reset/passwd/sms", reset_sms),
    ("/api/user/member/reset/passwd/sms/chk", reset_sms_check),
    ("/api/user/member/reset/passwd", reset_submit),
    ("/api/msg/user/free/info", msg_free_info),
    ("/api/msg/user/free/update", msg_free_update),
    ("/api/msg/list", msg_list),
]
