"""Opens a backup file independently of the program: parses the container, derives the key
with hashlib's PBKDF2 and decrypts with AES-GCM from the cryptography package, then counts
rows of the database inside. Prints one JSON object."""
import base64
import hashlib
import json
import sqlite3
import struct
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main():
    path, password = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    magic = data[:8]
    assert magic in (b"ZAMTBK02", b"ZAMTBK01"), magic
    (n,) = struct.unpack(">I", data[8:12])
    header = json.loads(data[12:12 + n].decode("utf-8"))
    payload = data[12 + n:]
    if header["encrypted"]:
        salt = base64.b64decode(header["salt"], validate=True)
        iterations = header.get("iterations") or 200000
        key = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, iterations, 32)
        plain = AESGCM(key).decrypt(payload[:12], payload[12:], None)
    else:
        plain = payload
    assert plain[:16] == b"SQLite format 3\x00"
    with tempfile.NamedTemporaryFile(suffix=".sqlite") as f:
        f.write(plain)
        f.flush()
        db = sqlite3.connect(f.name)
        counts = {t: db.execute("SELECT COUNT(*) FROM " + t).fetchone()[0]
                  for t in ("client", "project", "time_entry")}
        mode = db.execute("PRAGMA journal_mode").fetchone()[0]
        db.close()
    print(json.dumps({"magic": magic.decode(), "header_keys": list(header.keys()),
                      "summary_keys": list(header["summary"].keys()), "iterations": header.get("iterations"),
                      "salt_len": len(base64.b64decode(header["salt"])) if header.get("salt") else 0,
                      "counts": counts, "journal_mode": mode, "payload_len": len(payload),
                      "plain_len": len(plain)}))


main()
