"""How connections end: the close frames clients send on both sockets are
recorded, and an injected drop can end the line with or without a TLS close."""
import asyncio
import http.client
import socket
import ssl
import time
import urllib.parse

import pytest

from conftest import Cloud, run_async, start_cloud
from test_sockets import new_code, open_ws

CONFIG = "/api/user/front/web/config"


def closes(cloud, kind):
    return [(r["code"], r["reason"]) for r in cloud.log("/ws/%d/close" % kind)]


def wait_for(fn, seconds=10):
    deadline = time.monotonic() + seconds
    while True:
        value = fn()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


@pytest.mark.parametrize("kind", [10002, 10003])
@pytest.mark.parametrize("code,reason", [(1000, ""), (1001, "Connection closed")])
def test_client_close_frame_is_recorded(cloud, session, kind, code, reason):
    tail = new_code(cloud) if kind == 10002 else session["token"]

    async def go():
        s, ws = await open_ws(cloud, cloud.ws_url(kind, tail))
        async with s:
            await ws.close(code=code, message=reason.encode("utf-8"))

    run_async(go())
    assert wait_for(lambda: closes(cloud, kind)) == [(code, reason)]
    # Frames and upgrades keep their own paths.
    assert all(r["method"] != "WSCLOSE" for r in cloud.log("/ws/%d/" % kind))


def test_line_gone_without_close_frame_is_recorded_without_code(cloud, session):
    async def go():
        s, ws = await open_ws(cloud, cloud.ws_url(10003, session["token"]))
        async with s:
            # The TCP connection ends under the socket: no close frame.
            ws._response.connection.transport.abort()

    run_async(go())
    assert wait_for(lambda: closes(cloud, 10003)) == [(None, None)]


def test_server_side_drop_records_no_client_close(cloud, session):
    async def go():
        s, ws = await open_ws(cloud, cloud.ws_url(10003, session["token"]))
        async with s:
            await asyncio.get_event_loop().run_in_executor(None, cloud.control, "sockets/drop", {"kind": "push"})
            await asyncio.wait_for(ws.receive(), 10)

    run_async(go())
    time.sleep(0.3)
    assert closes(cloud, 10003) == []


def raw_post(cloud):
    """One REST request on a connection of its own -> what the line did:
    "answer", "tls-close" (close_notify, then the end) or "cut" (the line
    ends without a TLS close)."""
    parts = urllib.parse.urlsplit(cloud.serv)
    body = b'{"clientType": 4}'
    request = (b"POST " + CONFIG.encode() + b" HTTP/1.1\r\nHost: " + parts.netloc.encode() +
               b"\r\nuserType: enterprise\r\nContent-Type: application/json\r\nContent-Length: " +
               str(len(body)).encode() + b"\r\n\r\n" + body)
    ctx = ssl.create_default_context(cafile=cloud.urls["caFile"])
    # A line that ends without close_notify must show as such.
    ctx.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
    with socket.create_connection((parts.hostname, parts.port), timeout=10) as raw:
        with ctx.wrap_socket(raw, server_hostname=parts.hostname, suppress_ragged_eofs=False) as tls:
            tls.sendall(request)
            try:
                data = tls.recv(65536)
            except ssl.SSLZeroReturnError:
                return "tls-close"
            except (ConnectionResetError, ssl.SSLError):
                return "cut"
            if data.startswith(b"HTTP/1.1"):
                return "answer"
            return "tls-close" if data == b"" else "other"


@pytest.mark.parametrize("extra,expect", [({}, "tls-close"), ({"abrupt": True}, "cut")])
def test_injected_close(cloud, extra, expect):
    cloud.control("fail", dict(extra, path=CONFIG, mode="close"))
    assert raw_post(cloud) == expect
    assert raw_post(cloud) == "answer"
    assert [r.get("injected") for r in cloud.log(CONFIG)] == ["close", None]


def test_idle_connection_closed_after_keepalive(tmp_path):
    proc, urls = start_cloud(tmp_path, "--keepalive", "0.5")
    try:
        cloud = Cloud(urls)
        parts = urllib.parse.urlsplit(cloud.serv)
        conn = http.client.HTTPSConnection(parts.hostname, parts.port, context=cloud.ctx, timeout=10)
        headers = {"userType": "enterprise", "Content-Type": "application/json"}
        conn.request("POST", CONFIG, body=b'{"clientType": 4}', headers=headers)
        assert conn.getresponse().read()
        time.sleep(1.5)
        # The cloud has closed the idle connection: the same connection carries nothing more.
        with pytest.raises((http.client.HTTPException, ConnectionError, OSError)):
            conn.request("POST", CONFIG, body=b'{"clientType": 4}', headers=headers)
            conn.getresponse().read()
        conn.close()
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def test_idle_close_ends_the_connection_at_its_next_request(cloud):
    """"idleclose": the request is answered; the next one on that connection
    meets its close, unanswered and unlogged; another connection is served."""
    picture = "/media/banner1.png"
    cloud.control("fail", {"path": picture, "mode": "idleclose"})
    parts = urllib.parse.urlsplit(cloud.serv)
    conn = http.client.HTTPSConnection(parts.hostname, parts.port, context=cloud.ctx, timeout=10)
    headers = {"userType": "enterprise", "Content-Type": "application/json"}
    try:
        conn.request("GET", picture)
        r = conn.getresponse()
        assert r.status == 200 and r.read()
        with pytest.raises((http.client.HTTPException, ConnectionError, OSError)):
            conn.request("POST", CONFIG, body=b'{"clientType": 4}', headers=headers)
            conn.getresponse().read()
    finally:
        conn.close()
    assert cloud.log(CONFIG) == []
    assert raw_post(cloud) == "answer"
    assert [r.get("injected") for r in cloud.log(picture)] == ["idleclose"]
