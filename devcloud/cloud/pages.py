"""Pictures, update packages and the web pages the cloud serves itself:
web applications, administration pages, banner targets, the web sign-in page
and the download page."""
import atexit
import html
import os
import shutil

from aiohttp import web

from .safefile import private_folder, write_file

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title>
<style>body{{font-family:sans-serif;margin:24px;color:#333}}h1{{font-size:20px}}
.user{{color:#6188ff}}</style></head>
<body><h1 id="title">{title}</h1><p id="user" class="user">{user}</p><div id="content">{body}</div>
{links}<span id="token" hidden>{token}</span></body></html>"""


def page(title, body, user="", links="", token=""):
    """token: the session token the page received in its address (the
    element "token" reports it to tests; it is not shown)."""
    return web.Response(text=PAGE.format(title=html.escape(title), body=html.escape(body),
                                         user=html.escape(user), links=links, token=html.escape(token)),
                        content_type="text/html", charset="utf-8")


def signed_in_user(request):
    """Pages receive the session token in their address; show whose it is."""
    st = request.app["store"]
    token = request.query.get("token", "")
    if not token:
        return None, "未登录"
    s, state = st.check_token(token)
    if state != "ok":
        return None, "登录已失效"
    a = st.accounts[s.mobile]
    c = st.companies.get(s.company_id, {})
    return s, "%s · %s" % (a["userName"], c.get("businessEntity", ""))


async def media(request):
    st = request.app["store"]
    data = st.media.get(request.path)
    if data is None:
        raise web.HTTPNotFound()
    return web.Response(body=data, content_type="image/png")


async def media_redirect(request):
    name = request.match_info["name"]
    raise web.HTTPFound("/media/%s" % name)


async def media_hops(request):
    """A picture reached through n redirects (clients bound how many they follow)."""
    hops = request.match_info["n"]
    name = request.match_info["name"]
    if not hops.isdigit():
        raise web.HTTPNotFound()
    n = int(hops)
    raise web.HTTPFound("/media/hops/%d/%s" % (n - 1, name) if n > 0 else "/media/%s" % name)


_media = {}


def _media_folder():
    """This run's folder for media copies: made fresh (mode 0700, a name
    nobody can guess) on first use, removed when the cloud ends."""
    if "folder" not in _media:
        _media["folder"] = private_folder("velorn-devcloud-media-")
        atexit.register(shutil.rmtree, _media["folder"], True)
    return _media["folder"]


async def media_scheme(request):
    """A picture redirected to another scheme (clients follow http and https
    only). "file" points at a real copy of the picture on this machine, so a
    client that followed it would show it."""
    scheme = request.match_info["scheme"]
    name = request.match_info["name"]
    if not scheme.isalpha():
        raise web.HTTPNotFound()
    if scheme == "file":
        data = request.app["store"].media.get("/media/" + name)
        if data is None:
            raise web.HTTPNotFound()
        path = os.path.join(_media_folder(), os.path.basename(name))
        write_file(path, data, 0o600)
        raise web.HTTPFound("file://" + path)
    raise web.HTTPFound("%s://127.0.0.1/media/%s" % (scheme, name))


async def package(request):
    data = request.app["store"].packages.files.get(request.path)
    if data is None:
        raise web.HTTPNotFound()
    ctype = "application/octet-stream" if request.path.endswith(".sig") else "application/zip"
    cut = request.app["store"].packages.truncate.get(request.path)
    if cut is not None:
        # The whole length is announced, part of it is sent, then the line drops.
        resp = web.StreamResponse(headers={"Content-Type": ctype, "Content-Length": str(len(data))})
        await resp.prepare(request)
        await resp.write(data[:cut])
        request.transport.close()
        return resp
    # An interrupted download may resume with "Range: bytes=N-".
    rng = request.headers.get("Range", "")
    if rng.startswith("bytes=") and rng.endswith("-") and rng[6:-1].isdigit():
        start = int(rng[6:-1])
        if start >= len(data):
            raise web.HTTPRequestRangeNotSatisfiable(headers={"Content-Range": "bytes */%d" % len(data)})
        return web.Response(status=206, body=data[start:], content_type=ctype, headers={
            "Content-Range": "bytes %d-%d/%d" % (start, len(data) - 1, len(data)),
            "Accept-Ranges": "bytes"})
    return web.Response(body=data, content_type=ctype, headers={"Accept-Ranges": "bytes"})


async def web_app(request):
    st = request.app["store"]
    app = st.web_apps.get(request.match_info["id"])
    if app is None:
        raise web.HTTPNotFound()
    s, user = signed_in_user(request)
    token = request.query.get("token", "")
    if s is None:
        return page(app["title"], "请先登录后再访问此应用", user, token=token)
    app_id = html.escape(request.match_info["id"])
    links = ('<p><a id="more" href="/web/app/%s/more?token=%s&from=pc">更多</a></p>'
             '<p><a id="newtab" target="_blank" href="/web/app/%s/more?token=%s&from=pc">新标签打开</a></p>'
             '<p><a id="download" href="/web/download/%s.txt">下载附件</a></p>') % (
        app_id, html.escape(token), app_id, html.escape(token), app_id)
    other = request.app["cloud"]["urls"].get("otherSiteUrl")
    if other:
        # A site of someone else that the page links to.
        links += '<p><a id="away" href="%s/landing">合作伙伴</a></p>' % html.escape(other)
    return page(app["title"], app["body"], user, links, token=token)


async def web_app_more(request):
    st = request.app["store"]
    app = st.web_apps.get(request.match_info["id"])
    if app is None:
        raise web.HTTPNotFound()
    s, user = signed_in_user(request)
    return page(app["title"] + " - 详情", "历史公告" if s else "请先登录后再访问此应用", user,
                token=request.query.get("token", ""))


async def web_download(request):
    """An attachment of a web application: the browser downloads it."""
    name = request.match_info["name"]
    if not name.replace(".", "").isalnum():
        raise web.HTTPNotFound()
    return web.Response(body=("附件 %s\n" % name).encode("utf-8"), content_type="text/plain",
                        headers={"Content-Disposition": 'attachment; filename="%s"' % name})


ADMIN = {
    "/velorn": ("应用管理", "设置应用的可见范围、开通状态"),
    "/velorn/organize": ("成员管理", "添加、编辑成员和部门信息"),
    "/velorn/basic-info/info": ("企业设置", "对企业基础信息进行设置"),
}


async def admin(request):
    title, body = ADMIN[request.path]
    s, user = signed_in_user(request)
    return page(title, body if s else "请先登录", user, token=request.query.get("token", ""))


async def banner_page(request):
    st = request.app["store"]
    for b in st.banners:
        if str(b["id"]) == request.match_info["id"]:
            return page(b["bannerName"], b["bannerBrief"])
    raise web.HTTPNotFound()


async def web_login(request):
    return page("企业服务平台登录", "请使用手机号登录，创建或加入企业后再登录电脑客户端。")


async def download(request):
    return page("客户端下载", "扫描二维码下载手机应用。")


ROUTES = [
    ("GET", "/media/r/{name}", media_redirect),
    ("GET", "/media/hops/{n}/{name}", media_hops),
    ("GET", "/media/scheme/{scheme}/{name}", media_scheme),
    ("GET", "/media/alarm/{file}", media),
    ("GET", "/media/{file}", media),
    ("GET", "/packages/{app}/{ver}/{file}", package),
    ("GET", "/web/app/{id}", web_app),
    ("GET", "/web/app/{id}/more", web_app_more),
    ("GET", "/web/download/{name}", web_download),
    ("GET", "/web/banner/{id}", banner_page),
    ("GET", "/velorn", admin),
    ("GET", "/velorn/organize", admin),
    ("GET", "/velorn/basic-info/info", admin),
    ("GET", "/login", web_login),
    ("GET", "/download", download),
]
