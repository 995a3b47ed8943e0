"""The QR-login socket ("/ws/10002/<loginCode>") and the push socket
("/ws/10003/<token>") on the REST host, with every layer of their frames."""
import asyncio
import base64
import hashlib
import json

import aiohttp
import pytest
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from conftest import run_async

INFO = "/api/user/member/login/info"


def aes_ecb_decrypt(b64, secret_key):
    key = secret_key.encode("utf-8")[:16].ljust(16, b"\x00")
    dec = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
    data = dec.update(base64.b64decode(b64)) + dec.finalize()
    unpad = padding.PKCS7(128).unpadder()
    return (unpad.update(data) + unpad.finalize()).decode("utf-8")


def aes_cbc_decrypt_file(data, validate_code):
    key = hashlib.md5(validate_code.encode("utf-8")).digest()
    dec = Cipher(algorithms.AES(key), modes.CBC(data[:16])).decryptor()
    plain = dec.update(data[16:]) + dec.finalize()
    unpad = padding.PKCS7(128).unpadder()
    return unpad.update(plain) + unpad.finalize()


async def receive(ws, timeout=10):
    msg = await asyncio.wait_for(ws.receive(), timeout)
    return msg


def frame_body(text):
    frame = json.loads(text)
    return frame["msgType"], json.loads(frame["body"])


def push_record(text):
    """Frame -> message type and the record inside "eps"."alert"[0]."body"."""
    msg_type, body = frame_body(text)
    return msg_type, json.loads(body["eps"]["alert"][0]["body"])


def new_code(cloud):
    _, reply = cloud.rest("/api/user/qrcode/login/code/get", {"clientType": 4, "mac": "AA:BB"})
    return reply["data"]["loginCode"]


async def open_ws(cloud, url):
    session = aiohttp.ClientSession()
    try:
        ws = await session.ws_connect(url, ssl=cloud.ctx)
    except Exception:
        await session.close()
        raise
    return session, ws


def test_qr_scan_then_sign_in(cloud):
    code = new_code(cloud)

    async def go():
        session, ws = await open_ws(cloud, cloud.ws_url(10002, code))
        async with session:
            await ws.send_str("SocketHeartBeat")
            scan = await asyncio.get_event_loop().run_in_executor(
                None, cloud.control, "qr/scan", {"loginCode": code, "stage": "scanned"})
            assert scan["delivered"] == 1
            t1, b1 = frame_body((await receive(ws)).data)
            await asyncio.get_event_loop().run_in_executor(
                None, cloud.control, "qr/scan", {"loginCode": code, "stage": "confirmed"})
            t2, b2 = frame_body((await receive(ws)).data)
            await ws.close()
            return (t1, b1), (t2, b2)

    (t1, scanned), (t2, signed) = run_async(go())
    assert t1 == t2 == 10002
    assert scanned == {"code": "200", "msg": "已扫码", "status": 1}
    assert signed["code"] == "200" and signed["status"] == 0
    token_obj = signed["tokenObj"]
    assert set(token_obj) == {"token", "refreshToken", "accessToken", "trustAccessToken", "appKey",
                              "secretKey", "accountType", "userType", "id", "certStatus", "companyId",
                              "corpId", "orvaneEnv"}
    assert token_obj["companyId"] == 101
    assert cloud.rest(INFO, {"clientType": 4}, token_obj["token"])[0] == 200
    beats = [r for r in cloud.log() if r["method"] == "WS" and r["path"] == "/ws/10002/"]
    assert beats and beats[0]["text"] == "SocketHeartBeat"
    # A used code cannot be scanned again.
    assert cloud.control("qr/scan", {"loginCode": code})["status"] == 400


@pytest.mark.parametrize("options,expect", [
    ({"noTrustToken": True}, lambda t: "trustAccessToken" not in t),
    ({"noEnterprise": True}, lambda t: t["companyId"] == 0),
    ({"emptyTokenObj": True}, lambda t: t == {}),
    ({"companyId": 102, "status": 2}, lambda t: t["companyId"] == 102 and t["userType"] == 2),
])
def test_qr_sign_in_variants(cloud, options, expect):
    code = new_code(cloud)

    async def go():
        session, ws = await open_ws(cloud, cloud.ws_url(10002, code))
        async with session:
            await asyncio.get_event_loop().run_in_executor(
                None, cloud.control, "qr/scan", dict(options, loginCode=code, stage="confirmed"))
            return frame_body((await receive(ws)).data)[1]

    body = run_async(go())
    assert body["status"] == options.get("status", 0)
    assert expect(body["tokenObj"])


def test_qr_code_expires(cloud):
    cloud.control("config", {"qrExpirySeconds": 0.5})
    code = new_code(cloud)

    async def go():
        session, ws = await open_ws(cloud, cloud.ws_url(10002, code))
        async with session:
            return frame_body((await receive(ws)).data)

    assert run_async(go()) == (10002, {"code": "200", "msg": "二维码已过期", "status": 3})
    assert cloud.control("qr/scan", {"loginCode": code})["status"] == 400

    async def late():
        # Opening the socket on an expired code tells so at once.
        session, ws = await open_ws(cloud, cloud.ws_url(10002, code))
        async with session:
            return frame_body((await receive(ws)).data)[1]["status"]

    assert run_async(late()) == 3


def test_qr_expire_waits_for_a_listening_socket(cloud):
    code = new_code(cloud)
    # Nobody listens yet: refused, and the code is not used up by it.
    assert cloud.control("qr/expire", {"loginCode": code})["status"] == 400
    assert [c["state"] for c in cloud.control("qr")["codes"] if c["loginCode"] == code] == ["new"]

    async def go():
        session, ws = await open_ws(cloud, cloud.ws_url(10002, code))
        async with session:
            delivered = await asyncio.get_event_loop().run_in_executor(
                None, cloud.control, "qr/expire", {"loginCode": code})
            return delivered, frame_body((await receive(ws)).data)

    delivered, frame = run_async(go())
    assert delivered["delivered"] == 1
    assert frame == (10002, {"code": "200", "msg": "二维码已过期", "status": 3})
    # Forced, it expires a code nobody listens on.
    other = new_code(cloud)
    assert cloud.control("qr/expire", {"loginCode": other, "force": True})["delivered"] == 0
    assert [c["state"] for c in cloud.control("qr")["codes"] if c["loginCode"] == other] == ["expired"]


def test_qr_unknown_code_gets_error_and_close(cloud):
    async def go():
        session, ws = await open_ws(cloud, cloud.ws_url(10002, "nope"))
        async with session:
            first = await receive(ws)
            second = await receive(ws)
            return first, second

    first, second = run_async(go())
    assert frame_body(first.data)[1]["code"] != "200"
    assert second.type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED)


@pytest.mark.parametrize("how,status,code", [
    ("unknown", 401, "401"),
    ("taken over", 401, 401),
])
def test_push_socket_refuses_bad_token(cloud, session, how, status, code):
    token = session["token"][::-1] if how == "unknown" else session["token"]
    if how == "taken over":
        cloud.sign_in()

    async def go():
        try:
            s, ws = await open_ws(cloud, cloud.ws_url(10003, token))
            await s.close()
            return None
        except aiohttp.WSServerHandshakeError as e:
            return e.status

    assert run_async(go()) == status
    upgrade = [r for r in cloud.log() if r["path"].startswith("/ws/10003/")][-1]
    assert upgrade["status"] == 401


def push_and_receive(cloud, token, messages):
    async def go():
        session, ws = await open_ws(cloud, cloud.ws_url(10003, token))
        async with session:
            await ws.send_str("Beat")
            got = []
            for m in messages:
                kind = "push/raw" if "text" in m else "push"
                answer = await asyncio.get_event_loop().run_in_executor(None, cloud.control, kind, m)
                assert answer["delivered"] == 1, answer
                got.append(((await receive(ws)), answer))
            return got

    return run_async(go())


def test_pushed_alarm_layers_and_cipher(cloud, session):
    (msg, answer), (enc_msg, _) = push_and_receive(cloud, session["token"], [
        {"msgType": 10005},
        {"msgType": 10005, "deviceSerial": "D10002", "encrypted": True, "alarmType": "人形检测告警"},
    ])
    msg_type, alarm = push_record(msg.data)
    assert msg_type == 10005
    assert alarm["id"] == answer["alarm"]["id"]
    assert set(alarm) >= {"id", "saasUserId", "userId", "companyId", "alarmType", "picUrl", "alarmTime",
                          "deviceSerial", "deviceName", "channelNo", "ipcValidateCode"}
    assert aes_ecb_decrypt(alarm["ipcValidateCode"], session["secretKey"]) == "ABCDEFGH"
    assert "&isEncrypted=0" in alarm["picUrl"]
    status, _, data = cloud.get(alarm["picUrl"])
    assert status == 200 and data[:4] == b"\x89PNG"

    _, enc = push_record(enc_msg.data)
    assert "&isEncrypted=1" in enc["picUrl"] and "?isEncrypted" not in enc["picUrl"]
    code = aes_ecb_decrypt(enc["ipcValidateCode"], session["secretKey"])
    assert code == "QWERTYUP"
    status, _, data = cloud.get(enc["picUrl"])
    assert data[:4] != b"\x89PNG"
    assert aes_cbc_decrypt_file(data, code)[:4] == b"\x89PNG"
    # Pushed alarms join the unread list.
    _, listed = cloud.rest("/api/msg/list", {"clientType": 4, "isRead": 0, "pageNo": 1, "pageSize": 30},
                           session["token"], "Authorization")
    assert listed["page"]["total"] == 5
    beats = [r for r in cloud.log() if r["method"] == "WS" and r["path"] == "/ws/10003/"]
    assert beats[0]["text"] == "Beat"


@pytest.mark.parametrize("message,expect", [
    ({"msgType": 20001}, lambda r, t: r["pushContent"] and r["companyId"] == 101),
    ({"msgType": 20002}, lambda r, t: r["pushContent"] == t),  # the token of the session to end
    ({"msgType": 20002, "pushContent": "other"}, lambda r, t: r["pushContent"] == "other"),
    ({"msgType": 20004, "pushTitle": "T"}, lambda r, t: r["pushTitle"] == "T"),
])
def test_pushed_notice(cloud, session, message, expect):
    [(msg, _)] = push_and_receive(cloud, session["token"], [message])
    msg_type, record = push_record(msg.data)
    assert msg_type == message["msgType"]
    assert set(record) == {"companyId", "pushContent", "pushTitle"}
    assert expect(record, session["token"])


def test_garbage_frames_and_drop(cloud, session):
    async def go():
        s, ws = await open_ws(cloud, cloud.ws_url(10003, session["token"]))
        async with s:
            loop = asyncio.get_event_loop()
            await loop.run_in_executor(None, cloud.control, "push/raw", {"text": "}{ not json"})
            first = await receive(ws)
            dropped = await loop.run_in_executor(None, cloud.control, "sockets/drop", {"kind": "push"})
            closed = await receive(ws)
            return first.data, dropped, closed.type

    text, dropped, closed = run_async(go())
    assert text == "}{ not json"
    assert dropped == {"dropped": 1}
    assert closed in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED)


def test_abrupt_drop_closes_the_connection(cloud, session):
    async def go():
        s, ws = await open_ws(cloud, cloud.ws_url(10003, session["token"]))
        async with s:
            await asyncio.get_event_loop().run_in_executor(
                None, cloud.control, "sockets/drop", {"kind": "push", "abrupt": True})
            return (await receive(ws)).type

    assert run_async(go()) in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR)


def test_scan_waits_for_a_listening_socket(cloud):
    code = new_code(cloud)
    refused = cloud.control("qr/scan", {"loginCode": code})
    assert refused["status"] == 400 and "socket" in refused["error"]
    forced = cloud.control("qr/scan", {"loginCode": code, "force": True})
    assert forced["delivered"] == 0 and forced["session"]["companyId"] == 101


def test_push_without_listener_is_refused_and_makes_nothing(cloud, session):
    before = len(cloud.control("alarms")["alarms"])
    assert "socket" in cloud.control("push", {"msgType": 10005})["error"]
    assert "socket" in cloud.control("push/raw", {"text": "x"})["error"]
    assert len(cloud.control("alarms")["alarms"]) == before
    assert cloud.control("push", {"msgType": 10005, "force": True})["delivered"] == 0
    assert len(cloud.control("alarms")["alarms"]) == before + 1


def test_alarm_burst(cloud, session):
    async def go():
        s, ws = await open_ws(cloud, cloud.ws_url(10003, session["token"]))
        async with s:
            answer = await asyncio.get_event_loop().run_in_executor(
                None, cloud.control, "push", {"msgType": 10005, "count": 5})
            got = [push_record((await receive(ws)).data)[1]["id"] for _ in range(5)]
            return answer, got

    answer, got = run_async(go())
    assert answer["delivered"] == 5
    assert got == answer["ids"] and len(set(got)) == 5
    assert cloud.control("push", {"msgType": 20001, "count": 2}).get("error")
