"""Monitor's message requests: the message-push switch, kept per user and
enterprise across sign-ins, and the unread count, taken from the alarms."""
import asyncio

import pytest

from conftest import run_async
from test_sockets import open_ws, push_record, receive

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


def test_push_switch_off_keeps_alarms_away_but_not_notices(cloud, session):
    """A member with the push switched off gets no alarm; switched on again, it does."""
    def switch(is_free_value):
        reply = cloud.rest(FREE_UPDATE, {"clientType": 4, "isFree": is_free_value}, session["token"],
                           "Authorization")[1]
        assert reply["code"] == "200", reply

    async def go():
        s, ws = await open_ws(cloud, cloud.ws_url(10003, session["token"]))
        async with s:
            loop = asyncio.get_event_loop()

            def control(body):
                return loop.run_in_executor(None, cloud.control, "push", body)

            await loop.run_in_executor(None, switch, 1)
            muted = await control({"msgType": 10005})
            # The notice is the next frame: nothing of the alarm came before it.
            notice = await control({"msgType": 20001})
            first = push_record((await receive(ws)).data)
            await loop.run_in_executor(None, switch, 0)
            heard = await control({"msgType": 10005})
            second = push_record((await receive(ws)).data)
            return muted, notice, first, heard, second

    muted, notice, first, heard, second = run_async(go())
    assert muted["delivered"] == 0 and muted["muted"] == 1
    assert notice["delivered"] == 1 and first[0] == 20001
    assert heard["delivered"] == 1 and heard["muted"] == 0
    assert second[0] == 10005 and second[1]["id"] == heard["alarm"]["id"]
    # The muted alarm was made all the same: it is in the member's list.
    assert any(a["id"] == muted["alarm"]["id"] for a in cloud.control("alarms")["alarms"])
