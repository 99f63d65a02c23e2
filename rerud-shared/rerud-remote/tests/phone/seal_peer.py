"""The other side of a sealed payload, from the Noise code of the test phone.

seal_peer.py seal <recipient public hex> <payload hex> <context> <app> [<ephemeral private hex>]
seal_peer.py open <private hex> <sealed hex> <context> <app>
Prints the sealed message or the payload in hex; an unopenable message prints "nothing".
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import noise  # noqa: E402


def prologue(context, app):
    return b"rerud-remote/v2/seal" + context.encode() + app.encode()


def main():
    mode = sys.argv[1]
    if mode == "seal":
        public, payload, context, app = sys.argv[2:6]
        e = bytes.fromhex(sys.argv[6]) if len(sys.argv) > 6 else None
        hs = noise.HandshakeState("N", True, prologue=prologue(context, app), rs=bytes.fromhex(public), e=e)
        print(hs.write_message(bytes.fromhex(payload)).hex())
    else:
        private, sealed, context, app = sys.argv[2:6]
        hs = noise.HandshakeState("N", False, prologue=prologue(context, app), s=noise.KeyPair(bytes.fromhex(private)))
        try:
            print(hs.read_message(bytes.fromhex(sealed)).hex())
        except Exception:
            print("nothing")


main()
