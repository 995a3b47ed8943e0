"""Update packages: ZIP archives built from the small payloads of the demo data,
with a detached Ed25519 signature of the archive bytes when signing is on."""
import base64
import io
import math
import os
import zipfile

# Fixed time stamp: the same payload gives the same bytes, size and signature
# on every start.
_STAMP = (2026, 1, 1, 0, 0, 0)


def build_zip(payload, links=None):
    """Text files (names as given, "../x" and "/x" included, so that tests can
    offer hostile archives) and, in links, symbolic links name -> target."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        for name in sorted(payload):
            info = zipfile.ZipInfo(name, date_time=_STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            zf.writestr(info, payload[name].encode("utf-8"))
        for name in sorted(links or {}):
            info = zipfile.ZipInfo(name, date_time=_STAMP)
            info.create_system = 3
            info.external_attr = 0o120777 << 16
            zf.writestr(info, links[name].encode("utf-8"))
    return buf.getvalue()


def size_kb(data):
    """Package sizes travel in kilobytes, rounded up so a package is never 0."""
    return max(1, math.ceil(len(data) / 1024))


def package_path(app_id, ver, full):
    return "/packages/%d/%s/%s.zip" % (app_id, ver, "full" if full else "inc")


class PackageStore:
    def __init__(self, signing_key=None):
        self.signing_key = signing_key
        self.files = {}  # path -> bytes (".sig" paths included)
        self.truncate = {}  # path -> bytes sent before the connection drops

    def add(self, app_id, version, data=None):
        if data is None and version.get("packageBase64") is not None:
            data = base64.b64decode(version["packageBase64"])
        if data is None:
            data = build_zip(version.get("payload") or {"version.txt": version["ver"] + "\n"},
                             version.get("links"))
        path = package_path(app_id, version["ver"], version.get("isFullPackage") == 1)
        self.files[path] = data
        self.truncate.pop(path, None)
        if version.get("truncateAt") is not None:
            self.truncate[path] = int(version["truncateAt"])
        if version.get("signatureBase64") is not None:
            self.files[path + ".sig"] = base64.b64decode(version["signatureBase64"])
        elif self.signing_key is not None:
            self.files[path + ".sig"] = self.signing_key.sign(data)
        return path, data


# Packages made from a real build's program folder ("dist"): what each
# application's files are, relative to the program folder, and which program
# a full package's installer waits for.
BUILD_APPS = {
    0: {"target": "", "mainExe": "Velorn.exe", "files": ["Velorn.exe", "Patchpilot.dll"]},
    1: {"target": "module/Monitor", "mainExe": "Monitor.exe"},
    1003: {"target": "module/Huddlex", "mainExe": "Huddlex.exe"},
    1008: {"target": "module/Corvel", "mainExe": "Corvel.exe"},
}
INSTALLER = "Setup.exe"


def _build_files(dist, app_id):
    spec = BUILD_APPS[app_id]
    base = os.path.join(dist, spec["target"]) if spec["target"] else dist
    if not os.path.isfile(os.path.join(base, spec["mainExe"])):
        raise ValueError("the build has no %s" % os.path.join(base, spec["mainExe"]))
    out = []
    if "files" in spec:
        for name in spec["files"]:
            out.append((name, os.path.join(base, name)))
        return out
    for root, dirs, files in os.walk(base):
        # What the programs write at run time is no part of a package.
        dirs[:] = sorted(d for d in dirs if d not in ("log", "CSC", "dump"))
        for name in sorted(files):
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path) or name.endswith((".log", ".dmp")):
                continue
            out.append((os.path.relpath(path, base).replace(os.sep, "/"), path))
    return out


def _add_file(zf, name, path):
    info = zipfile.ZipInfo(name, date_time=_STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = (0o755 if os.stat(path).st_mode & 0o111 else 0o644) << 16
    with open(path, "rb") as f:
        zf.writestr(info, f.read(), compresslevel=1)


def build_from_dist(dist, app_id, ver, full):
    """A package of application app_id made from the build output in dist:
    incremental = its files; full = the installer (the build's Patchswap with
    its library), setup.ini and the files below "files/"."""
    if app_id not in BUILD_APPS:
        raise ValueError("no build files known for application %d" % app_id)
    spec = BUILD_APPS[app_id]
    files = _build_files(dist, app_id)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        if full:
            _add_file(zf, INSTALLER, os.path.join(dist, "Patchswap", "Patchswap.exe"))
            _add_file(zf, "Patchpilot.dll", os.path.join(dist, "Patchpilot.dll"))
            ini = "[Setup]\nAppId=%d\nTarget=%s\nMainExe=%s\nVersion=%s\n" % (
                app_id, spec["target"], spec["mainExe"], ver)
            info = zipfile.ZipInfo("setup.ini", date_time=_STAMP)
            info.external_attr = 0o644 << 16
            zf.writestr(info, ini.encode("utf-8"))
        for name, path in files:
            _add_file(zf, ("files/" + name) if full else name, path)
    return buf.getvalue()
