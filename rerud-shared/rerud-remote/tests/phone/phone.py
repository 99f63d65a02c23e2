"""A phone companion for the end-to-end tests, written apart from the desktop's code: it connects
to 127.0.0.1 only, sends the hello with its keyed hint, runs the initiator's side of
Noise_NNpsk0_25519_ChaChaPoly_SHA256 (noise.py) and then follows a script of steps, printing one
JSON line per event for the test to check.

Usage: phone.py PORT < SCRIPT.json
The script is a list of steps:
  {"hello": KEY_HEX}                 hello and handshake; prints the raw reply and the claim code
  {"hello_bytes": HEX}               any hello frame instead of a proper one
  {"raw": HEX}                       raw bytes on the stream
  {"send": MSG, "body_hex": HEX}     one message (compact JSON header, optional body)
  {"recv": N}                        the next N messages
  {"offer": ITEM, "content": TEXT}   an offer answered chunk by chunk until delivered, rejected or later
  {"read_to_end": true}              everything until the desktop closes, as hex
"""

import base64
import hashlib
import hmac
import json
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import noise  # noqa: E402

CHUNK = 32768


def emit(event):
    sys.stdout.write(json.dumps(event, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Phone:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.send_cipher = None
        self.recv_cipher = None

    def write_frame(self, payload):
        self.sock.sendall(struct.pack(">I", len(payload)) + payload)

    def read_exact(self, n):
        out = b""
        while len(out) < n:
            part = self.sock.recv(n - len(out))
            if not part:
                return None
            out += part
        return out

    def read_frame(self):
        head = self.read_exact(4)
        if head is None:
            return None
        (n,) = struct.unpack(">I", head)
        return self.read_exact(n) if n else b""

    def hello(self, key):
        nonce = os.urandom(16)
        hint = hmac.new(key, b"rerud-remote/v1/hint" + nonce, hashlib.sha256).digest()[:16]
        hs = noise.HandshakeState("NNpsk0", True, prologue=b"rerud-remote/v1" + nonce + hint, psks=[key])
        self.write_frame(b"SRM1" + nonce + hint + hs.write_message(b""))
        head = self.read_exact(4)
        if head is None:
            emit({"reply": None})
            return
        (n,) = struct.unpack(">I", head)
        body = self.read_exact(n) or b""
        emit({"reply": (head + body).hex()})
        if n == 49 and body[0] == 0:
            hs.read_message(body[1:])
            h = hs.handshake_hash()
            code = int.from_bytes(h[:4], "big") % 1000000
            self.send_cipher, self.recv_cipher = hs.split()
            emit({"claim_code": "%03d %03d" % (code // 1000, code % 1000)})

    def send(self, msg, body=b""):
        header = json.dumps(msg, separators=(",", ":"), ensure_ascii=False).encode()
        frame = struct.pack(">I", len(header)) + header + body
        self.write_frame(self.send_cipher.encrypt_with_ad(b"", frame))

    def recv(self):
        ct = self.read_frame()
        if ct is None:
            return None
        frame = self.recv_cipher.decrypt_with_ad(b"", ct)
        (n,) = struct.unpack(">I", frame[:4])
        return json.loads(frame[4:4 + n].decode()), frame[4 + n:]

    def recv_event(self):
        got = self.recv()
        if got is None:
            emit({"eof": True})
            return None
        msg, body = got
        event = {"msg": msg, "body_len": len(body)}
        if msg.get("t") == "new_key":
            key = msg["key"]
            event["key_bytes"] = len(base64.urlsafe_b64decode(key + "=" * (-len(key) % 4)))
        emit(event)
        return msg

    def offer(self, item, content):
        item = dict(item)
        item.setdefault("plain_len", len(content))
        item.setdefault("sha256", hashlib.sha256(content).hexdigest())
        self.send({"t": "offer", "item": item})
        while True:
            msg = self.recv_event()
            if msg is None or msg["t"] != "need":
                return
            count = max(1, -(-len(content) // CHUNK))
            for i in range(msg["from"], count):
                self.send({"t": "chunk", "item_id": item["item_id"], "index": i}, content[i * CHUNK:(i + 1) * CHUNK])


def main():
    port = int(sys.argv[1])
    script = json.load(sys.stdin)
    phone = Phone(port)
    for step in script:
        if "hello" in step:
            phone.hello(bytes.fromhex(step["hello"]))
        elif "hello_bytes" in step:
            phone.write_frame(bytes.fromhex(step["hello_bytes"]))
        elif "raw" in step:
            phone.sock.sendall(bytes.fromhex(step["raw"]))
        elif "send" in step:
            phone.send(step["send"], bytes.fromhex(step.get("body_hex", "")))
        elif "recv" in step:
            for _ in range(step["recv"]):
                if phone.recv_event() is None:
                    break
        elif "offer" in step:
            phone.offer(step["offer"], step["content"].encode())
        elif "read_to_end" in step:
            data = b""
            while True:
                part = phone.sock.recv(65536)
                if not part:
                    break
                data += part
            emit({"rest": data.hex()})
    phone.sock.close()


if __name__ == "__main__":
    main()
