"""Starts one development cloud per test module and talks to it the way the
programs do: HTTPS verified against the cloud's own CA, JSON and form bodies
with the programs' headers, and the two web sockets."""
import asyncio
import hashlib
import http.client
import json
import os
import ssl
import subprocess
import urllib.error
import urllib.parse
import urllib.request

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(os.path.dirname(HERE), "run")


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def control_header(path):
    """The header line the control interface wants, from the run's key file."""
    with open(path, encoding="ascii") as f:
        name, value = f.read().strip().split(":", 1)
    return {name.strip(): value.strip()}


class Cloud:
    def __init__(self, urls):
        self.urls = urls
        self.serv = urls["servUrl"]
        self.control_key = control_header(urls["controlKeyFile"])
        self.ctx = ssl.create_default_context(cafile=urls["caFile"])
        self.ctx.minimum_version = ssl.TLSVersion.TLSv1_2

    # -- raw HTTP --------------------------------------------------------
    def request(self, method, url, body=None, headers=None, follow=False):
        """-> (status, headers, body). Header names go out exactly as given."""
        parts = urllib.parse.urlsplit(url)
        if parts.scheme == "https":
            conn = http.client.HTTPSConnection(parts.hostname, parts.port, context=self.ctx, timeout=20)
        else:
            conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=20)
        data = body.encode("utf-8") if isinstance(body, str) else body
        target = parts.path + ("?" + parts.query if parts.query else "")
        try:
            conn.request(method, target, body=data, headers=headers or {})
            r = conn.getresponse()
            status, rheaders, raw = r.status, r.headers, r.read()
            if status in (301, 302, 303, 307, 308) and method == "GET" and follow:
                return self.request("GET", urllib.parse.urljoin(url, rheaders["Location"]), follow=True)
            return status, rheaders, raw
        finally:
            conn.close()

    def rest(self, path, body, token=None, auth="authorization", headers=None):
        """A cloud REST request as the programs send it -> (status, JSON)."""
        h = {"userType": "enterprise", "Content-Type": "application/json"}
        if token is not None:
            h[auth] = "Bearer " + token
        h.update(headers or {})
        text = body if isinstance(body, str) else json.dumps(body, indent=4, sort_keys=True)
        status, _, raw = self.request("POST", self.serv + path, text, h)
        return status, json.loads(raw.decode("utf-8"))

    def form(self, url, text):
        h = {"Content-Type": "application/x-www-form-urlencoded"}
        status, _, raw = self.request("POST", url, text, h)
        return status, raw

    def openauth(self, path, text):
        status, raw = self.form(self.urls["openAuthUrl"] + path, text)
        return status, json.loads(raw.decode("utf-8"))

    def get(self, url):
        """GET following redirects, as the programs fetch pictures."""
        return self.request("GET", url, follow=True)

    # -- control ---------------------------------------------------------
    def control(self, path, body=None, key=True):
        headers = {"Content-Type": "application/json"}
        if key:
            headers.update(self.control_key)
        req = urllib.request.Request(self.urls["controlUrl"] + "/" + path,
                                     data=json.dumps(body or {}).encode("utf-8"), method="POST",
                                     headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=20) as r:
                return json.loads(r.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            return {"status": e.code, **json.loads(e.read().decode("utf-8"))}

    def log(self, path=None):
        return self.control("requests", {"path": path} if path else {})["requests"]

    # -- sign-in -----------------------------------------------------------
    def login_form(self, account="13800000001", password="Velorn2026", captcha="", sign="machine-1"):
        return ("account=%s&password=%s&client_id=7a1e5f60d2b84c9e81f3a6d0c47e2b95&from=d6305529073360582043"
                "&r=123&redirect_uri=default&response_type=code&returnUrl=default&scope=basic&sign=%s"
                "&state=123&captcha=%s" % (account, md5(password), sign, captcha))

    def sign_in(self, account="13800000001", password="Velorn2026"):
        """The account-login chain; returns the token data."""
        _, owner = self.rest("/api/user/member/account/owner", {"clientType": 4, "loginName": account})
        assert owner["code"] == "200"
        _, login = self.openauth("/doLogin", self.login_form(account, password))
        assert login["retcode"] == "0", login
        code = login["redirectUrl"].split("=", 1)[1].split("&", 1)[0]
        _, tok = self.rest("/api/user/openauth/code/login",
                           {"clientType": 4, "isAgree": 1, "kvq_code": code, "mac": "00:11:22:33:44:55"})
        assert tok["code"] == "200", tok
        return tok["data"]

    # -- sockets -------------------------------------------------------------
    def ws_url(self, kind, tail):
        return "wss://" + self.serv.split("//", 1)[1] + "/ws/%d/" % kind + tail


def start_cloud(tmp, *extra):
    proc = subprocess.Popen(["/usr/bin/python3", RUN, "--port", "0", "--state", str(tmp),
                             "--config-out", os.path.join(str(tmp), "Config.ini")] + list(extra),
                            stdout=subprocess.PIPE, text=True)
    for line in proc.stdout:
        if line.startswith("devcloud ready "):
            return proc, json.loads(line[len("devcloud ready "):])
    proc.kill()
    raise RuntimeError("devcloud did not start")


@pytest.fixture(scope="module")
def cloud_proc(tmp_path_factory):
    proc, urls = start_cloud(tmp_path_factory.mktemp("devcloud"))
    yield Cloud(urls)
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture
def cloud(cloud_proc):
    cloud_proc.control("reset")
    return cloud_proc


def run_async(coro):
    return asyncio.run(asyncio.wait_for(coro, 30))


def has_types(obj, schema):
    """Every key of schema is present with that JSON type (bool is not int)."""
    for key, kind in schema.items():
        if key not in obj:
            return "missing %s" % key
        value = obj[key]
        if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
            return "%s is %r" % (key, value)
    return None


@pytest.fixture
def session(cloud):
    """A signed-in session (account chain) of the demo account."""
    return cloud.sign_in()
