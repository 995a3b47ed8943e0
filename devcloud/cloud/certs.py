"""Keys and certificates of the development cloud.

They live in a home folder that outlasts single runs, so that the CA only has
to be trusted once per machine. Several servers may start at the same moment
(tests run in parallel), hence the lock around generation.
"""
import base64
import datetime
import errno
import fcntl
import ipaddress
import os
import stat
from contextlib import contextmanager

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
from cryptography.x509.oid import NameOID

from .safefile import write_file

CA_NAME = "Velorn Development Cloud CA"
SERVER_HOSTS = ("127.0.0.1", "localhost")
# Renew the server certificate well before it expires; the CA stays.
RENEW_BEFORE = datetime.timedelta(days=30)


def home_dir():
    path = os.environ.get("VELORN_DEVCLOUD_HOME") or os.path.join(
        os.path.expanduser("~"), ".velorn-devcloud")
    os.makedirs(path, mode=0o700, exist_ok=True)
    return path


def _refuse(path, why):
    raise SystemExit("devcloud: %s %s; the cloud uses only files of its own user that nobody else can "
                     "write: remove it, or choose a VELORN_DEVCLOUD_HOME of your own" % (path, why))


def check_own(fd, path):
    """Stops the cloud unless the opened file is a regular file of this user
    that no other user can write. The home folder may be one that others can
    write to (VELORN_DEVCLOUD_HOME): a CA, a server key or a signing key that
    someone else put there first would otherwise become this cloud's, and the
    signing key would end up in the client's Config.ini."""
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        _refuse(path, "is not a regular file")
    _check_owner(st, path)


def _check_owner(st, path):
    if st.st_uid != os.geteuid():
        _refuse(path, "belongs to user %d, not to this user (%d)" % (st.st_uid, os.geteuid()))
    if st.st_mode & 0o022:
        _refuse(path, "can be written by other users (mode %04o)" % stat.S_IMODE(st.st_mode))


def _open_own(path, flags):
    """A descriptor of path after check_own, never through a link; None when
    there is no such file."""
    try:
        # O_NONBLOCK: a FIFO put there must not hold the start up.
        fd = os.open(path, flags | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK)
    except FileNotFoundError:
        return None
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise SystemExit("devcloud: %s is a link, not opened; remove it" % path)
        if e.errno == errno.EACCES:
            # Another user's file that this user may not open: the name is
            # looked at only to say so, what refuses it is the open.
            try:
                owner = os.lstat(path).st_uid
            except OSError:
                raise e
            if owner != os.geteuid():
                _refuse(path, "belongs to user %d, not to this user (%d)" % (owner, os.geteuid()))
        raise
    try:
        check_own(fd, path)
    except BaseException:
        os.close(fd)
        raise
    return fd


def own_folder(path):
    """An open descriptor of a folder of this user's that no other user can
    write, made (mode 0700) when missing. The run's state folder lies in the
    home folder, which others may share: one that another user made first,
    or a link to one, would take Config.ini with the signing key, and its
    owner could replace that file afterwards."""
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError as e:
        # With O_DIRECTORY the kernel answers a link with ENOTDIR: the name
        # is looked at only to say which it is.
        if e.errno in (errno.ELOOP, errno.ENOTDIR) and os.path.islink(path):
            raise SystemExit("devcloud: %s is a link, not opened; remove it" % path)
        if e.errno == errno.ENOTDIR:
            _refuse(path, "is not a folder")
        raise
    try:
        _check_owner(os.fstat(fd), path)
    except BaseException:
        os.close(fd)
        raise
    return fd


def read_own(path):
    """The bytes of one of the cloud's own files (see check_own), or None when
    it does not exist."""
    fd = _open_own(path, os.O_RDONLY)
    if fd is None:
        return None
    with os.fdopen(fd, "rb") as f:
        return f.read()


@contextmanager
def open_own(path):
    """An open descriptor of one of the cloud's own files, for libraries that
    want a file name: /proc/self/fd/N names what was checked, whatever is
    put at path afterwards."""
    fd = _open_own(path, os.O_RDONLY)
    if fd is None:
        raise SystemExit("devcloud: %s is missing" % path)
    try:
        yield "/proc/self/fd/%d" % fd
    finally:
        os.close(fd)


def _open_lock(path):
    # Never with O_CREAT on a name that exists: in a sticky folder the kernel
    # refuses O_CREAT on another user's link before O_NOFOLLOW is looked at,
    # which would hide what stands there behind "Permission denied".
    while True:
        fd = _open_own(path, os.O_RDWR)
        if fd is not None:
            return fd
        try:
            return os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        except FileExistsError:
            continue


@contextmanager
def _locked(home):
    # Opened without truncating and never through a link: the home folder
    # may be one that others can write to (VELORN_DEVCLOUD_HOME).
    fd = _open_lock(os.path.join(home, ".lock"))
    with os.fdopen(fd, "r+b") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def _write_private(path, data):
    write_file(path, data, 0o600)


def _write_public(path, data):
    write_file(path, data, 0o644)


def _now():
    return datetime.datetime.now(datetime.timezone.utc)


def _make_ca(home):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, CA_NAME),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Velorn")])
    now = _now()
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                         content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False,
                                         encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
            .sign(key, hashes.SHA256()))
    key_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
    cert_pem = cert.public_bytes(serialization.Encoding.PEM)
    _write_private(os.path.join(home, "ca.key"), key_pem)
    _write_public(os.path.join(home, "ca.pem"), cert_pem)
    return cert_pem, key_pem


def _server_cert_fresh(cert_pem, key_pem, ca_pem):
    if cert_pem is None or key_pem is None:
        return False
    cert = x509.load_pem_x509_certificate(cert_pem)
    ca = x509.load_pem_x509_certificate(ca_pem)
    if cert.issuer != ca.subject:
        return False
    return cert.not_valid_after.replace(tzinfo=datetime.timezone.utc) - _now() > RENEW_BEFORE


def _make_server_cert(home, ca_pem, ca_key_pem):
    ca_key = serialization.load_pem_private_key(ca_key_pem, password=None)
    ca = x509.load_pem_x509_certificate(ca_pem)
    key = ec.generate_private_key(ec.SECP256R1())
    now = _now()
    alt = [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
            .issuer_name(ca.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=397))
            .add_extension(x509.SubjectAlternativeName(alt), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
            .sign(ca_key, hashes.SHA256()))
    _write_private(os.path.join(home, "server.key"), key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    _write_public(os.path.join(home, "server.pem"), cert.public_bytes(serialization.Encoding.PEM))


def ensure(home=None):
    """Creates what is missing; returns the paths of CA, server cert and key.
    Every file that is there already is checked (check_own), also the ones
    nothing has to be made of."""
    home = home or home_dir()
    with _locked(home):
        ca_pem = read_own(os.path.join(home, "ca.pem"))
        ca_key = read_own(os.path.join(home, "ca.key"))
        cert_pem = read_own(os.path.join(home, "server.pem"))
        key_pem = read_own(os.path.join(home, "server.key"))
        sign_pem = read_own(os.path.join(home, "sign.key"))
        if ca_pem is None or ca_key is None:
            ca_pem, ca_key = _make_ca(home)
        if not _server_cert_fresh(cert_pem, key_pem, ca_pem):
            _make_server_cert(home, ca_pem, ca_key)
        if sign_pem is None:
            key = ed25519.Ed25519PrivateKey.generate()
            _write_private(os.path.join(home, "sign.key"), key.private_bytes(
                serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    return {
        "ca": os.path.join(home, "ca.pem"),
        "cert": os.path.join(home, "server.pem"),
        "key": os.path.join(home, "server.key"),
        "sign": os.path.join(home, "sign.key"),
    }


def load_server_chain(ctx, paths):
    """The server certificate and key into an SSL context, read from checked
    descriptors."""
    with open_own(paths["cert"]) as cert, open_own(paths["key"]) as key:
        ctx.load_cert_chain(cert, key)


def load_signing_key(path):
    data = read_own(path)
    if data is None:
        raise SystemExit("devcloud: %s is missing" % path)
    return serialization.load_pem_private_key(data, password=None)


def public_key_base64(signing_key):
    raw = signing_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode("ascii")


if __name__ == "__main__":
    for k, v in ensure().items():
        print(k, v)
