"""The test phone's Noise against the published vectors: every ciphertext byte and the
handshake hash, both sides. Usage: noise_vectors_test.py VECTORS.json"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import noise  # noqa: E402


def side(v, initiator):
    prefix = "init_" if initiator else "resp_"
    get = lambda name: v.get(prefix + name)  # noqa: E731
    static = get("static")
    remote = get("remote_static")
    eph = get("ephemeral")
    return noise.HandshakeState(
        v["protocol_name"].split("_")[1],
        initiator,
        prologue=bytes.fromhex(get("prologue")),
        psks=[bytes.fromhex(p) for p in get("psks") or []],
        s=noise.KeyPair(bytes.fromhex(static)) if static else None,
        rs=bytes.fromhex(remote) if remote else None,
        e=bytes.fromhex(eph) if eph else None,
    )


def check(v):
    init, resp = side(v, True), side(v, False)
    one_way = noise.PATTERNS[v["protocol_name"].split("_")[1]]["one_way"]
    transport = None
    for i, m in enumerate(v["messages"]):
        payload = bytes.fromhex(m["payload"])
        from_init = one_way or i % 2 == 0
        if transport is None:
            writer, reader = (init, resp) if from_init else (resp, init)
            wire = writer.write_message(payload)
            read = reader.read_message(wire)
            if init.finished():
                assert resp.finished()
                assert init.handshake_hash().hex() == v["handshake_hash"], "handshake hash"
                assert resp.handshake_hash() == init.handshake_hash()
                transport = (init.split(), resp.split())
        else:
            (i_send, i_recv), (r_send, r_recv) = transport
            writer, reader = (i_send, r_recv) if from_init else (r_send, i_recv)
            wire = writer.encrypt_with_ad(b"", payload)
            read = reader.decrypt_with_ad(b"", wire)
        assert wire.hex() == m["ciphertext"], "message %d of %s" % (i, v["protocol_name"])
        assert read == payload


def main():
    with open(sys.argv[1]) as f:
        vectors = json.load(f)["vectors"]
    for v in vectors:
        check(v)
        print("ok", v["protocol_name"])
    assert len(vectors) == 4


if __name__ == "__main__":
    main()
