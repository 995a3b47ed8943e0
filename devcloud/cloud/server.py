"""Start-up of the development cloud: one HTTPS port for the REST API, the
open-authorisation and statistics servers, both web sockets, pictures,
packages and web pages; one plain loopback port for the control interface,
which answers only requests that carry the key of this run."""
import argparse
import asyncio
import hmac
import json
import os
import secrets
import signal
import socket
import ssl
import sys
import traceback

from aiohttp import web

from . import certs, control, openauth, othersite, pages, rest
from .replies import Reply, fail, jsonr
from .safefile import write_file
from .sockets import Push, QrLogin
from .store import Store

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


async def _injected(request, f):
    """A failure that the control interface asked for; None lets the request
    through after a delay."""
    mode = f["mode"]
    if mode == "delay":
        await asyncio.sleep(float(f.get("seconds", 1)))
        return None
    if mode == "timeout":
        await asyncio.sleep(float(f.get("seconds", 60)))
        return fail("504", "网关超时", 504)
    if mode == "5xx":
        return fail(str(f.get("status", 500)), "服务器内部错误", int(f.get("status", 500)))
    if mode == "401":
        return fail("401", "token无效", 401)
    if mode == "kicked":
        return jsonr({"code": 401, "msg": "您的账号已在其他设备登录"}, 401)
    if mode == "garbage":
        return web.Response(body=f.get("body", "<html>not json").encode("utf-8"), content_type="text/plain")
    if mode in ("status", "body"):
        body = f.get("body", "")
        status = int(f.get("status", 200))
        if isinstance(body, (dict, list)):
            resp = jsonr(body, status)
        else:
            resp = web.Response(status=status, body=str(body).encode("utf-8"), content_type="application/json")
        # For example a "Location" with a 302.
        for name, value in (f.get("headers") or {}).items():
            resp.headers[str(name)] = str(value)
        return resp
    if mode == "close":
        if request.transport is not None:
            # "abrupt": no TLS close, the connection is just gone (a reset).
            if f.get("abrupt"):
                request.transport.abort()
            else:
                request.transport.close()
        raise asyncio.CancelledError()
    return None


async def _cut(request, resp, f):
    """The real answer's whole length announced, a fraction of its body sent
    (after "seconds", when given, the line stays open that long), then the
    connection drops."""
    data = bytes(resp.body or b"")
    n = int(len(data) * float(f.get("fraction", 0.5)))
    out = web.StreamResponse(status=resp.status, headers={"Content-Type": resp.content_type,
                                                          "Content-Length": str(len(data))})
    await out.prepare(request)
    await out.write(data[:n])
    if f.get("seconds"):
        await asyncio.sleep(float(f["seconds"]))
    request.transport.close()
    return out


async def _slow(request, resp, f):
    """The real answer in 20 pieces spread over "seconds" (2 unless given)."""
    data = bytes(resp.body or b"")
    pause = float(f.get("seconds", 2)) / 20
    out = web.StreamResponse(status=resp.status, headers={"Content-Type": resp.content_type,
                                                          "Content-Length": str(len(data))})
    await out.prepare(request)
    step = max(1, -(-len(data) // 20))
    for start in range(0, len(data), step):
        await out.write(data[start:start + step])
        await asyncio.sleep(pause)
    await out.write_eof()
    return out


def raw_headers(request):
    """Header names as the client spelled them: the parser files well-known
    names under their usual spelling, and tests check the programs' own."""
    return [[name.decode("latin-1"), value.decode("utf-8", "replace")]
            for name, value in request.raw_headers]


@web.middleware
async def cloud_middleware(request, handler):
    st = request.app["store"]
    if request.transport is not None and request.transport in st.close_on_next:
        # As a server that closes a kept-alive connection just as a request
        # is written on it: the request is neither answered nor logged.
        st.close_on_next.discard(request.transport)
        request.transport.close()
        raise asyncio.CancelledError()
    try:
        raw = await request.read()
    except web.HTTPException as e:
        return fail(str(e.status), e.reason, e.status)
    body_text = raw.decode("utf-8", "replace")
    entry = {"method": request.method, "path": request.path, "query": request.query_string,
             "headers": dict(request.headers), "rawHeaders": raw_headers(request), "body": body_text}
    try:
        entry["json"] = json.loads(body_text) if body_text.strip().startswith(("{", "[")) else None
    except (ValueError, RecursionError):
        entry["json"] = None
    st.log(entry)
    f = st.take_failure(request.path)
    resp = None
    if f is not None:
        entry["injected"] = f["mode"]
        if f["mode"] == "idleclose" and request.transport is not None:
            # Whatever the answer is, the connection's next request meets the close.
            st.close_on_next.add(request.transport)
        resp = await _injected(request, f)
    if resp is None:
        try:
            resp = await handler(request)
        except Reply as r:
            resp = r.response
        except web.HTTPException as e:
            entry["status"] = e.status
            if e.status >= 400 and request.path.startswith(("/api/", "/openauth/", "/dclog/")):
                return fail(str(e.status), e.reason, e.status)
            raise
        except (asyncio.CancelledError, ConnectionResetError):
            raise
        except Exception:
            # A fault of ours must not take the server down; the client sees a 500.
            traceback.print_exc()
            resp = fail("500", "服务器内部错误", 500)
        if f is not None and f["mode"] == "cut" and isinstance(resp, web.Response):
            resp = await _cut(request, resp, f)
        elif f is not None and f["mode"] == "slow" and isinstance(resp, web.Response):
            resp = await _slow(request, resp, f)
    entry["status"] = resp.status
    return resp


def make_app(store, urls):
    app = web.Application(middlewares=[cloud_middleware], client_max_size=4 * 1024 * 1024)
    app["store"] = store
    qr = QrLogin(app)
    push = Push(app)
    app["qr"] = qr
    app["push"] = push
    for path, fn in rest.ROUTES:
        app.router.add_post(path, fn)
    for method, path, fn in openauth.ROUTES + pages.ROUTES:
        if method == "GET":
            app.router.add_get(path, fn)  # HEAD as well
        else:
            app.router.add_route(method, path, fn)
    app.router.add_get("/ws/10002/{code}", qr.handler)
    app.router.add_get("/ws/10003/{token}", push.handler)
    app["cloud"] = {"store": store, "qr": qr, "push": push, "urls": urls}
    return app


CONTROL_KEY_HEADER = "X-Devcloud-Key"


def control_key_middleware(key):
    """The control interface hands out every session token and can log
    anyone out: only whoever can read the key file may use it."""
    expected = key.encode("ascii")

    @web.middleware
    async def check(request, handler):
        given = request.headers.get(CONTROL_KEY_HEADER, "").encode("utf-8", "replace")
        if not hmac.compare_digest(given, expected):
            return control.reply({"error": "missing or wrong %s" % CONTROL_KEY_HEADER}, 403)
        return await handler(request)
    return check


def make_control_app(cloud, key):
    # Tests hand over whole packages (packageBase64) on this port.
    app = web.Application(middlewares=[control_key_middleware(key)], client_max_size=256 * 1024 * 1024)
    app["cloud"] = cloud
    control.add_routes(app)
    return app


def write_control_key(dir_fd, name, key):
    """One header line, as curl -H @FILE reads it; readable by its owner only."""
    write_file(name, "%s: %s\n" % (CONTROL_KEY_HEADER, key), 0o600, dir_fd)



def _bind(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(128)
    sock.setblocking(False)
    return sock


def _write(path, text, dir_fd=None):
    write_file(path, text, 0o644, dir_fd)


def config_ini(urls, sign_key):
    lines = ["[Login]",
             "ServUrl=%s" % urls["servUrl"],
             "DcLogUrl=%s" % urls["dcLogUrl"],
             "OpenAuthUrl=%s" % urls["openAuthUrl"]]
    if sign_key:
        lines += ["", "[Update]", "SignKey=%s" % sign_key]
    return "\n".join(lines) + "\n"


def parse_args(argv):
    p = argparse.ArgumentParser(prog="devcloud/run", description="Local development cloud")
    p.add_argument("--port", type=int, default=8443, help="HTTPS port (0 picks a free one)")
    p.add_argument("--control-port", type=int, default=0, help="plain HTTP control port (0 picks a free one)")
    p.add_argument("--other-port", type=int, default=0,
                   help="HTTPS port of the second site, another origin (0 picks a free one)")
    p.add_argument("--config-out", help="where to write Config.ini (default: STATE/Config.ini)")
    p.add_argument("--state", help="folder for Config.ini and devcloud.json (default: HOME/state)")
    p.add_argument("--demo", default=os.path.join(HERE, "demo.json"), help="demo data file")
    p.add_argument("--no-sign", action="store_true", help="serve packages without signatures")
    p.add_argument("--dist", help="a build's program folder that update packages are made from")
    p.add_argument("--keepalive", type=float, default=75.0,
                   help="seconds an idle HTTPS connection is kept open (the server then closes it)")
    p.add_argument("--certs-only", action="store_true", help="create the CA and certificates, then exit")
    return p.parse_args(argv)


async def serve(args):
    paths = certs.ensure()
    if args.certs_only:
        print("CaFile=%s" % paths["ca"], flush=True)
        return
    signing = None if args.no_sign else certs.load_signing_key(paths["sign"])
    sign_pub = certs.public_key_base64(signing) if signing else ""

    main_sock = _bind(args.port)
    ctl_sock = _bind(args.control_port)
    other_sock = _bind(args.other_port)
    port = main_sock.getsockname()[1]
    cport = ctl_sock.getsockname()[1]
    serv = "https://127.0.0.1:%d" % port
    urls = {"servUrl": serv, "openAuthUrl": serv + "/openauth", "dcLogUrl": serv + "/dclog",
            "controlUrl": "http://127.0.0.1:%d/_control" % cport,
            "pushUrl": "wss://127.0.0.1:%d/ws/10003/" % port,
            "qrUrl": "wss://127.0.0.1:%d/ws/10002/" % port,
            "port": port, "controlPort": cport, "caFile": paths["ca"], "signKey": sign_pub,
            "otherSiteUrl": othersite.url(other_sock.getsockname()[1])}

    if args.state:
        state = args.state
        os.makedirs(state, exist_ok=True)
        state_fd = os.open(state, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    else:
        # In the home folder, which other users may share: checked like the
        # certificates, and written into through the descriptor checked.
        state = os.path.join(certs.home_dir(), "state")
        state_fd = certs.own_folder(state)
    ini = args.config_out or os.path.join(state, "Config.ini")
    urls["configIni"] = os.path.abspath(ini)
    # A new key each run; the output and devcloud.json name only its file.
    key = secrets.token_hex(32)
    urls["controlKeyFile"] = os.path.abspath(os.path.join(state, "control.key"))
    write_control_key(state_fd, "control.key", key)

    store = Store(args.demo, serv, signing)
    app = make_app(store, urls)
    app["cloud"]["dist"] = os.path.abspath(args.dist) if args.dist else None
    ctl = make_control_app(app["cloud"], key)

    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    certs.load_server_chain(ctx, paths)

    runner = web.AppRunner(app, access_log=None, handle_signals=False, keepalive_timeout=args.keepalive)
    await runner.setup()
    await web.SockSite(runner, main_sock, ssl_context=ctx, shutdown_timeout=1.0).start()
    ctl_runner = web.AppRunner(ctl, access_log=None, handle_signals=False)
    await ctl_runner.setup()
    await web.SockSite(ctl_runner, ctl_sock, shutdown_timeout=1.0).start()
    other_runner = web.AppRunner(othersite.make_app(store), access_log=None, handle_signals=False)
    await other_runner.setup()
    await web.SockSite(other_runner, other_sock, ssl_context=ctx, shutdown_timeout=1.0).start()

    if args.config_out:
        _write(ini, config_ini(urls, sign_pub))
    else:
        _write("Config.ini", config_ini(urls, sign_pub), state_fd)
    _write("devcloud.json", json.dumps(urls, indent=1), state_fd)
    os.close(state_fd)
    for name in ("servUrl", "openAuthUrl", "dcLogUrl", "controlUrl", "controlKeyFile", "caFile", "configIni",
                 "otherSiteUrl"):
        print("%s=%s" % (name[0].upper() + name[1:], urls[name]))
    print("devcloud ready %s" % json.dumps(urls), flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_event_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    # Open sockets and held requests must not delay the end.
    await control.drop_sockets(app["cloud"], "all", abrupt=True, code=1001)
    await ctl_runner.cleanup()
    await other_runner.cleanup()
    await runner.cleanup()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        asyncio.run(serve(args))
    except OSError as e:
        print("devcloud: %s" % e, file=sys.stderr)
        return 1
    return 0
