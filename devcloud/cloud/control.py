"""Control interface for tests: JSON over HTTP under "/_control/" on its own
loopback port, for requests that carry the run's key (see server.py)."""
import asyncio
import json
import os

from aiohttp import web

from .sockets import ALARM_TYPE, push_frame
from .store import now

FAIL_MODES = {"timeout", "delay", "5xx", "401", "kicked", "garbage", "status", "body", "close", "cut", "slow",
              "idleclose"}
SETTINGS = {"qrExpirySeconds", "tokenLifetimeSeconds", "refreshLifetimeSeconds", "tokenGraceSeconds",
            "authCodeLifetimeSeconds", "smsCodeLifetimeSeconds", "captchaAfterFailures"}
ACCOUNT_FIELDS = {"password": str, "subAccount": bool, "registered": bool, "frozen": bool,
                  "captcha": str, "terminalBind": bool, "companies": list, "loginRight": bool}


class ControlError(Exception):
    pass


def reply(obj, status=200):
    return web.json_response(obj, status=status, dumps=lambda o: json.dumps(o, ensure_ascii=False))


async def body_of(request):
    if request.method == "GET":
        return dict(request.query)
    raw = await request.read()
    if not raw.strip():
        return {}
    try:
        body = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise ControlError("body is not JSON")
    if not isinstance(body, dict):
        raise ControlError("body must be a JSON object")
    return body


def _int(body, key, default=None):
    value = body.get(key, default)
    if value is None:
        return None
    try:
        return int(value)
    except (TypeError, ValueError):
        raise ControlError("%s must be a number" % key)


def store(request):
    return request.app["cloud"]["store"]


async def info(request, body):
    cloud = request.app["cloud"]
    st = cloud["store"]
    return {"urls": cloud["urls"], "settings": st.settings,
            "accounts": [{"mobile": a["mobile"], "password": a["password"], "companies": a["companies"]}
                         for a in st.accounts.values()]}


async def requests_(request, body):
    st = store(request)
    since = _int(body, "since", 0)
    out = [r for r in st.requests if r["seq"] > since]
    if body.get("path"):
        out = [r for r in out if r.get("path") == body["path"]]
    if body.get("method"):
        out = [r for r in out if r.get("method") == body["method"]]
    return {"requests": out}


async def requests_clear(request, body):
    store(request).requests.clear()
    return {}


async def reset(request, body):
    cloud = request.app["cloud"]
    await drop_sockets(cloud, "all", abrupt=False, code=1001)
    cloud["store"].reset()
    cloud["qr"].codes.clear()
    return {}


async def config(request, body):
    st = store(request)
    for key, value in body.items():
        if key not in SETTINGS:
            raise ControlError("unknown setting %s" % key)
        if not isinstance(value, (int, float)) or isinstance(value, bool) or value < 0:
            raise ControlError("%s must be a non-negative number" % key)
        st.settings[key] = value
    return {"settings": st.settings}


async def fail(request, body):
    path = body.get("path")
    mode = body.get("mode")
    if not isinstance(path, str) or not path.startswith("/"):
        raise ControlError("path must start with /")
    if mode not in FAIL_MODES:
        raise ControlError("mode must be one of %s" % sorted(FAIL_MODES))
    count = _int(body, "count", 1)
    extra = {k: body[k] for k in ("status", "seconds", "body", "headers", "fraction", "abrupt") if k in body}
    if "fraction" in extra:
        try:
            fraction = float(extra["fraction"])
        except (TypeError, ValueError):
            raise ControlError("fraction must be a number")
        if not 0 <= fraction <= 1:
            raise ControlError("fraction must lie between 0 and 1")
    store(request).add_failure(path, mode, count, extra)
    return {"pending": {k: len(v) for k, v in store(request).failures.items()}}


async def fail_clear(request, body):
    store(request).failures.clear()
    return {}


def _code(request, body):
    qr = request.app["cloud"]["qr"]
    code = body.get("loginCode") or getattr(qr, "latest", None)
    if not code or code not in qr.codes:
        raise ControlError("no such login code")
    return qr, code


async def qr_list(request, body):
    qr = request.app["cloud"]["qr"]
    return {"latest": getattr(qr, "latest", None),
            "codes": [{"loginCode": c, "state": e["state"], "sockets": len(e["sockets"]),
                       "expiresIn": round(e["expires"] - now(), 1)} for c, e in qr.codes.items()]}


async def qr_scan(request, body):
    qr, code = _code(request, body)
    st = store(request)
    mobile = body.get("mobile") or next(iter(st.accounts))
    account = st.accounts.get(mobile)
    if account is None:
        raise ControlError("unknown account")
    company = _int(body, "companyId")
    if company is not None and company not in account["companies"]:
        raise ControlError("account is not in that company")
    stage = body.get("stage", "both")
    if stage not in ("scanned", "confirmed", "both"):
        raise ControlError("stage must be scanned, confirmed or both")
    status = _int(body, "status", 0)
    try:
        sent, session = await qr.scan(code, stage, account, company, status, body)
    except (KeyError, ValueError) as e:
        raise ControlError(str(e))
    return {"delivered": sent, "session": session.describe() if session else None}


async def qr_expire(request, body):
    qr, code = _code(request, body)
    # Like a scan: expiring a code before the program listens on it would use
    # up the expiry unseen (every later try finds the code expired already),
    # so it is refused until a socket is open, unless forced.
    if not body.get("force") and not qr.listening(code):
        raise ControlError("no socket is open for that login code")
    return {"delivered": await qr.expire(code)}


async def qr_send(request, body):
    qr, code = _code(request, body)
    text = body.get("text")
    if not isinstance(text, str):
        raise ControlError("text must be a string")
    return {"delivered": await qr.send(code, text)}


async def push(request, body):
    cloud = request.app["cloud"]
    st = cloud["store"]
    push_ = cloud["push"]
    msg_type = _int(body, "msgType", ALARM_TYPE)
    company = _int(body, "companyId")
    # A burst: count alarms, all made first, then sent back to back.
    count = _int(body, "count", 1)
    if count < 1 or count > 5000:
        raise ControlError("count must be 1 to 5000")
    if count > 1 and (msg_type != ALARM_TYPE or "id" in body):
        raise ControlError("count is for alarms without a fixed id")
    targets = push_.targets(body.get("token"), company)
    if not targets and not body.get("force"):
        # Nothing is made while nobody listens, so a test can simply retry.
        raise ControlError("no push socket is connected")
    delivered = 0
    result = {}
    if msg_type == ALARM_TYPE:
        if company is None:
            if targets:
                company = targets[0][1].company_id
            else:
                active = st.active_sessions()
                company = active[-1].company_id if active else next(iter(st.companies))
        alarms = [st.new_alarm(company, body) for _ in range(count)]
        # A member who switched the message push off in this enterprise gets
        # no alarms; the alarms are still made and listed.
        muted = {ws for ws, s, _ in targets if st.accounts[s.mobile]["msgFree"].get(s.company_id, 0) == 1}
        frames = []
        for alarm in alarms:
            for ws, s, _ in targets:
                if s.company_id != alarm["companyId"] and body.get("companyId") is None:
                    continue
                if ws in muted:
                    continue
                record = push_.alarm_record(alarm, s, body)
                frames.append((ws, push_frame(msg_type, record)))
                if not result:
                    result = record
        for ws, frame in frames:
            await ws.send_str(frame)
            delivered += 1
        result = {"alarm": result or {"id": alarms[0]["id"]}, "muted": len(muted)}
        if count > 1:
            result["ids"] = [a["id"] for a in alarms]
    else:
        for ws, s, _ in targets:
            content = body.get("pushContent")
            if content is None:
                # A 20002 notice ends the session whose token it carries.
                content = s.token if msg_type == 20002 else "您的账号已被管理员移出企业"
            record = {"companyId": company if company is not None else s.company_id,
                      "pushContent": content, "pushTitle": body.get("pushTitle", "系统通知")}
            await ws.send_str(push_frame(msg_type, record))
            delivered += 1
    result["delivered"] = delivered
    return result


async def push_raw(request, body):
    push_ = request.app["cloud"]["push"]
    text = body.get("text")
    if not isinstance(text, str):
        raise ControlError("text must be a string")
    delivered = 0
    targets = push_.targets(body.get("token"))
    if not targets and not body.get("force"):
        raise ControlError("no push socket is connected")
    for ws, _, _ in targets:
        if body.get("binary"):
            await ws.send_bytes(text.encode("utf-8"))
        else:
            await ws.send_str(text)
        delivered += 1
    return {"delivered": delivered}


async def drop_sockets(cloud, kind, abrupt, code):
    sockets = []
    if kind in ("push", "all"):
        sockets += [(ws, req) for ws, (_, req) in cloud["push"].sockets.items()]
    if kind in ("qr", "all"):
        for entry in cloud["qr"].codes.values():
            sockets += list(entry["sockets"].items())
    for ws, req in sockets:
        if ws.closed:
            continue
        if abrupt and req.transport is not None:
            req.transport.close()
        else:
            await ws.close(code=code)
    return len(sockets)


async def sockets_drop(request, body):
    kind = body.get("kind", "all")
    if kind not in ("push", "qr", "all"):
        raise ControlError("kind must be push, qr or all")
    n = await drop_sockets(request.app["cloud"], kind, bool(body.get("abrupt")), _int(body, "code", 1001))
    return {"dropped": n}


async def sockets_list(request, body):
    cloud = request.app["cloud"]
    return {"push": [{"sessionId": s.id, "companyId": s.company_id, "token": s.token}
                     for ws, (s, _) in cloud["push"].sockets.items() if not ws.closed],
            "qr": sum(len(e["sockets"]) for e in cloud["qr"].codes.values())}


async def sessions(request, body):
    return {"sessions": [s.describe() for s in store(request).sessions]}


def _chosen_sessions(request, body):
    st = store(request)
    token = body.get("token")
    chosen = [s for s in st.sessions if (token is None and not s.kicked)
              or s.token == token or s.refresh_token == token]
    if not chosen:
        raise ControlError("no such session")
    return chosen


async def session_expire(request, body):
    chosen = _chosen_sessions(request, body)
    for s in chosen:
        s.token_expires = now() - 1
        for t in s.retired:
            s.retired[t] = now() - 1
        if body.get("refresh"):
            s.refresh_expires = now() - 1
    return {"expired": len(chosen)}


async def session_kick(request, body):
    chosen = _chosen_sessions(request, body)
    for s in chosen:
        s.kicked = True
    return {"kicked": len(chosen)}


async def account(request, body):
    st = store(request)
    a = st.accounts.get(body.get("mobile") or next(iter(st.accounts)))
    if a is None:
        raise ControlError("unknown account")
    for key, value in body.items():
        if key == "mobile":
            continue
        if key not in ACCOUNT_FIELDS or not isinstance(value, ACCOUNT_FIELDS[key]):
            raise ControlError("bad field %s" % key)
        if key == "companies" and not all(isinstance(c, int) and c in st.companies for c in value):
            raise ControlError("companies must list known company ids")
        if key == "captcha" and value not in ("always", "never", "auto"):
            raise ControlError("captcha must be always, never or auto")
        a[key] = value
    if "captcha" in body:
        a["failures"] = 0
    return {k: a.get(k, True) for k in ACCOUNT_FIELDS}


async def sms(request, body):
    st = store(request)
    mobile = body.get("mobile") or next(iter(st.accounts))
    purpose = body.get("purpose", "reset")
    entry = st.sms_codes.get((purpose, mobile))
    if entry is None:
        raise ControlError("no code sent")
    return {"code": entry[0]}


async def captcha(request, body):
    st = store(request)
    index = body.get("indexcode") or next(iter(st.accounts))
    text = st.captchas.get(index)
    if text is None:
        raise ControlError("no captcha made")
    return {"text": text}


async def versions(request, body):
    app_id = _int(body, "appId")
    vers = body.get("versions")
    if app_id is None or not isinstance(vers, list) or not all(
            isinstance(v, dict) and isinstance(v.get("ver"), str) for v in vers):
        raise ControlError("appId and versions (objects with ver) are needed")
    st = store(request)
    st.set_versions(app_id, vers)
    return {"versions": st.versions[app_id]}


async def updates(request, body):
    """A newer version made from the real build output (dist: the program
    folder of a build; the cloud's --dist when not given)."""
    app_id = _int(body, "appId")
    ver = body.get("ver")
    dist = body.get("dist") or request.app["cloud"].get("dist")
    if app_id is None or not isinstance(ver, str) or not ver:
        raise ControlError("appId and ver are needed")
    if not dist or not os.path.isdir(dist):
        raise ControlError("no build folder (dist) to make the package from")
    try:
        v = await asyncio.get_event_loop().run_in_executor(None, lambda: store(request).offer_build(
            app_id, ver, bool(body.get("full")), bool(body.get("force")),
            str(body.get("updateContent", "版本 %s" % ver)), dist, bool(body.get("keep"))))
    except (ValueError, OSError) as e:
        raise ControlError(str(e))
    return {"version": v, "versions": store(request).versions[app_id]}


async def permissions(request, body):
    st = store(request)
    company = st.companies.get(_int(body, "companyId"))
    items = body.get("items")
    if company is None or not isinstance(items, list):
        raise ControlError("companyId and items are needed")
    company["permissions"] = items
    return {"permissions": items}


async def alarms(request, body):
    st = store(request)
    company = _int(body, "companyId")
    out = [dict((k, v) for k, v in a.items() if k != "plainPicture") for a in st.alarms.values()
           if company is None or a["companyId"] == company]
    return {"alarms": out}


ROUTES = [
    ("GET", "info", info),
    ("GET", "requests", requests_),
    ("POST", "requests/clear", requests_clear),
    ("POST", "reset", reset),
    ("POST", "config", config),
    ("POST", "fail", fail),
    ("POST", "fail/clear", fail_clear),
    ("GET", "qr", qr_list),
    ("POST", "qr/scan", qr_scan),
    ("POST", "qr/expire", qr_expire),
    ("POST", "qr/send", qr_send),
    ("POST", "push", push),
    ("POST", "push/raw", push_raw),
    ("GET", "sockets", sockets_list),
    ("POST", "sockets/drop", sockets_drop),
    ("GET", "sessions", sessions),
    ("POST", "session/expire", session_expire),
    ("POST", "session/kick", session_kick),
    ("POST", "account", account),
    ("GET", "sms", sms),
    ("GET", "captcha", captcha),
    ("POST", "versions", versions),
    ("POST", "updates", updates),
    ("POST", "permissions", permissions),
    ("GET", "alarms", alarms),
]


def wrap(fn):
    async def handler(request):
        try:
            body = await body_of(request)
            return reply(await fn(request, body))
        except ControlError as e:
            return reply({"error": str(e)}, 400)
    return handler


def add_routes(app, prefix="/_control/"):
    for method, path, fn in ROUTES:
        h = wrap(fn)
        app.router.add_route(method, prefix + path, h)
        if method == "GET":
            # Tests may post their queries as JSON as well.
            app.router.add_route("POST", prefix + path, h)
