"""State of the development cloud: the demo enterprise loaded from the data
file, sessions, one-time codes, injected failures and the request log."""
import json
import secrets
import time

from . import packages, pictures


def now():
    return time.time()


_ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def _token(n=32):
    # Letters and digits only: tokens travel unencoded in URLs and forms.
    return "".join(secrets.choice(_ALNUM) for _ in range(n))


def _hex(n=16):
    return secrets.token_hex(n)


def ver_tuple(text):
    parts = []
    for p in str(text).split("."):
        try:
            parts.append(int(p))
        except ValueError:
            parts.append(0)
    while parts and parts[-1] == 0:
        parts.pop()
    return tuple(parts)


class Session:
    """One sign-in. Refreshes and enterprise switches give it new tokens; a
    newer sign-in of the same account takes it over."""

    def __init__(self, store, account, company_id):
        self.id = _hex(8)
        self.mobile = account["mobile"]
        self.company_id = company_id
        self.created = now()
        self.kicked = False
        self.secret_key = _hex(16)
        self.token = None
        self.refresh_token = None
        self.access_token = None
        self.trust_token = None
        self.token_expires = 0
        self.refresh_expires = 0
        self.retired = {}  # old token -> end of its grace period
        # Every token stays tied to the enterprise it was issued for: a
        # request sent before a switch is answered for the enterprise it names.
        self.token_company = {}
        self.issue(store)

    def issue(self, store):
        cfg = store.settings
        if self.token:
            self.retired[self.token] = now() + cfg["tokenGraceSeconds"]
            store.tokens.pop(self.token, None)
            store.retired_tokens[self.token] = self
        if self.refresh_token:
            store.refresh_tokens.pop(self.refresh_token, None)
        self.token = _token()
        self.token_company[self.token] = self.company_id
        self.refresh_token = _token()
        self.access_token = "at" + _token(24)
        self.trust_token = "tt" + _token(24)
        self.token_expires = now() + cfg["tokenLifetimeSeconds"]
        self.refresh_expires = now() + cfg["refreshLifetimeSeconds"]
        store.tokens[self.token] = self
        store.refresh_tokens[self.refresh_token] = self

    def describe(self):
        return {"id": self.id, "mobile": self.mobile, "companyId": self.company_id,
                "token": self.token, "refreshToken": self.refresh_token,
                "accessToken": self.access_token, "trustAccessToken": self.trust_token,
                "secretKey": self.secret_key, "kicked": self.kicked,
                "expiresIn": round(self.token_expires - now(), 1)}


class Store:
    def __init__(self, demo_path, serv_url, signing_key=None):
        self.demo_path = demo_path
        self.serv_url = serv_url
        self.signing_key = signing_key
        self.reset()

    # ---- demo data -------------------------------------------------------
    def _expand(self, value):
        if isinstance(value, str):
            return value.replace("{serv}", self.serv_url)
        if isinstance(value, list):
            return [self._expand(v) for v in value]
        if isinstance(value, dict):
            return {k: self._expand(v) for k, v in value.items()}
        return value

    def reset(self):
        with open(self.demo_path, encoding="utf-8") as f:
            demo = self._expand(json.load(f))
        self.demo = demo
        self.settings = dict(demo["settings"])
        self.open_auth = demo["openAuth"]
        self.accounts = {a["mobile"]: dict(a) for a in demo["accounts"]}
        for a in self.accounts.values():
            a["failures"] = 0
            a["bound"] = set()
            a["msgFree"] = {}
            a.setdefault("loginRight", True)
        self.companies = {c["companyId"]: c for c in demo["companies"]}
        self.banners = demo["banners"]
        self.web_apps = demo.get("webApps", {})
        self.devices = {}
        for c in self.companies.values():
            for d in c["devices"]:
                self.devices[d["deviceSerial"]] = dict(d, companyId=c["companyId"])
        self.sessions = []
        self.tokens = {}
        self.retired_tokens = {}
        self.refresh_tokens = {}
        self.qr_codes = {}
        self.auth_codes = {}       # open-authorisation code -> (mobile, expiry)
        self.app_auth_codes = {}   # application authorisation codes handed out
        self.sms_codes = {}        # (purpose, mobile) -> (code, expiry)
        self.captchas = {}         # indexcode -> text
        self.failures = {}         # path -> list of injected failures
        self.close_on_next = set()  # connections to close as their next request comes ("idleclose")
        self.requests = []
        self.next_alarm_id = 9001
        self.media = {}
        self.alarms = {}
        for c in self.companies.values():
            for a in c["alarms"]:
                self.alarms[a["id"]] = dict(a, companyId=c["companyId"])
        self.versions = {}
        self.packages = packages.PackageStore(self.signing_key)
        for app_id, vers in demo["versions"].items():
            self.set_versions(int(app_id), vers)
        self._make_media()

    def set_versions(self, app_id, versions):
        out = []
        for v in versions:
            v = dict(v)
            if not v.get("packageUrl"):
                path, data = self.packages.add(app_id, v)
                v["packageUrl"] = self.serv_url + path
                v.setdefault("fileSize", packages.size_kb(data))
            for key in ("payload", "links", "packageBase64", "signatureBase64", "truncateAt"):
                v.pop(key, None)
            v.setdefault("isForceUpdate", 0)
            v.setdefault("isFullPackage", 0)
            v.setdefault("updateContent", "")
            v["appId"] = app_id
            out.append(v)
        self.versions[app_id] = out

    def offer_build(self, app_id, ver, full, force, content, dist, keep):
        """Offers version ver of app_id with a package made from the build in
        dist; the workbench lists the application with that version (and, for
        a full package, downloads it from there when it is missing)."""
        data = packages.build_from_dist(dist, app_id, ver, full)
        v = {"ver": ver, "isFullPackage": 1 if full else 0, "isForceUpdate": 1 if force else 0,
             "updateContent": content}
        path, data = self.packages.add(app_id, v, data)
        v.update(packageUrl=self.serv_url + path, fileSize=packages.size_kb(data), appId=app_id)
        kept = [o for o in self.versions.get(app_id, []) if keep and
                (o["ver"], o["isFullPackage"]) != (ver, v["isFullPackage"])]
        self.versions[app_id] = kept + [v]
        if app_id > 0:
            for c in self.companies.values():
                for cat in c["categories"]:
                    for app in cat["apps"]:
                        if app["appId"] == app_id:
                            app["ver"] = ver
                            if full:
                                app["downLoadUrl"] = v["packageUrl"]
        return v

    def _make_media(self):
        m = self.media
        for c in self.companies.values():
            m["/media/%s.png" % c["logo"]] = pictures.banded(96, 96, c["logo"])
            for cat in c["categories"]:
                for app in cat["apps"]:
                    m.setdefault("/media/%s.png" % app["logo"], pictures.banded(64, 64, app["logo"]))
        for b in self.banners:
            m["/media/%s.png" % b["picture"]] = pictures.banded(800, 480, b["picture"])
        for a in self.accounts.values():
            m["/media/%s.png" % a["portrait"]] = pictures.banded(80, 80, a["portrait"])
        for alarm in self.alarms.values():
            self._alarm_picture(alarm)

    def _alarm_picture(self, alarm):
        dev = self.devices.get(alarm["deviceSerial"])
        png = pictures.banded(320, 180, "alarm-%d" % alarm["id"])
        path = "/media/alarm/%d.png" % alarm["id"]
        if alarm.get("encrypted") and dev:
            self.media[path] = pictures.encrypt_alarm_picture(png, dev["validateCode"])
        else:
            self.media[path] = png
        alarm["plainPicture"] = png

    def media_url(self, name):
        return "%s/media/%s.png" % (self.serv_url, name)

    def portrait_url(self, account):
        # Portraits go through one redirect, as the service's picture hosts do.
        return "%s/media/r/%s.png" % (self.serv_url, account["portrait"])

    def alarm_pic_url(self, alarm):
        # The encryption flag never directly follows "?": clients look for it
        # as a "&"-separated piece.
        return "%s/media/alarm/%d.png?dev=%s&isEncrypted=%d" % (
            self.serv_url, alarm["id"], alarm["deviceSerial"], 1 if alarm.get("encrypted") else 0)

    # ---- sessions -------------------------------------------------------
    def default_company(self, account):
        ids = account["companies"]
        for cid in ids:
            if self.companies[cid].get("isDefaultEnv") == 1:
                return cid
        return ids[0] if ids else 0

    def sign_in(self, account, company_id=None):
        """A new sign-in takes over every earlier session of the account."""
        for s in self.sessions:
            if s.mobile == account["mobile"]:
                s.kicked = True
        if company_id is None:
            company_id = self.default_company(account)
        s = Session(self, account, company_id)
        self.sessions.append(s)
        return s

    def check_token(self, token):
        """-> (session, state) with state ok / invalid / expired / kicked."""
        s = self.tokens.get(token)
        if s is None:
            s = self.retired_tokens.get(token)
            if s is None:
                return None, "invalid"
            if s.kicked:
                return s, "kicked"
            if s.retired.get(token, 0) < now():
                return s, "expired"
            return s, "ok"
        if s.kicked:
            return s, "kicked"
        if s.token_expires < now():
            return s, "expired"
        return s, "ok"

    def token_data(self, s):
        account = self.accounts[s.mobile]
        company = self.companies.get(s.company_id, {})
        return {
            "accountType": account.get("accountType", 1),
            "userType": company.get("userType", 1),
            "id": account["id"],
            "token": s.token,
            "token_type": "bearer",
            "refreshToken": s.refresh_token,
            "expiresDate": time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(s.token_expires)),
            "scope": "all",
            "expireTime": str(int(s.token_expires * 1000)),
            "accessToken": s.access_token,
            "trustAccessToken": s.trust_token,
            "appKey": company.get("appKey", ""),
            "orvaneEnv": company.get("orvaneEnv", ""),
            "certStatus": account.get("certStatus", 0),
            "companyId": s.company_id,
            "corpId": company.get("corpId", ""),
            "secretKey": s.secret_key,
        }

    def active_sessions(self):
        return [s for s in self.sessions if not s.kicked]

    # ---- one-time codes ---------------------------------------------------
    def new_sms(self, purpose, mobile):
        # Four digits: the client's code fields take no more.
        code = "%04d" % secrets.randbelow(10000)
        self.sms_codes[(purpose, mobile)] = (code, now() + self.settings["smsCodeLifetimeSeconds"])
        return code

    def check_sms(self, purpose, mobile, code):
        entry = self.sms_codes.get((purpose, mobile))
        return bool(entry) and entry[1] >= now() and secrets.compare_digest(entry[0], str(code))

    def new_captcha(self, indexcode):
        text = "%04d" % secrets.randbelow(10000)
        self.captchas[indexcode] = text
        return text

    # ---- alarms -------------------------------------------------------------
    def new_alarm(self, company_id, overrides):
        devs = [d for d in self.devices.values() if d["companyId"] == company_id]
        serial = overrides.get("deviceSerial") or (devs[0]["deviceSerial"] if devs else "")
        alarm = {
            "id": self.next_alarm_id,
            "deviceSerial": serial,
            "channelNo": 1,
            "alarmType": "移动侦测告警",
            "alarmTime": int(now() * 1000),
            "encrypted": False,
            "isRead": False,
            "companyId": company_id,
        }
        self.next_alarm_id += 1
        for k in ("id", "channelNo", "alarmType", "alarmTime", "encrypted"):
            if k in overrides:
                alarm[k] = overrides[k]
        self.alarms[alarm["id"]] = alarm
        self._alarm_picture(alarm)
        return alarm

    def alarm_item(self, alarm, account):
        dev = self.devices.get(alarm["deviceSerial"], {})
        return {
            "id": alarm["id"],
            "saasUserId": account["saasUserId"],
            "userId": account["id"],
            "alarmType": alarm["alarmType"],
            "picUrl": self.alarm_pic_url(alarm),
            "alarmTime": alarm["alarmTime"],
            "isEncrypt": "1" if alarm.get("encrypted") else "0",
            "deviceSerial": alarm["deviceSerial"],
            "isRead": "1" if alarm.get("isRead") else "0",
            "deviceName": dev.get("deviceName", ""),
            "channelNo": alarm.get("channelNo", 1),
            "createDate": alarm["alarmTime"],
        }

    # ---- failures and the log --------------------------------------------
    def add_failure(self, path, mode, count, extra):
        self.failures.setdefault(path, []).extend([dict(extra, mode=mode)] * count)

    def take_failure(self, path):
        for key in (path, ) + tuple(k for k in self.failures if k.endswith("*") and path.startswith(k[:-1])):
            queue = self.failures.get(key)
            if queue:
                f = queue.pop(0)
                if not queue:
                    del self.failures[key]
                return f
        return None

    def log(self, entry):
        entry["seq"] = len(self.requests) + 1
        entry["time"] = now()
        self.requests.append(entry)
        return entry
