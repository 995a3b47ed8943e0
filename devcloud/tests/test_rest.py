"""Every cloud REST request as the programs send it, and the reply as their
parsers read it."""
import json
import struct
import zipfile
import io

import pytest

from conftest import has_types

TOKEN = {"accountType": int, "userType": int, "id": int, "token": str, "token_type": str,
         "refreshToken": str, "expiresDate": str, "scope": str, "expireTime": str, "accessToken": str,
         "trustAccessToken": str, "appKey": str, "orvaneEnv": str, "certStatus": int, "companyId": int,
         "corpId": str, "secretKey": str}
USER = {"id": int, "loginName": str, "mobile": str, "userType": int, "sysOrgId": int, "status": int,
        "saasUserId": int, "userName": str, "nickName": str, "headPortraitUrl": str, "isFirst": int,
        "businessEntity": str, "logoUrl": str, "childAccountNum": int, "certStatus": int,
        "lastAuditStatus": int, "lastAuditId": int, "accountType": int, "liveMealType": int,
        "rtmpUnit": int, "vtduUnit": int, "deviceNum": int, "personUrl": str, "cleanCache": int}
CORP = {"companyId": int, "isDefaultEnv": int, "corpId": str, "businessEntity": str, "phone": str,
        "auditStatus": int, "userType": int, "logoUrl": str}
APP = {"categoryId": int, "categoryName": str, "appId": int, "appName": str, "agentId": str,
       "appKey": str, "appLogo": str, "appType": int, "devType": int, "routeUrl": str, "msgCount": int,
       "mainProcessName": str, "ver": str, "appBrief": str, "supportClientType": str, "downLoadUrl": str}
BANNER = {"id": int, "bannerName": str, "bannerBrief": str, "logoUrl": str, "redirectUrl": str}
VERSION = {"ver": str, "packageUrl": str, "updateContent": str, "isForceUpdate": int, "fileSize": int,
           "isFullPackage": int, "appId": int}
PERMISSION = {"id": int, "name": str, "permission": int}
ALARM_ITEM = {"id": int, "saasUserId": int, "userId": int, "alarmType": str, "picUrl": str,
              "alarmTime": int, "isEncrypt": str, "deviceSerial": str, "isRead": str,
              "deviceName": str, "channelNo": int, "createDate": int}


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def check_web_config(cloud, reply):
    inner = json.loads(reply["data"])  # a JSON document inside a JSON string
    assert inner["web_downloadpage_url"] == cloud.serv + "/download"


def check_qr_code(cloud, reply):
    assert len(reply["data"]["loginCode"]) >= 16


def check_user(cloud, reply):
    user = reply["data"]
    assert has_types(user, USER) is None
    assert user["businessEntity"] == "星河安防科技有限公司"
    # The portrait goes through one redirect to a real picture.
    status, _, data = cloud.get(user["headPortraitUrl"])
    assert status == 200 and png_size(data) == (80, 80)


def check_corps(cloud, reply):
    assert [c["companyId"] for c in reply["data"]] == [101, 102]
    for corp in reply["data"]:
        assert has_types(corp, CORP) is None
        assert cloud.get(corp["logoUrl"])[0] == 200


def check_apps(cloud, reply):
    apps = [a for cat in reply["data"] for a in cat["appDataList"]]
    for app in apps:
        assert has_types(app, APP) is None
    by_id = {a["appId"]: a for a in apps}
    assert by_id[1]["mainProcessName"] == "Monitor.exe"
    assert {1, 1003, 1008, 2001} <= set(by_id)
    assert by_id[2001]["routeUrl"].startswith(cloud.serv)
    assert cloud.get(by_id[1]["appLogo"])[0] == 200


def check_switch(cloud, reply):
    data = reply["data"]
    assert has_types(data, TOKEN) is None
    assert (data["companyId"], data["corpId"], data["userType"]) == (102, "corp-9c7e102", 2)


def check_versions(cloud, reply):
    assert {v["isFullPackage"] for v in reply["data"]} == {0, 1}
    for v in reply["data"]:
        assert has_types(v, VERSION) is None
        status, _, data = cloud.get(v["packageUrl"])
        assert status == 200
        assert v["fileSize"] == -(-len(data) // 1024)
        assert zipfile.ZipFile(io.BytesIO(data)).read("version.txt") == b"1.0.0\n"


def check_permissions(cloud, reply):
    assert [p["id"] for p in reply["data"]] == [1, 8, 9, 24]
    for p in reply["data"]:
        assert has_types(p, PERMISSION) is None


def check_trust(cloud, reply):
    assert reply["data"]["accessToken"].startswith("tt")


def check_banners(cloud, reply):
    for b in reply["data"]:
        assert has_types(b, BANNER) is None
        status, _, data = cloud.get(b["logoUrl"])
        assert status == 200 and png_size(data) == (800, 480)
        assert cloud.get(b["redirectUrl"])[0] == 200


def check_auth_code(cloud, reply):
    assert isinstance(reply["data"]["code"], str) and reply["data"]["code"]


def check_msg_free(cloud, reply):
    assert reply["data"] == {"isFree": 0}


def check_ok(cloud, reply):
    pass


def check_msg_list(cloud, reply):
    assert reply["page"] == {"page": 1, "size": 30, "total": 3}
    for item in reply["data"]:
        assert has_types(item, ALARM_ITEM) is None
        assert item["isRead"] == "0"
    status, _, data = cloud.get(reply["data"][0]["picUrl"])
    assert status == 200


ROWS = [
    ("web configuration", "/api/user/front/web/config", {"clientType": 4}, None, check_web_config),
    ("QR login code", "/api/user/qrcode/login/code/get", {"clientType": 4, "mac": "AA:BB"}, None,
     check_qr_code),
    ("member information", "/api/user/member/login/info", {"clientType": 4}, "authorization", check_user),
    ("enterprise list", "/api/user/member/company/list",
     {"clientType": 4, "pageNo": 1, "pageSize": 20, "mac": "AA:BB"}, "authorization", check_corps),
    ("application list", "/api/user/company/app/list", {"clientType": 4, "categoryId": 0},
     "authorization", check_apps),
    ("enterprise switch", "/api/user/member/company/swith",
     {"clientType": 4, "companyId": 102, "corpId": "corp-9c7e102", "mac": "AA:BB"}, "authorization",
     check_switch),
    ("versions", "/api/operation/ver/upgrade/pc/get", {"clientType": 4, "ver": "0.9.0", "appId": 0},
     None, check_versions),
    ("monitoring permissions", "/api/user/member/app/menu/info", {"clientType": 4, "appId": 1},
     "authorization", check_permissions),
    ("trust token", "/api/resource/trust/token/get", {"clientType": 4}, "Authorization", check_trust),
    ("banners", "/api/user/banner/list", {"clientType": 4}, "Authorization", check_banners),
    ("authorisation code", "/api/user/open-app/auth/getcode",
     {"agentId": "1001008", "appKey": "app-live-8a41"}, "Authorization", check_auth_code),
    ("message push switch", "/api/msg/user/free/info", {"clientType": 4}, "Authorization", check_msg_free),
    ("message push switch set", "/api/msg/user/free/update", {"clientType": 4, "isFree": 1},
     "Authorization", check_ok),
    ("unread alarms", "/api/msg/list", {"clientType": 4, "isRead": 0, "pageNo": 1, "pageSize": 30},
     "Authorization", check_msg_list),
]


@pytest.mark.parametrize("name,path,body,auth,check", ROWS, ids=[r[0] for r in ROWS])
def test_request_answers_what_the_parser_reads(cloud, session, name, path, body, auth, check):
    status, reply = cloud.rest(path, body, session["token"] if auth else None, auth or "authorization")
    assert status == 200, reply
    assert reply["code"] == "200"  # always the text, never the number
    check(cloud, reply)


@pytest.mark.parametrize("body,code", [
    ({"clientType": 4, "ver": "1.0.0", "appId": 0}, "92000"),
    ({"clientType": 4, "ver": "0.9.9.9", "appId": 1}, "200"),
    ({"clientType": 4, "ver": "0.9", "appId": 1008}, "92000"),
])
def test_version_offers_only_newer(cloud, body, code):
    assert cloud.rest("/api/operation/ver/upgrade/pc/get", body)[1]["code"] == code


def test_enterprise_switch_refuses_foreign_enterprise(cloud, session):
    body = {"clientType": 4, "companyId": 102, "corpId": "corp-wrong", "mac": ""}
    status, reply = cloud.rest("/api/user/member/company/swith", body, session["token"])
    assert status == 200 and reply["code"] != "200"
    # The session is unchanged.
    _, info = cloud.rest("/api/user/member/login/info", {"clientType": 4}, session["token"])
    assert info["data"]["businessEntity"] == "星河安防科技有限公司"


MENU = "/api/user/member/app/menu/info"
APPS = "/api/user/company/app/list"


def test_enterprise_data_follows_the_token_of_the_request(cloud, session):
    """A request sent before a switch (its token still in its grace period) is
    answered for the enterprise it was sent for, the new token's for the new one;
    an enterprise the account has left is refused."""
    old = session["token"]
    body = {"clientType": 4, "companyId": 102, "corpId": "corp-9c7e102", "mac": ""}
    _, switched = cloud.rest("/api/user/member/company/swith", body, old)
    new = switched["data"]["token"]

    def rights(token):
        return [p["id"] for p in cloud.rest(MENU, {"clientType": 4, "appId": 1}, token)[1]["data"]]

    def apps(token):
        data = cloud.rest(APPS, {"clientType": 4, "categoryId": 0}, token)[1]["data"]
        return sorted(a["appId"] for cat in data for a in cat["appDataList"])

    assert rights(old) == [1, 8, 9, 24]
    assert rights(new) == [1]
    assert apps(old) == [1, 1003, 1008, 2001, 2002]
    assert apps(new) == [1, 2001]

    cloud.control("account", {"companies": [102]})
    for path, req in ((MENU, {"clientType": 4, "appId": 1}), (APPS, {"clientType": 4, "categoryId": 0})):
        status, reply = cloud.rest(path, req, old)
        assert status == 200 and reply["code"] == "40005" and "data" not in reply
    assert rights(new) == [1]


BAD = [
    ("not JSON", "{clientType:4", {}),
    ("array", "[4]", {}),
    ("text number", json.dumps({"clientType": "4", "categoryId": 0}), {}),
    ("bool number", json.dumps({"clientType": 4, "categoryId": True}), {}),
    ("missing field", json.dumps({"clientType": 4}), {}),
    ("no userType", json.dumps({"clientType": 4, "categoryId": 0}), {"userType": ""}),
    ("form content type", json.dumps({"clientType": 4, "categoryId": 0}),
     {"Content-Type": "application/x-www-form-urlencoded"}),
    ("invalid UTF-8", b"{\"clientType\":4,\"categoryId\":0,\"x\":\"\xff\"}", {}),
]


@pytest.mark.parametrize("name,body,headers", BAD, ids=[b[0] for b in BAD])
def test_malformed_request_is_400_with_json(cloud, session, name, body, headers):
    h = {"userType": "enterprise", "Content-Type": "application/json",
         "authorization": "Bearer " + session["token"]}
    h.update(headers)
    status, _, raw = cloud.request("POST", cloud.serv + "/api/user/company/app/list", body, h)
    assert status == 400
    assert json.loads(raw)["code"] == "400"
    # and the cloud goes on serving
    assert cloud.rest("/api/user/company/app/list", {"clientType": 4, "categoryId": 0},
                      session["token"])[0] == 200


def every_post_route():
    import os
    import sys
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from cloud import openauth, rest
    return [p for p, _ in rest.ROUTES] + [p for m, p, _ in openauth.ROUTES if m == "POST"]


GARBAGE = [
    ("binary", b"\x00\xff\xfe{", "application/json"),
    ("deep nesting", b"[" * 5000 + b"]" * 5000, "application/json"),
    ("null", b"null", "application/json"),
    ("huge number", b'{"clientType": 1e400, "pageNo": 99999999999999999999999}', "application/json"),
    ("form noise", b"&&==&a=%zz&\xff", "application/x-www-form-urlencoded"),
    ("empty", b"", "text/plain"),
]


@pytest.mark.parametrize("path", every_post_route())
def test_garbage_never_breaks_a_route(cloud, session, path):
    for name, body, ctype in GARBAGE:
        headers = {"userType": "enterprise", "Content-Type": ctype,
                   "authorization": "Bearer " + session["token"]}
        status, _, raw = cloud.request("POST", cloud.serv + path, body, headers)
        assert status in (200, 400), (name, status, raw)
        if path.startswith(("/api/", "/openauth/")):
            json.loads(raw.decode("utf-8"))  # always a JSON answer
    assert cloud.rest("/api/user/front/web/config", {"clientType": 4})[0] == 200
