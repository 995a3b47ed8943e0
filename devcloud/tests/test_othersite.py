"""The second site: another origin over HTTPS with a certificate of the
cloud's CA, linked from the web applications' pages, whose requests tests
read from the cloud's request log."""
import urllib.parse


def other_log(cloud):
    return [r for r in cloud.control("requests")["requests"] if r.get("site") == "other"]


def test_another_origin_trusted_like_the_cloud(cloud):
    other = urllib.parse.urlsplit(cloud.urls["otherSiteUrl"])
    serv = urllib.parse.urlsplit(cloud.serv)
    assert other.scheme == "https"
    assert (other.hostname, other.port) != (serv.hostname, serv.port)
    # Verified against the cloud's CA under its own name.
    status, headers, body = cloud.request("GET", cloud.urls["otherSiteUrl"] + "/landing?a=1")
    assert status == 200
    assert headers["Content-Type"].startswith("text/html")
    assert "另一个网站" in body.decode("utf-8")


def test_what_it_received_is_in_the_log_apart_from_the_cloud(cloud):
    cloud.control("requests/clear")
    cloud.request("GET", cloud.urls["otherSiteUrl"] + "/landing?token=abc&from=pc",
                  headers={"Referer": "https://127.0.0.1/web/app/2001?token=abc"})
    cloud.request("GET", cloud.serv + "/login")
    log = other_log(cloud)
    assert len(log) == 1
    assert log[0]["path"] == "/landing"
    assert log[0]["query"] == "token=abc&from=pc"
    assert log[0]["headers"]["Referer"] == "https://127.0.0.1/web/app/2001?token=abc"
    assert [r["path"] for r in cloud.log() if r.get("site") != "other"] == ["/login"]
    cloud.control("reset")
    assert other_log(cloud) == []


def test_web_application_page_links_to_it(cloud, session):
    status, _, body = cloud.request("GET", cloud.serv + "/web/app/2001?token=%s&from=pc" % session["token"])
    assert status == 200
    assert ('id="away" href="%s/landing"' % cloud.urls["otherSiteUrl"]) in body.decode("utf-8")
