"""Update offers made from a build's program folder, and the package variants
tests use to show that the client refuses damaged or hostile packages."""
import base64
import io
import os
import socket
import ssl
import time
import urllib.parse
import zipfile

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from test_control import read_ini

VER_PATH = "/api/operation/ver/upgrade/pc/get"


@pytest.fixture()
def dist(tmp_path):
    """A small program folder laid out like the build's."""
    def put(rel, data, mode=0o644):
        path = tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        path.chmod(mode)
    put("Velorn.exe", b"velorn", 0o755)
    put("Patchpilot.dll", b"library", 0o755)
    put("Patchswap/Patchswap.exe", b"swap", 0o755)
    put("module/Monitor/Monitor.exe", b"monitor", 0o755)
    put("module/Monitor/Livewall/Livewall.exe", b"live", 0o755)
    put("module/Monitor/libLivewall.so", b"lib")
    put("module/Monitor/log/Monitor.log", b"runtime")
    put("module/Monitor/CSC/default/global_cfg.cfg", b"<Configure/>")
    return str(tmp_path)


@pytest.fixture(autouse=True)
def fresh(cloud):
    cloud.control("reset")
    yield


def offered(cloud, app_id, ver="0.9"):
    _, reply = cloud.rest(VER_PATH, {"clientType": 4, "ver": ver, "appId": app_id})
    return reply


def fetch_zip(cloud, url):
    status, _, data = cloud.get(url)
    assert status == 200
    return data, zipfile.ZipFile(io.BytesIO(data))


@pytest.mark.parametrize("app_id,full,names", [
    (0, False, {"Velorn.exe", "Patchpilot.dll"}),
    (0, True, {"Setup.exe", "Patchpilot.dll", "setup.ini", "files/Velorn.exe", "files/Patchpilot.dll"}),
    (1, False, {"Monitor.exe", "Livewall/Livewall.exe", "libLivewall.so"}),
    (1, True, {"Setup.exe", "Patchpilot.dll", "setup.ini", "files/Monitor.exe",
               "files/Livewall/Livewall.exe", "files/libLivewall.so"}),
])
def test_offer_made_from_the_build(cloud, dist, app_id, full, names):
    answer = cloud.control("updates", {"appId": app_id, "ver": "1.2.0", "full": full, "force": True,
                                       "dist": dist})
    assert answer["version"]["ver"] == "1.2.0"
    [offer] = offered(cloud, app_id, "1.0.0")["data"]
    assert (offer["isFullPackage"], offer["isForceUpdate"], offer["appId"]) == (int(full), 1, app_id)
    data, zf = fetch_zip(cloud, offer["packageUrl"])
    assert set(zf.namelist()) == names
    assert offer["fileSize"] == -(-len(data) // 1024)
    # Programs keep their execute permission; run-time files stay out.
    for info in zf.infolist():
        if info.filename.endswith(".exe"):
            assert (info.external_attr >> 16) & 0o111
    if full:
        ini = zf.read("setup.ini").decode()
        assert "AppId=%d" % app_id in ini and "Version=1.2.0" in ini
    key = Ed25519PublicKey.from_public_bytes(base64.b64decode(read_ini(cloud.urls["configIni"])["Update/SignKey"]))
    key.verify(cloud.get(offer["packageUrl"] + ".sig")[2], data)
    # Nothing newer than the offered version.
    assert offered(cloud, app_id, "1.2.0")["code"] == "92000"


def test_module_offer_moves_the_workbench_listing(cloud, session, dist):
    cloud.control("updates", {"appId": 1, "ver": "1.3.0", "full": True, "dist": dist})
    _, reply = cloud.rest("/api/user/company/app/list", {"clientType": 4, "categoryId": 0}, session["token"])
    [app] = [a for cat in reply["data"] for a in cat["appDataList"] if a["appId"] == 1]
    assert app["ver"] == "1.3.0"
    assert app["downLoadUrl"].endswith("/packages/1/1.3.0/full.zip")


def test_offer_needs_a_build(cloud):
    assert "error" in cloud.control("updates", {"appId": 0, "ver": "1.1.0", "dist": "/nonexistent"})
    assert "error" in cloud.control("updates", {"appId": 77, "ver": "1.1.0", "dist": "/"})


def test_hostile_and_damaged_packages(cloud):
    cloud.control("versions", {"appId": 1, "versions": [
        {"ver": "1.1.0", "payload": {"../x": "out", "/abs/y": "abs"}, "links": {"lnk": "/etc/passwd"}},
        {"ver": "1.2.0", "packageBase64": base64.b64encode(b"no archive").decode(),
         "signatureBase64": base64.b64encode(b"\0" * 64).decode(), "fileSize": 99},
    ]})
    first, second = offered(cloud, 1)["data"]
    _, zf = fetch_zip(cloud, first["packageUrl"])
    assert set(zf.namelist()) == {"../x", "/abs/y", "lnk"}
    assert (zf.getinfo("lnk").external_attr >> 16) & 0o170000 == 0o120000
    status, _, data = cloud.get(second["packageUrl"])
    assert (status, data, second["fileSize"]) == (200, b"no archive", 99)
    assert cloud.get(second["packageUrl"] + ".sig")[2] == b"\0" * 64


def test_truncated_package(cloud):
    cloud.control("versions", {"appId": 1, "versions": [{"ver": "1.1.0", "payload": {"a": "x" * 5000},
                                                         "truncateAt": 100}]})
    [offer] = offered(cloud, 1)["data"]
    _, length, body = raw_get(cloud, offer["packageUrl"])
    assert len(body) == 100 < length


def raw_get(cloud, url):
    """Status line, announced length and the body bytes that arrived before
    the connection ended."""
    parts = urllib.parse.urlsplit(url)
    ctx = ssl.create_default_context(cafile=cloud.urls["caFile"])
    with socket.create_connection((parts.hostname, parts.port)) as raw:
        with ctx.wrap_socket(raw, server_hostname=parts.hostname) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % parts.path).encode())
            got = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except (ssl.SSLError, ConnectionError):
                    break
                if not chunk:
                    break
                got += chunk
    head, _, body = got.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    length = int([l for l in lines if l.lower().startswith(b"content-length")][0].split(b":")[1])
    return lines[0], length, body


@pytest.mark.parametrize("fraction", [0, 0.5, 1])
def test_package_cut_once(cloud, fraction):
    cloud.control("versions", {"appId": 1, "versions": [{"ver": "1.1.0", "payload": {"a": os.urandom(3000).hex()}}]})
    [offer] = offered(cloud, 1)["data"]
    path = urllib.parse.urlsplit(offer["packageUrl"]).path
    cloud.control("fail", {"path": path, "mode": "cut", "fraction": fraction})
    status, length, body = raw_get(cloud, offer["packageUrl"])
    assert b"200" in status and len(body) == int(length * fraction)
    # Only the next request: the one after it gets the whole package.
    status, length, body = raw_get(cloud, offer["packageUrl"])
    assert b"200" in status and len(body) == length > 0


def test_package_sent_slowly(cloud):
    cloud.control("versions", {"appId": 1, "versions": [{"ver": "1.1.0", "payload": {"a": os.urandom(3000).hex()}}]})
    [offer] = offered(cloud, 1)["data"]
    path = urllib.parse.urlsplit(offer["packageUrl"]).path
    fast = raw_get(cloud, offer["packageUrl"])[2]
    cloud.control("fail", {"path": path, "mode": "slow", "seconds": 1})
    started = time.monotonic()
    status, length, body = raw_get(cloud, offer["packageUrl"])
    assert time.monotonic() - started >= 0.9
    assert b"200" in status and body == fast and len(body) == length


def test_cut_refuses_a_bad_fraction(cloud):
    for fraction in (-0.1, 1.5, "half"):
        answer = cloud.control("fail", {"path": "/packages/1/1.1.0/inc.zip", "mode": "cut", "fraction": fraction})
        assert "error" in answer
