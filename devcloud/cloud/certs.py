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


@contextmanager
def _locked(home):
    # Opened without truncating and never through a link: the home folder
    # may be one that others can write to (VELORN_DEVCLOUD_HOME).
    path = os.path.join(home, ".lock")
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise SystemExit("devcloud: %s is a link, not opened; remove it" % path)
        raise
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


def _load_cert(path):
    with open(path, "rb") as f:
        return x509.load_pem_x509_certificate(f.read())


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
    _write_private(os.path.join(home, "ca.key"), key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    _write_public(os.path.join(home, "ca.pem"), cert.public_bytes(serialization.Encoding.PEM))


def _server_cert_fresh(home):
    path = os.path.join(home, "server.pem")
    if not os.path.exists(path) or not os.path.exists(os.path.join(home, "server.key")):
        return False
    cert = _load_cert(path)
    ca = _load_cert(os.path.join(home, "ca.pem"))
    if cert.issuer != ca.subject:
        return False
    return cert.not_valid_after.replace(tzinfo=datetime.timezone.utc) - _now() > RENEW_BEFORE


def _make_server_cert(home):
    with open(os.path.join(home, "ca.key"), "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), password=None)
    ca = _load_cert(os.path.join(home, "ca.pem"))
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
    """Creates what is missing; returns the paths of CA, server cert and key."""
    home = home or home_dir()
    with _locked(home):
        if not (os.path.exists(os.path.join(home, "ca.pem")) and os.path.exists(os.path.join(home, "ca.key"))):
            _make_ca(home)
        if not _server_cert_fresh(home):
            _make_server_cert(home)
        if not os.path.exists(os.path.join(home, "sign.key")):
            key = ed25519.Ed25519PrivateKey.generate()
            _write_private(os.path.join(home, "sign.key"), key.private_bytes(
                serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    return {
        "ca": os.path.join(home, "ca.pem"),
        "cert": os.path.join(home, "server.pem"),
        "key": os.path.join(home, "server.key"),
        "sign": os.path.join(home, "sign.key"),
    }


def load_signing_key(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def public_key_base64(signing_key):
    raw = signing_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode("ascii")


if __name__ == "__main__":
    for k, v in ensure().items():
        print(k, v)
