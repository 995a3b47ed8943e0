"""The control interface: injected failures, the request log, versions,
permissions, packages and their signatures, and the cloud's web pages."""
import base64
import json
import os
import time
import http.client

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.exceptions import InvalidSignature

from conftest import start_cloud, Cloud

CONFIG = "/api/user/front/web/config"


def post_config(cloud):
    try:
        return cloud.rest(CONFIG, {"clientType": 4})
    except json.JSONDecodeError:
        return "not json"


@pytest.mark.parametrize("mode,extra,expect", [
    ("5xx", {}, (500, {"code": "500", "msg": "服务器内部错误"})),
    ("5xx", {"status": 503}, (503, {"code": "503", "msg": "服务器内部错误"})),
    ("401", {}, (401, {"code": "401", "msg": "token无效"})),
    ("kicked", {}, (401, {"code": 401, "msg": "您的账号已在其他设备登录"})),
    ("garbage", {}, "not json"),
    ("body", {"body": {"code": 200, "data": "x"}}, (200, {"code": 200, "data": "x"})),
    ("status", {"status": 404, "body": {"code": "404", "msg": "x"}}, (404, {"code": "404", "msg": "x"})),
    ("timeout", {"seconds": 0.3}, (504, {"code": "504", "msg": "网关超时"})),
])
def test_injected_failure_then_normal(cloud, mode, extra, expect):
    answer = cloud.control("fail", dict(extra, path=CONFIG, mode=mode, count=2))
    assert answer["pending"] == {CONFIG: 2}
    assert post_config(cloud) == expect
    assert post_config(cloud) == expect
    status, reply = post_config(cloud)
    assert status == 200 and reply["code"] == "200"
    assert [r.get("injected") for r in cloud.log(CONFIG)] == [mode, mode, None]


def test_delay_and_close(cloud):
    cloud.control("fail", {"path": CONFIG, "mode": "delay", "seconds": 0.5})
    started = time.monotonic()
    assert post_config(cloud)[0] == 200
    assert time.monotonic() - started >= 0.5
    cloud.control("fail", {"path": CONFIG, "mode": "close"})
    with pytest.raises((http.client.HTTPException, ConnectionError, OSError)):
        cloud.rest(CONFIG, {"clientType": 4})
    assert post_config(cloud)[0] == 200


@pytest.mark.parametrize("mode,expect", [("5xx", 500), ("401", 401)])
def test_prefix_failure_covers_socket_upgrades(cloud, session, mode, expect):
    cloud.control("fail", {"path": "/ws/10003/*", "mode": mode})
    status, _, _ = cloud.request("GET", cloud.serv + "/ws/10003/" + session["token"])
    assert status == expect


@pytest.mark.parametrize("make_header", [
    lambda key: {},
    lambda key: {"X-Devcloud-Key": ""},
    lambda key: {"X-Devcloud-Key": "0" * len(key)},
    lambda key: {"X-Devcloud-Key": key + "0"},
    lambda key: {"X-Devcloud-Key": key[:-1]},
    lambda key: {"X-Other-Key": key},
], ids=["none", "empty", "another key", "longer", "shorter", "other header"])
def test_control_needs_the_key_of_the_run(cloud, session, make_header):
    """Without the key nothing is answered and nothing is done."""
    header = make_header(next(iter(cloud.control_key.values())))
    header["Content-Type"] = "application/json"
    for path in ("sessions", "session/kick", "info"):
        status, _, raw = cloud.request("POST", cloud.urls["controlUrl"] + "/" + path, "{}", header)
        assert status == 403, path
        assert session["token"].encode("utf-8") not in raw
        assert "error" in json.loads(raw.decode("utf-8"))
    # The session was not kicked, and the key still works.
    status, reply = cloud.rest("/api/user/member/company/list",
                               {"clientType": 4, "pageNo": 1, "pageSize": 20, "mac": "AA"}, session["token"])
    assert status == 200 and reply["code"] == "200"
    assert "sessions" in cloud.control("sessions")


def test_control_key_file_is_private_and_not_printed(tmp_path):
    proc, urls = start_cloud(tmp_path)
    try:
        path = urls["controlKeyFile"]
        assert os.stat(path).st_mode & 0o777 == 0o600
        key = next(iter(Cloud(urls).control_key.values()))
        assert len(key) >= 32
        assert key not in json.dumps(urls)
        with open(os.path.join(str(tmp_path), "devcloud.json"), encoding="utf-8") as f:
            assert key not in f.read()
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    # Each run has a key of its own.
    proc, urls = start_cloud(tmp_path)
    try:
        assert next(iter(Cloud(urls).control_key.values())) != key
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def test_control_is_not_served_on_the_https_port(cloud, session):
    for method in ("GET", "POST"):
        for path in ("/_control/sessions", "/_control/info"):
            status, _, raw = cloud.request(method, cloud.serv + path, "{}",
                                           dict(cloud.control_key, **{"Content-Type": "application/json"}))
            assert status == 404, (method, path)
            assert session["token"].encode("utf-8") not in raw


@pytest.mark.parametrize("body,error", [
    ({"path": "api", "mode": "5xx"}, "path"),
    ({"path": CONFIG, "mode": "explode"}, "mode"),
    ({"path": CONFIG, "mode": "5xx", "count": "many"}, "count"),
])
def test_control_refuses_bad_requests(cloud, body, error):
    answer = cloud.control("fail", body)
    assert answer["status"] == 400 and error in answer["error"]


def test_request_log_keeps_exact_headers_and_body(cloud, session):
    text = json.dumps({"clientType": 4, "pageNo": 1, "pageSize": 20, "mac": "AA"}, indent=4)
    cloud.rest("/api/user/member/company/list", text, session["token"], "authorization")
    entry = cloud.log("/api/user/member/company/list")[-1]
    assert entry["method"] == "POST" and entry["status"] == 200
    assert entry["body"] == text
    assert entry["json"] == {"clientType": 4, "pageNo": 1, "pageSize": 20, "mac": "AA"}
    raw = dict(entry["rawHeaders"])
    assert raw["userType"] == "enterprise"
    assert raw["Content-Type"] == "application/json"
    assert raw["authorization"] == "Bearer " + session["token"]
    # "headers" files well-known names under their usual spelling
    assert entry["headers"]["Authorization"] == "Bearer " + session["token"]
    since = entry["seq"]
    assert cloud.control("requests", {"since": since})["requests"] == []


def test_versions_and_permissions_can_be_changed(cloud, session):
    body = {"clientType": 4, "ver": "1.0.0", "appId": 0}
    cloud.control("versions", {"appId": 0, "versions": []})
    assert cloud.rest("/api/operation/ver/upgrade/pc/get", body)[1]["code"] == "92000"
    cloud.control("versions", {"appId": 0, "versions": [
        {"ver": "2.0.0", "isFullPackage": 1, "isForceUpdate": 1, "payload": {"a.txt": "x"}}]})
    [offer] = cloud.rest("/api/operation/ver/upgrade/pc/get", body)[1]["data"]
    assert (offer["ver"], offer["isForceUpdate"], offer["isFullPackage"]) == ("2.0.0", 1, 1)
    assert cloud.get(offer["packageUrl"])[0] == 200
    cloud.control("permissions", {"companyId": 101, "items": []})
    menu = cloud.rest("/api/user/member/app/menu/info", {"clientType": 4, "appId": 1}, session["token"])
    assert menu[1]["data"] == []


def test_enterprise_leaves_the_account(cloud, session):
    cloud.control("account", {"companies": [102]})
    _, reply = cloud.rest("/api/user/member/company/list",
                          {"clientType": 4, "pageNo": 1, "pageSize": 20, "mac": ""}, session["token"])
    assert [c["companyId"] for c in reply["data"]] == [102]


def read_ini(path):
    values, group = {}, ""
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("["):
            group = line[1:-1]
        elif "=" in line:
            k, v = line.split("=", 1)
            values[group + "/" + k] = v
    return values


def test_packages_are_signed_with_the_configured_key(cloud):
    ini = read_ini(cloud.urls["configIni"])
    assert ini["Login/ServUrl"] == cloud.serv
    assert ini["Login/OpenAuthUrl"] == cloud.serv + "/openauth"
    assert ini["Login/DcLogUrl"] == cloud.serv + "/dclog"
    key = Ed25519PublicKey.from_public_bytes(base64.b64decode(ini["Update/SignKey"]))
    _, reply = cloud.rest("/api/operation/ver/upgrade/pc/get", {"clientType": 4, "ver": "0.9", "appId": 1})
    for offer in reply["data"]:
        _, _, data = cloud.get(offer["packageUrl"])
        status, _, sig = cloud.get(offer["packageUrl"] + ".sig")
        assert status == 200 and len(sig) == 64
        key.verify(sig, data)
        with pytest.raises(InvalidSignature):
            key.verify(sig, data + b"x")


def test_unsigned_cloud(tmp_path):
    proc, urls = start_cloud(tmp_path, "--no-sign")
    try:
        cloud = Cloud(urls)
        assert "Update/SignKey" not in read_ini(urls["configIni"])
        _, reply = cloud.rest("/api/operation/ver/upgrade/pc/get", {"clientType": 4, "ver": "0.9", "appId": 1})
        url = reply["data"][0]["packageUrl"]
        assert cloud.get(url)[0] == 200 and cloud.get(url + ".sig")[0] == 404
    finally:
        proc.terminate()
        proc.wait(timeout=10)


@pytest.mark.parametrize("path,with_token,needle", [
    ("/web/app/2001", True, "本周五下午进行消防演练"),
    ("/web/app/2001", False, "请先登录"),
    ("/velorn", True, "设置应用的可见范围"),
    ("/velorn/organize", True, "添加、编辑成员"),
    ("/velorn/basic-info/info", True, "对企业基础信息进行设置"),
    ("/web/banner/1", False, "工作台全新上线"),
    ("/login", False, "创建或加入企业"),
])
def test_web_pages(cloud, session, path, with_token, needle):
    query = "?token=%s&from=pc" % session["token"] if with_token else ""
    status, headers, data = cloud.get(cloud.serv + path + query)
    assert status == 200 and headers["Content-Type"].startswith("text/html")
    page = data.decode("utf-8")
    assert needle in page
    if with_token:
        assert "林晓" in page
        # The page reports the token it received.
        assert '<span id="token" hidden>%s</span>' % session["token"] in page


def test_web_app_attachment_downloads(cloud, session):
    status, headers, data = cloud.get(cloud.serv + "/web/download/2001.txt")
    assert status == 200 and headers["Content-Disposition"] == 'attachment; filename="2001.txt"'
    assert data.decode("utf-8") == "附件 2001.txt\n"
    assert cloud.get(cloud.serv + "/web/download/..%2Fx")[0] == 404


def test_package_download_resumes(cloud):
    _, reply = cloud.rest("/api/operation/ver/upgrade/pc/get", {"clientType": 4, "ver": "0.9", "appId": 0})
    url = reply["data"][0]["packageUrl"]
    _, _, whole = cloud.get(url)
    status, headers, tail = cloud.request("GET", url, headers={"Range": "bytes=100-"})
    assert status == 206 and tail == whole[100:]
    assert headers["Content-Range"] == "bytes 100-%d/%d" % (len(whole) - 1, len(whole))
    assert cloud.request("GET", url, headers={"Range": "bytes=%d-" % len(whole)})[0] == 416


def test_picture_behind_redirects(cloud):
    name = "banner1.png"
    status, headers, _ = cloud.request("GET", cloud.serv + "/media/hops/2/" + name)
    assert status == 302 and headers["Location"] == "/media/hops/1/" + name
    status, _, data = cloud.get(cloud.serv + "/media/hops/2/" + name)
    assert status == 200 and data == cloud.get(cloud.serv + "/media/" + name)[2]


def test_picture_redirected_to_another_scheme(cloud):
    status, headers, _ = cloud.request("GET", cloud.serv + "/media/scheme/ftp/banner1.png")
    assert status == 302 and headers["Location"] == "ftp://127.0.0.1/media/banner1.png"
    status, headers, _ = cloud.request("GET", cloud.serv + "/media/scheme/file/banner1.png")
    assert status == 302 and headers["Location"].startswith("file:///")
    with open(headers["Location"][len("file://"):], "rb") as f:
        assert f.read() == cloud.get(cloud.serv + "/media/banner1.png")[2]
