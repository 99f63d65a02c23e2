"""The Noise protocol framework (revision 34) with 25519, ChaChaPoly and SHA256, written from
the framework's published document over the `cryptography` module. It is the test phone's own Noise,
independent of the desktop's, and knows the patterns the companion uses: NN, NNpsk0, NNpsk2, N."""

import hashlib
import hmac

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

DHLEN = 32
HASHLEN = 32
MAX_NONCE = 2**64 - 1

PATTERNS = {
    "N": {"pre_responder": ["s"], "messages": [["e", "es"]], "one_way": True},
    "NN": {"pre_responder": [], "messages": [["e"], ["e", "ee"]], "one_way": False},
    "NNpsk0": {"pre_responder": [], "messages": [["psk", "e"], ["e", "ee"]], "one_way": False},
    "NNpsk2": {"pre_responder": [], "messages": [["e"], ["e", "ee", "psk"]], "one_way": False},
}


class NoiseError(Exception):
    pass


def _raw_public(private):
    return private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


class KeyPair:
    def __init__(self, private_bytes=None):
        self.private = (X25519PrivateKey.from_private_bytes(private_bytes) if private_bytes is not None
                        else X25519PrivateKey.generate())
        self.public = _raw_public(self.private)


def dh(keypair, public_bytes):
    try:
        return keypair.private.exchange(X25519PublicKey.from_public_bytes(public_bytes))
    except ValueError as e:  # a shared secret of zeros
        raise NoiseError("bad key") from e


def hash_(data):
    return hashlib.sha256(data).digest()


def hkdf(chaining_key, input_key_material, outputs):
    temp_key = hmac.new(chaining_key, input_key_material, hashlib.sha256).digest()
    out1 = hmac.new(temp_key, b"\x01", hashlib.sha256).digest()
    out2 = hmac.new(temp_key, out1 + b"\x02", hashlib.sha256).digest()
    if outputs == 2:
        return out1, out2
    out3 = hmac.new(temp_key, out2 + b"\x03", hashlib.sha256).digest()
    return out1, out2, out3


class CipherState:
    def __init__(self, key=None):
        self.k = key
        self.n = 0

    def has_key(self):
        return self.k is not None

    def _nonce(self):
        return b"\x00" * 4 + self.n.to_bytes(8, "little")

    def encrypt_with_ad(self, ad, plaintext):
        if self.k is None:
            return plaintext
        if self.n == MAX_NONCE:
            raise NoiseError("nonce exhausted")
        out = ChaCha20Poly1305(self.k).encrypt(self._nonce(), plaintext, ad)
        self.n += 1
        return out

    def decrypt_with_ad(self, ad, ciphertext):
        if self.k is None:
            return ciphertext
        if self.n == MAX_NONCE:
            raise NoiseError("nonce exhausted")
        try:
            out = ChaCha20Poly1305(self.k).decrypt(self._nonce(), ciphertext, ad)
        except Exception as e:
            raise NoiseError("decryption failed") from e
        self.n += 1
        return out


class SymmetricState:
    def __init__(self, protocol_name):
        name = protocol_name.encode()
        self.h = name.ljust(HASHLEN, b"\x00") if len(name) <= HASHLEN else hash_(name)
        self.ck = self.h
        self.cipher = CipherState()

    def mix_key(self, ikm):
        self.ck, temp_k = hkdf(self.ck, ikm, 2)
        self.cipher = CipherState(temp_k)

    def mix_hash(self, data):
        self.h = hash_(self.h + data)

    def mix_key_and_hash(self, ikm):
        self.ck, temp_h, temp_k = hkdf(self.ck, ikm, 3)
        self.mix_hash(temp_h)
        self.cipher = CipherState(temp_k)

    def encrypt_and_hash(self, plaintext):
        ciphertext = self.cipher.encrypt_with_ad(self.h, plaintext)
        self.mix_hash(ciphertext)
        return ciphertext

    def decrypt_and_hash(self, ciphertext):
        plaintext = self.cipher.decrypt_with_ad(self.h, ciphertext)
        self.mix_hash(ciphertext)
        return plaintext

    def split(self):
        k1, k2 = hkdf(self.ck, b"", 2)
        return CipherState(k1), CipherState(k2)


class HandshakeState:
    def __init__(self, pattern, initiator, prologue=b"", psks=(), s=None, rs=None, e=None):
        self.pattern = PATTERNS[pattern]
        self.protocol_name = "Noise_%s_25519_ChaChaPoly_SHA256" % pattern
        self.initiator = initiator
        self.ss = SymmetricState(self.protocol_name)
        self.ss.mix_hash(prologue)
        self.psks = list(psks)
        self.s = s
        self.rs = rs
        self.fixed_e = e
        self.e = None
        self.re = None
        self.uses_psk = any("psk" in m for m in self.pattern["messages"])
        self.index = 0
        for token in self.pattern["pre_responder"]:
            if token == "s":
                self.ss.mix_hash(self.s.public if not initiator else self.rs)

    def finished(self):
        return self.index >= len(self.pattern["messages"])

    def _my_turn(self):
        return (self.index % 2 == 0) == self.initiator

    def _dh_token(self, token):
        if token == "ee":
            self.ss.mix_key(dh(self.e, self.re))
        elif token == "es":
            self.ss.mix_key(dh(self.e, self.rs) if self.initiator else dh(self.s, self.re))
        else:
            raise NoiseError("unsupported token " + token)

    def write_message(self, payload):
        if self.finished() or not self._my_turn():
            raise NoiseError("out of turn")
        out = b""
        for token in self.pattern["messages"][self.index]:
            if token == "e":
                self.e = KeyPair(self.fixed_e)
                out += self.e.public
                self.ss.mix_hash(self.e.public)
                if self.uses_psk:
                    self.ss.mix_key(self.e.public)
            elif token == "s":
                out += self.ss.encrypt_and_hash(self.s.public)
            elif token == "psk":
                self.ss.mix_key_and_hash(self.psks.pop(0))
            else:
                self._dh_token(token)
        out += self.ss.encrypt_and_hash(payload)
        if len(out) > 65535:
            raise NoiseError("message too long")
        self.index += 1
        return out

    def read_message(self, message):
        if self.finished() or self._my_turn():
            raise NoiseError("out of turn")
        if len(message) > 65535:
            raise NoiseError("message too long")
        for token in self.pattern["messages"][self.index]:
            if token == "e":
                if len(message) < DHLEN:
                    raise NoiseError("message too short")
                self.re, message = message[:DHLEN], message[DHLEN:]
                self.ss.mix_hash(self.re)
                if self.uses_psk:
                    self.ss.mix_key(self.re)
            elif token == "s":
                n = DHLEN + (16 if self.ss.cipher.has_key() else 0)
                if len(message) < n:
                    raise NoiseError("message too short")
                self.rs = self.ss.decrypt_and_hash(message[:n])
                message = message[n:]
            elif token == "psk":
                self.ss.mix_key_and_hash(self.psks.pop(0))
            else:
                self._dh_token(token)
        if self.ss.cipher.has_key() and len(message) < 16:
            raise NoiseError("message too short")
        payload = self.ss.decrypt_and_hash(message)
        self.index += 1
        return payload

    def handshake_hash(self):
        return self.ss.h

    def split(self):
        """The (send, receive) ciphers of this side."""
        c1, c2 = self.ss.split()
        return (c1, c2) if self.initiator else (c2, c1)
