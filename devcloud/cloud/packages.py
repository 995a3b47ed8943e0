"""Update packages: ZIP archives built from the small payloads of the demo data,
with a detached Ed25519 signature of the archive bytes when signing is on."""
import io
import math
import zipfile

# Fixed time stamp: the same payload gives the same bytes, size and signature
# on every start.
_STAMP = (2026, 1, 1, 0, 0, 0)


def build_zip(payload):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        for name in sorted(payload):
            info = zipfile.ZipInfo(name, date_time=_STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            zf.writestr(info, payload[name].encode("utf-8"))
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

    def add(self, app_id, version):
        data = build_zip(version.get("payload") or {"version.txt": version["ver"] + "\n"})
        path = package_path(app_id, version["ver"], version.get("isFullPackage") == 1)
        self.files[path] = data
        if self.signing_key is not None:
            self.files[path + ".sig"] = self.signing_key.sign(data)
        return path, data
