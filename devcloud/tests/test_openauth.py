"""Open-authorisation server (account login, captcha, terminal binding),
password retrieval and the statistics server."""
import json
from urllib.parse import quote

import pytest

from conftest import md5

ACCOUNT = "13800000001"
PASSWORD = "Velorn2026"


def login(cloud, **kw):
    return cloud.openauth("/doLogin", cloud.login_form(**kw))[1]


def captcha_text(cloud, account=ACCOUNT):
    status, headers, data = cloud.get(cloud.urls["openAuthUrl"] + "/captcha?indexcode=" + account)
    assert status == 200 and data[:4] == b"\x89PNG"
    return cloud.control("captcha", {"indexcode": account})["text"]


OUTCOMES = [
    # (name, account settings, form arguments, retcode)
    ("signed in", {}, {}, "0"),
    ("unknown account", {}, {"account": "13900000000"}, "1001"),
    ("wrong password", {}, {"password": "nope"}, "1002"),
    ("frozen", {"frozen": True}, {}, "1004"),
    ("no login right", {"loginRight": False}, {}, "1008"),
    ("captcha asked", {"captcha": "always"}, {}, "1005"),
    ("wrong captcha", {"captcha": "always"}, {"captcha": "0000x"}, "1003"),
    ("terminal not bound", {"terminalBind": True}, {}, "1006"),
    ("incomplete", {}, {"password": ""}, "1007"),
]


@pytest.mark.parametrize("name,settings,form,code", OUTCOMES, ids=[o[0] for o in OUTCOMES])
def test_login_outcome(cloud, name, settings, form, code):
    if settings:
        cloud.control("account", dict(settings, mobile=ACCOUNT))
    if "password" in form and form["password"] == "":
        text = cloud.login_form().replace("&password=" + md5(PASSWORD), "&password=")
        reply = cloud.openauth("/doLogin", text)[1]
    else:
        reply = login(cloud, **form)
    assert reply["retcode"] == code and isinstance(reply["retcode"], str)
    if code == "0":
        # The authorisation code is the first parameter of the redirect URL.
        assert reply["redirectUrl"].startswith("default?code=") and "&" in reply["redirectUrl"]
    if code == "1006":
        assert reply["phone"] == ACCOUNT


def test_foreign_client_id_is_refused(cloud):
    text = cloud.login_form().replace("client_id=7a1e5f60d2b84c9e81f3a6d0c47e2b95", "client_id=0" * 1)
    assert cloud.openauth("/doLogin", text)[1]["retcode"] == "1025"


def test_captcha_after_failed_passwords(cloud):
    for _ in range(3):
        assert login(cloud, password="bad")["retcode"] == "1002"
    assert login(cloud)["retcode"] == "1005"
    assert login(cloud, captcha="9" * 4)["retcode"] == "1003"
    text = captcha_text(cloud)
    assert login(cloud, captcha=text)["retcode"] == "0"
    # Used up, and the failure count starts again.
    assert login(cloud)["retcode"] == "0"


def test_percent_encoded_form_values_are_decoded(cloud):
    cloud.control("account", {"mobile": ACCOUNT, "terminalBind": True})
    sign = "ab+c/d=="
    cloud.openauth("/sign/sms", "account=%s&password=%s" % (ACCOUNT, md5(PASSWORD)))
    code = cloud.control("sms", {"mobile": ACCOUNT, "purpose": "bind"})["code"]
    form = "account=%s&password=%s&sign=%s&cname=%s&code=%s" % (
        ACCOUNT, md5(PASSWORD), quote(sign, safe=""), quote("aG9zdA==", safe=""), code)
    assert cloud.openauth("/sign/add", form)[1] == {"retcode": 0, "msg": "绑定成功"}
    assert login(cloud, sign=quote(sign, safe=""))["retcode"] == "0"
    assert login(cloud, sign="other")["retcode"] == "1006"


def test_terminal_binding_needs_the_sms_code(cloud):
    cloud.control("account", {"mobile": ACCOUNT, "terminalBind": True})
    assert cloud.control("sms", {"mobile": ACCOUNT, "purpose": "bind"})["status"] == 400
    _, reply = cloud.openauth("/sign/sms", "account=%s&password=%s" % (ACCOUNT, md5(PASSWORD)))
    assert reply["retcode"] == 0
    code = cloud.control("sms", {"mobile": ACCOUNT, "purpose": "bind"})["code"]
    wrong = "000000" if code != "000000" else "111111"
    base = "account=%s&password=%s&sign=pc-1&cname=aG9zdA%%3D%%3D&code=" % (ACCOUNT, md5(PASSWORD))
    # retcode is a number here (the binding dialog reads it so); -51: wrong code
    assert cloud.openauth("/sign/add", base + wrong)[1]["retcode"] == -51
    assert cloud.openauth("/sign/add", base + code)[1]["retcode"] == 0
    assert login(cloud, sign="pc-1")["retcode"] == "0"


@pytest.mark.parametrize("sub,registered,owner,chk", [
    (False, True, 0, True),
    (True, True, 1, True),
    (True, False, 1, False),
])
def test_sub_account_check(cloud, sub, registered, owner, chk):
    cloud.control("account", {"mobile": ACCOUNT, "subAccount": sub, "registered": registered})
    _, reply = cloud.rest("/api/user/member/account/owner", {"clientType": 4, "loginName": ACCOUNT})
    assert reply["data"]["saasSubAccount"] == owner
    assert cloud.openauth("/chk", "v=%s&t=2" % ACCOUNT)[1] == {"registered": chk}


def test_authorisation_code_is_exchanged_once(cloud):
    reply = login(cloud)
    code = reply["redirectUrl"].split("=", 1)[1].split("&", 1)[0]
    body = {"clientType": 4, "isAgree": 1, "kvq_code": code, "mac": ""}
    assert cloud.rest("/api/user/openauth/code/login", body)[1]["code"] == "200"
    assert cloud.rest("/api/user/openauth/code/login", body)[1]["code"] != "200"


def test_password_retrieval(cloud):
    sms = "/api/user/member/reset/passwd/sms"
    assert cloud.rest(sms, {"mobile": "13900000000", "clientType": 4})[1]["code"] != "200"
    assert cloud.openauth("/chk", "v=13900000000&t=2")[1] == {"registered": False}
    assert cloud.rest(sms, {"mobile": ACCOUNT, "clientType": 4})[1]["code"] == "200"
    code = cloud.control("sms", {"mobile": ACCOUNT})["code"]
    check = "/api/user/member/reset/passwd/sms/chk"
    assert cloud.rest(check, {"mobile": ACCOUNT, "validateCode": "x", "clientType": 4})[1]["code"] == "-51"
    assert cloud.rest(check, {"mobile": ACCOUNT, "validateCode": code, "clientType": 4})[1]["code"] == "200"
    body = {"mobile": ACCOUNT, "validateCode": code, "password": "Neu-2026", "clientType": 4}
    assert cloud.rest("/api/user/member/reset/passwd", body)[1]["code"] == "200"
    assert login(cloud)["retcode"] == "1002"
    assert login(cloud, password="Neu-2026")["retcode"] == "0"
    # the code is spent
    assert cloud.rest("/api/user/member/reset/passwd", body)[1]["code"] == "-51"


COMMON = "Ver=1.0.0&PlatAddr=https://127.0.0.1:1&uid=10001&OS=debian12x86_64&MacId=AA:BB"


@pytest.mark.parametrize("kind,content,answer", [
    ("saas_pcclient_btnclick", "btn=LoginWnd_a b&c_loginbtn&state=1", b"true"),
    ("saas_pcclient_pagflow", "page=MainClientClass_PlayBackTabWnd&type=1&st=1765700000", b"true"),
    ("saas_pcclient_localinfo", "appid=k&st=1", b"true"),
    ("saas_pcclient_dmpinfo", "module=Velorn", b"true"),
    ("saas_unknown", "x=1", b"false"),
])
def test_statistics_record(cloud, kind, content, answer):
    url = cloud.urls["dcLogUrl"] + "/statistics.do?systemName=" + kind
    assert cloud.form(url, COMMON + "&" + content) == (200, answer)
    record = [r for r in cloud.log() if r["method"] == "STAT"][-1]
    assert record["systemName"] == kind
    # kept as sent: no percent-decoding of the unencoded body
    assert [k for k, _ in record["fields"]][:5] == ["Ver", "PlatAddr", "uid", "OS", "MacId"]
    posted = cloud.control("requests", {"path": "/dclog/statistics.do", "method": "POST"})["requests"]
    assert posted[-1]["body"] == COMMON + "&" + content


def test_form_endpoint_refuses_json_body(cloud):
    h = {"Content-Type": "application/json"}
    status, _, raw = cloud.request("POST", cloud.urls["openAuthUrl"] + "/doLogin", "{}", h)
    assert status == 400 and json.loads(raw)["code"] == "400"
