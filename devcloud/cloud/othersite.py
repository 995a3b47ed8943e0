"""A second HTTPS site beside the cloud, on a port and host name of its own
(another origin), with a certificate of the same CA: a site that the
service's web pages link to. Whatever it receives goes into the cloud's
request log marked "site": "other", so that tests can see what a foreign
host was sent (addresses, Referer)."""
import html

from aiohttp import web

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title></head>
<body><h1 id="title">{title}</h1><p id="path">{path}</p></body></html>"""

HOST = "localhost"


@web.middleware
async def log_middleware(request, handler):
    request.app["store"].log({
        "site": "other", "method": request.method, "path": request.path, "query": request.query_string,
        "headers": dict(request.headers), "body": (await request.read()).decode("utf-8", "replace")})
    return await handler(request)


async def any_page(request):
    if request.path.endswith(".png"):
        # A picture the cloud's pages may embed; the bytes do not matter.
        return web.Response(body=b"\x89PNG\r\n\x1a\n", content_type="image/png")
    return web.Response(text=PAGE.format(title="另一个网站", path=html.escape(request.path)),
                        content_type="text/html", charset="utf-8")


def make_app(store):
    app = web.Application(middlewares=[log_middleware])
    app["store"] = store
    app.router.add_route("*", "/{tail:.*}", any_page)
    return app


def url(port):
    return "https://%s:%d" % (HOST, port)
