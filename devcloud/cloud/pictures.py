"""Small real PNG pictures made at start: logos, banners, portraits, alarm
snapshots and captchas. No imaging library is needed for flat shapes."""
import base64
import hashlib
import struct
import zlib

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(width, height, rows):
    """rows: iterable of height byte strings of width*3 RGB bytes."""
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + _chunk(b"IDAT", zlib.compress(raw, 9))
            + _chunk(b"IEND", b""))


def _colour(seed):
    digest = hashlib.md5(seed.encode("utf-8")).digest()
    return bytes((64 + digest[0] % 160, 64 + digest[1] % 160, 64 + digest[2] % 160))


def banded(width, height, seed):
    """A picture with a colour of its own (derived from seed) and a lighter band,
    so that two pictures are told apart at a glance and by their bytes."""
    base = _colour(seed)
    light = bytes(min(255, c + 60) for c in base)
    plain = base * width
    stripe = base * (width // 3) + light * (width - 2 * (width // 3)) + base * (width // 3)
    rows = []
    for y in range(height):
        rows.append(stripe if height // 3 <= y < 2 * height // 3 else plain)
    return encode_png(width, height, rows)


# 3x5 digits for the captcha.
_DIGITS = {
    "0": ["111", "101", "101", "101", "111"],
    "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"],
    "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"],
    "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"],
    "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"],
    "9": ["111", "101", "111", "001", "111"],
}


def captcha(text, scale=4):
    """Draws the digits of text on a light background (72 x 30 is what the
    dialog shows; the picture keeps that aspect)."""
    width, height = 80, 30
    pixels = [[(0xEE, 0xF2, 0xFF) for _ in range(width)] for _ in range(height)]
    # A few noise lines so that it looks like what it is.
    for x in range(width):
        y = (x * 7 + len(text) * 3) % height
        pixels[y][x] = (0xB8, 0xBC, 0xCC)
    x0 = 4
    for ch in text:
        glyph = _DIGITS.get(ch)
        if glyph:
            for gy, line in enumerate(glyph):
                for gx, bit in enumerate(line):
                    if bit == "1":
                        for dy in range(scale):
                            for dx in range(scale):
                                px, py = x0 + gx * scale + dx, 5 + gy * scale + dy
                                if px < width and py < height:
                                    pixels[py][px] = (0x33, 0x44, 0x99)
        x0 += 3 * scale + 6
    rows = [b"".join(bytes(p) for p in row) for row in pixels]
    return encode_png(width, height, rows)


def encrypt_alarm_picture(png, validate_code):
    """Encrypted alarm pictures: AES-128-CBC with PKCS#7, key = MD5 of the
    device's validate code, the IV leads the file."""
    key = hashlib.md5(validate_code.encode("utf-8")).digest()
    # The same picture is enciphered the same way in every run, so a test
    # that deciphers it with a wrong code always meets the same bytes: with a
    # random IV, one run in about 256 ends in valid padding by chance.
    iv = hashlib.sha256(b"alarm-picture-iv" + key + png).digest()[:16]
    padder = padding.PKCS7(128).padder()
    data = padder.update(png) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + enc.update(data) + enc.finalize()


def encrypt_validate_code(validate_code, secret_key):
    """The validate code of a pushed alarm: AES-128-ECB under the first 16
    bytes of the session's secret key (zero-filled when shorter), PKCS#7,
    base64."""
    key = secret_key.encode("utf-8")[:16].ljust(16, b"\x00")
    padder = padding.PKCS7(128).padder()
    data = padder.update(validate_code.encode("utf-8")) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return base64.b64encode(enc.update(data) + enc.finalize()).decode("ascii")
