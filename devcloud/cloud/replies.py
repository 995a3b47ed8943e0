"""Reply shapes shared by the handlers, and the checks every request passes."""
import json
from urllib.parse import parse_qsl

from aiohttp import web

KICKED_MSG = "您的账号已在其他设备登录"


class Reply(Exception):
    """Raised by a handler to answer at once (bad input, refused token)."""

    def __init__(self, response):
        super().__init__()
        self.response = response


def jsonr(obj, status=200):
    return web.Response(status=status, text=json.dumps(obj, ensure_ascii=False),
                        content_type="application/json", charset="utf-8")


def ok(data=None, msg="success"):
    body = {"code": "200", "msg": msg}
    if data is not None:
        body["data"] = data
    return jsonr(body)


def fail(code, msg, status=200):
    return jsonr({"code": code, "msg": msg}, status)


def bad_request(msg):
    return Reply(fail("400", msg, 400))


def unauthorised(state):
    if state == "kicked":
        # The number 401 (not the text) tells the client that another sign-in
        # took the session over.
        return Reply(jsonr({"code": 401, "msg": KICKED_MSG}, 401))
    if state == "expired":
        return Reply(fail("401", "token已过期", 401))
    return Reply(fail("401", "token无效", 401))


async def json_body(request, rest=True):
    """The JSON object of a REST request, with the headers the service expects."""
    ctype = request.headers.get("Content-Type", "")
    if ctype.split(";")[0].strip().lower() != "application/json":
        raise bad_request("Content-Type必须为application/json")
    if rest and request.headers.get("userType") != "enterprise":
        raise bad_request("缺少请求头userType")
    raw = await request.read()
    try:
        body = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise bad_request("请求体不是合法的JSON")
    if not isinstance(body, dict):
        raise bad_request("请求体必须是JSON对象")
    return body


async def form_body(request):
    ctype = request.headers.get("Content-Type", "")
    if ctype.split(";")[0].strip().lower() != "application/x-www-form-urlencoded":
        raise bad_request("Content-Type必须为application/x-www-form-urlencoded")
    raw = await request.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise bad_request("请求体不是UTF-8文本")
    return dict(parse_qsl(text, keep_blank_values=True))


_TYPES = {"int": int, "str": str}


def need(body, key, kind, optional=False):
    """A field of a JSON body with its type; bool does not pass for int."""
    if key not in body:
        if optional:
            return None
        raise bad_request("缺少参数%s" % key)
    value = body[key]
    expected = _TYPES[kind]
    if not isinstance(value, expected) or (kind == "int" and isinstance(value, bool)):
        raise bad_request("参数%s类型错误" % key)
    return value


def need_client_type(body):
    if need(body, "clientType", "int") != 4:
        raise bad_request("clientType错误")
