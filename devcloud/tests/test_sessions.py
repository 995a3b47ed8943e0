"""Tokens: random per sign-in, checked on every request, refused with the
HTTP 401 bodies the clients tell apart, rotated on refresh, taken over by a
newer sign-in."""
import pytest

INFO = "/api/user/member/login/info"
REFRESH = "/api/user/app/refresh/token"


def info(cloud, token):
    return cloud.rest(INFO, {"clientType": 4}, token)


def refresh(cloud, refresh_token):
    return cloud.rest(REFRESH, {"clientType": 4, "refreshToken": refresh_token})


def test_sign_ins_get_fresh_random_tokens(cloud):
    first = cloud.sign_in()
    second = cloud.sign_in()
    for key in ("token", "refreshToken", "accessToken", "trustAccessToken", "secretKey"):
        assert first[key] != second[key]
    assert len(first["token"]) >= 24 and len(first["secretKey"]) >= 16


@pytest.mark.parametrize("how,code", [
    ("missing", "401"),
    ("unknown", "401"),
    ("not bearer", "401"),
    ("expired", "401"),
    ("taken over", 401),  # the number: another sign-in took the session
])
def test_refused_token_answers_401(cloud, session, how, code):
    token = session["token"]
    headers = {}
    if how == "missing":
        token = None
    elif how == "unknown":
        token = token[::-1]
    elif how == "not bearer":
        token, headers = None, {"authorization": session["token"]}
    elif how == "expired":
        cloud.control("session/expire", {"token": token})
    elif how == "taken over":
        cloud.sign_in()
    status, reply = cloud.rest(INFO, {"clientType": 4}, token, headers=headers)
    assert status == 401
    assert reply["code"] == code and type(reply["code"]) is type(code)
    assert reply["msg"]


def test_refresh_rotates_tokens(cloud, session):
    status, reply = refresh(cloud, session["refreshToken"])
    assert status == 200 and reply["code"] == "200"
    new = reply["data"]
    assert new["token"] != session["token"] and new["refreshToken"] != session["refreshToken"]
    assert new["secretKey"] == session["secretKey"]  # the session stays the same
    assert info(cloud, new["token"])[0] == 200
    # The old token lives on for a short grace (requests already under way).
    assert info(cloud, session["token"])[0] == 200
    cloud.control("config", {"tokenGraceSeconds": 0})
    refresh(cloud, new["refreshToken"])
    assert info(cloud, new["token"]) == (401, {"code": "401", "msg": "token已过期"})
    # A used refresh token is spent.
    status, reply = refresh(cloud, session["refreshToken"])
    assert status == 200 and reply["code"] == "20027"


def test_refresh_of_taken_over_session_is_kicked_out(cloud, session):
    cloud.sign_in()
    status, reply = refresh(cloud, session["refreshToken"])
    assert status == 401 and reply["code"] == 401


def test_expired_refresh_token_is_refused(cloud, session):
    cloud.control("session/expire", {"token": session["token"], "refresh": True})
    assert refresh(cloud, session["refreshToken"])[1]["code"] == "20027"


def test_enterprise_switch_issues_new_tokens_for_the_same_session(cloud, session):
    body = {"clientType": 4, "companyId": 102, "corpId": "corp-9c7e102", "mac": ""}
    _, reply = cloud.rest("/api/user/member/company/swith", body, session["token"])
    new = reply["data"]["token"]
    _, user = info(cloud, new)
    assert user["data"]["businessEntity"] == "晨光连锁超市"
    # Not a take-over: the switch itself never answers the kicked-out body.
    cloud.control("config", {"tokenGraceSeconds": 0})
    cloud.rest("/api/user/member/company/swith",
               {"clientType": 4, "companyId": 101, "corpId": "corp-4f2a101", "mac": ""}, new)
    assert info(cloud, new)[1]["code"] == "401"


def test_reset_forgets_sessions(cloud, session):
    cloud.control("reset")
    assert info(cloud, session["token"])[0] == 401
