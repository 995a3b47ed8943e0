"""Monitor's message requests: the message-push switch, kept per user and
enterprise across sign-ins, and the unread count, taken from the alarms."""
import pytest

FREE_INFO = "/api/msg/user/free/info"
FREE_UPDATE = "/api/msg/user/free/update"
MSG_LIST = "/api/msg/list"
UNREAD = {"clientType": 4, "isRead": 0, "pageNo": 1, "pageSize": 30}


def is_free(cloud, token):
    status, reply = cloud.rest(FREE_INFO, {"clientType": 4}, token, "Authorization")
    assert status == 200 and reply["code"] == "200", reply
    return reply["data"]["isFree"]


def unread_total(cloud, token):
    status, reply = cloud.rest(MSG_LIST, UNREAD, token, "Authorization")
    assert status == 200, reply
    return reply["page"]["total"]


def test_push_switch_is_kept_for_the_user_across_sign_ins(cloud, session):
    assert is_free(cloud, session["token"]) == 0
    assert cloud.rest(FREE_UPDATE, {"clientType": 4, "isFree": 1}, session["token"], "Authorization")[1]["code"] \
        == "200"
    assert is_free(cloud, session["token"]) == 1
    # A later sign-in of the same user finds the switch as it was left.
    again = cloud.sign_in()
    assert is_free(cloud, again["token"]) == 1
    assert cloud.rest(FREE_UPDATE, {"clientType": 4, "isFree": 0}, again["token"], "Authorization")[1]["code"] \
        == "200"
    assert is_free(cloud, again["token"]) == 0


def test_push_switch_is_kept_per_enterprise(cloud, session):
    cloud.rest(FREE_UPDATE, {"clientType": 4, "isFree": 1}, session["token"], "Authorization")
    body = {"clientType": 4, "companyId": 102, "corpId": "corp-9c7e102", "mac": "AA:BB"}
    _, switched = cloud.rest("/api/user/member/company/swith", body, session["token"])
    assert switched["code"] == "200"
    assert is_free(cloud, switched["data"]["token"]) == 0


@pytest.mark.parametrize("body,token,status", [
    ({"clientType": 4, "isFree": 2}, True, 400),
    ({"clientType": 4, "isFree": "1"}, True, 400),
    ({"clientType": 4}, True, 400),
    ({"clientType": 4, "isFree": 1}, False, 401),
])
def test_push_switch_update_refusals_change_nothing(cloud, session, body, token, status):
    assert cloud.rest(FREE_UPDATE, body, session["token"] if token else "wrong", "Authorization")[0] == status
    assert is_free(cloud, session["token"]) == 0


def test_unread_count_follows_the_alarms(cloud, session):
    assert unread_total(cloud, session["token"]) == 3
    # A new alarm of the enterprise is unread; one of another enterprise is not counted.
    assert "alarm" in cloud.control("push", {"msgType": 10005, "force": True})
    assert "alarm" in cloud.control("push", {"msgType": 10005, "force": True, "companyId": 102})
    assert unread_total(cloud, session["token"]) == 4
    status, read = cloud.rest(MSG_LIST, dict(UNREAD, isRead=1), session["token"], "Authorization")
    assert status == 200 and all(item["isRead"] == "1" for item in read["data"])
    assert read["page"]["total"] + 4 == len(cloud.control("alarms", {"companyId": 101})["alarms"])
