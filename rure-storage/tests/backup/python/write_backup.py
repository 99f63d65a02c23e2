"""Writes a backup file of a store independently of the program: a standalone copy of the
database, a header written by hand (keys in another order, an unknown key, no "iterations"
for the encrypted kind) and, with a password, AES-GCM under a PBKDF2 key."""
import base64
import hashlib
import json
import os
import sqlite3
import struct
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main():
    store, out, magic, password = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "copy.sqlite")
        src = sqlite3.connect(store)
        dst = sqlite3.connect(copy)
        src.backup(dst)
        dst.execute("PRAGMA journal_mode = DELETE")
        clients = dst.execute("SELECT COUNT(*) FROM client").fetchone()[0]
        projects = dst.execute("SELECT COUNT(*) FROM project").fetchone()[0]
        entries = dst.execute("SELECT COUNT(*) FROM time_entry").fetchone()[0]
        dst.close()
        src.close()
        plain = open(copy, "rb").read()
    summary = {"modelVersion": "rure-sqlite-1", "appVersion": "python", "createdAt": "2025-03-01T10:15:30.5+01:00",
               "entries": entries, "projects": projects, "clients": clients, "earliest": None}
    header = {"summary": summary, "note": "written by hand", "schemaVersion": 1}
    if password:
        salt = os.urandom(16)
        nonce = os.urandom(12)
        key = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, 200000, 32)
        payload = nonce + AESGCM(key).encrypt(nonce, plain, None)
        header["encrypted"] = True
        header["salt"] = base64.b64encode(salt).decode()
    else:
        payload = plain
        header["encrypted"] = False
    text = json.dumps(header).encode("utf-8")
    with open(out, "wb") as f:
        f.write(magic.encode() + struct.pack(">I", len(text)) + text + payload)


main()
