"""The two web sockets on the REST host: QR login ("/ws/10002/<loginCode>")
and push ("/ws/10003/<token>")."""
import asyncio
import json
import secrets

from aiohttp import WSMsgType, web

from . import pictures
from .replies import unauthorised
from .store import now

QR_TYPE = 10002
ALARM_TYPE = 10005


def qr_frame(body):
    return json.dumps({"msgType": QR_TYPE, "body": json.dumps(body, ensure_ascii=False)},
                      ensure_ascii=False)


def push_frame(msg_type, record):
    inner = {"eps": {"alert": [{"body": json.dumps(record, ensure_ascii=False)}]}}
    return json.dumps({"msgType": msg_type, "body": json.dumps(inner, ensure_ascii=False)},
                      ensure_ascii=False)


async def _serve(request, ws, on_close):
    store = request.app["store"]
    prefix = request.path.rsplit("/", 1)[0] + "/"
    try:
        while True:
            msg = await ws.receive()
            if msg.type == WSMsgType.TEXT:
                store.log({"method": "WS", "path": prefix, "text": msg.data})
            elif msg.type == WSMsgType.BINARY:
                store.log({"method": "WS", "path": prefix, "binary": len(msg.data)})
            elif msg.type == WSMsgType.CLOSE:
                # The client's own close frame: tests read how the programs close.
                store.log({"method": "WSCLOSE", "path": prefix + "close", "code": msg.data,
                           "reason": msg.extra or ""})
                break
            elif msg.type in (WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
                if msg.type != WSMsgType.CLOSING:
                    # The connection ended without a close frame from the client.
                    store.log({"method": "WSCLOSE", "path": prefix + "close", "code": None, "reason": None})
                break
    finally:
        on_close()
    return ws


class QrLogin:
    def __init__(self, app):
        self.app = app
        self.codes = {}  # loginCode -> {"expires", "state", "sockets": {ws: request}}

    @property
    def store(self):
        return self.app["store"]

    def new_code(self):
        code = secrets.token_hex(16)
        expiry = self.store.settings["qrExpirySeconds"]
        self.codes[code] = {"expires": now() + expiry, "state": "new", "sockets": {}}
        asyncio.get_event_loop().call_later(expiry, lambda: asyncio.ensure_future(self.expire(code)))
        self.latest = code
        return code

    def listening(self, code):
        entry = self.codes.get(code)
        return bool(entry) and any(not ws.closed for ws in entry["sockets"])

    async def expire(self, code):
        entry = self.codes.get(code)
        if entry is None or entry["state"] in ("done", "expired"):
            return 0
        entry["state"] = "expired"
        return await self.send(code, qr_frame({"code": "200", "msg": "二维码已过期", "status": 3}))

    async def send(self, code, text):
        entry = self.codes.get(code)
        sent = 0
        for ws in list(entry["sockets"]) if entry else []:
            if not ws.closed:
                await ws.send_str(text)
                sent += 1
        return sent

    async def handler(self, request):
        code = request.match_info["code"]
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        entry = self.codes.get(code)
        if entry is None:
            await ws.send_str(qr_frame({"code": "40401", "msg": "二维码不存在"}))
            await ws.close()
            return ws
        entry["sockets"][ws] = request
        if entry["state"] == "expired" or entry["expires"] < now():
            entry["state"] = "expired"
            await ws.send_str(qr_frame({"code": "200", "msg": "二维码已过期", "status": 3}))
        return await _serve(request, ws, lambda: entry["sockets"].pop(ws, None))

    async def scan(self, code, stage, account, company_id, status, options):
        """stage: "scanned", "confirmed" or "both"."""
        entry = self.codes.get(code)
        if entry is None:
            raise KeyError("unknown login code")
        if entry["state"] in ("expired", "done") or entry["expires"] < now():
            raise ValueError("login code is %s" % ("used" if entry["state"] == "done" else "expired"))
        if not self.listening(code) and not options.get("force"):
            # Scanning before the program listens would sign in unseen; the
            # test can try again once the socket is open.
            raise ValueError("no socket is open for that login code")
        sent = 0
        if stage in ("scanned", "both"):
            entry["state"] = "scanned"
            sent += await self.send(code, qr_frame({"code": "200", "msg": "已扫码", "status": 1}))
        session = None
        if stage in ("confirmed", "both"):
            entry["state"] = "done"
            st = self.store
            session = st.sign_in(account, company_id)
            data = st.token_data(session)
            keys = ("token", "refreshToken", "accessToken", "trustAccessToken", "appKey", "secretKey",
                    "accountType", "userType", "id", "certStatus", "companyId", "corpId", "orvaneEnv")
            token_obj = {k: data[k] for k in keys}
            if options.get("noTrustToken"):
                del token_obj["trustAccessToken"]
            if options.get("noEnterprise"):
                token_obj["companyId"] = 0
            if options.get("emptyTokenObj"):
                token_obj = {}
            sent += await self.send(code, qr_frame({"code": "200", "msg": "登录成功", "status": status,
                                                    "tokenObj": token_obj}))
        return sent, session


class Push:
    def __init__(self, app):
        self.app = app
        self.sockets = {}  # ws -> (session, request)

    async def handler(self, request):
        st = self.app["store"]
        s, state = st.check_token(request.match_info["token"])
        if state != "ok":
            raise unauthorised(state)
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        self.sockets[ws] = (s, request)
        return await _serve(request, ws, lambda: self.sockets.pop(ws, None))

    def targets(self, token=None, company_id=None):
        out = []
        for ws, (s, req) in list(self.sockets.items()):
            if ws.closed:
                continue
            if token and s.token != token:
                continue
            if company_id is not None and s.company_id != company_id:
                continue
            out.append((ws, s, req))
        return out

    def alarm_record(self, alarm, session, options):
        st = self.app["store"]
        account = st.accounts[session.mobile]
        dev = st.devices.get(alarm["deviceSerial"], {})
        plain = options.get("validateCode", dev.get("validateCode", ""))
        enc = options.get("ipcValidateCode")
        if enc is None:
            enc = pictures.encrypt_validate_code(plain, session.secret_key) if plain else ""
        return {"id": alarm["id"], "saasUserId": account["saasUserId"], "userId": account["id"],
                "companyId": alarm["companyId"], "alarmType": alarm["alarmType"],
                "picUrl": options.get("picUrl", st.alarm_pic_url(alarm)),
                "alarmTime": alarm["alarmTime"], "deviceSerial": alarm["deviceSerial"],
                "deviceName": dev.get("deviceName", ""), "channelNo": alarm.get("channelNo", 1),
                "ipcValidateCode": enc}
