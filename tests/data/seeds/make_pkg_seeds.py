#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_pkg into tests/data/seeds/pkg/: one valid packet of every command in both
directions, laid out from the packet format (marker, 68-byte header, signature section, body, TLV section,
marker; integers big-endian), independently of the program's codec. Run from anywhere; stdlib only."""
import hashlib
import os
import struct

SIGNATURE_KEY = b"hjwqeru@#@7pmvbzta"
MAGIC_KEY = b"pLx*rt4826g&^19k53\0\0"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pkg")


def packet(cmd, seq, body, ret=0, tlv=b"\0"):
    header = struct.pack(">IIHHBBH", cmd, seq, 0, 0, ret, 0, 1) + bytes(52)
    digest = hashlib.md5(b"%d-%d-" % (cmd, seq) + SIGNATURE_KEY).digest()
    signature = struct.pack(">BH", 2, 16) + digest
    tobodylen = 1 + len(header) + len(signature) + len(body)
    pkglen = tobodylen + len(tlv) + 1
    header = header[:8] + struct.pack(">HH", pkglen, tobodylen) + header[12:]
    return b"[" + header + signature + body + tlv + b"]"


def scramble(body, q):
    key = struct.pack("<I", q)
    whole = len(body) // 4 * 4
    return bytes(b ^ key[i % 4] if i < whole else b for i, b in enumerate(body))


def text_field(text, size):
    return text + bytes(size - len(text))


def main():
    os.makedirs(OUT, exist_ok=True)
    q = 1700000000 // 100
    magic = bytes(b ^ struct.pack("<I", q)[i % 4] for i, b in enumerate(MAGIC_KEY))
    seeds = {
        "login_request": packet(400, 4660, text_field(b"alice", 32)
                                + text_field(hashlib.md5(b"secret").hexdigest().encode(), 40) + magic),
        "login_response_accept": packet(400, 4661, scramble(
            struct.pack(">IIIHIBII", 1, 2, 0, 0, 3, 1, 4661, 0xBADF00D) + bytes(32), q)),
        "login_response_redirect": packet(400, 4662, scramble(
            struct.pack(">II", 1, 2) + bytes([1, 0, 0, 10]) + struct.pack(">HIBII", 48110, 3, 0, 4662, 5)
            + bytes(32), q)),
        "login_refused_with_text": packet(400, 4663, b"", ret=18,
                                          tlv=b"\x01" + struct.pack(">HH", 5, 8) + b"bad user"),
        "login_magic_refused": packet(400, 4664, b"", ret=29),
        "keepalive": packet(401, 7, struct.pack(">HIIII", 500, 0xA1B2C3D4, 0x11, 0x22, 0x33) + bytes(16)),
        "keepalive_response": packet(401, 8, scramble(struct.pack(">IIII", 9, 10, 8, 11) + bytes(32), q)),
        "warn_info": packet(402, 66, scramble(struct.pack(">IIIB", 66, 1700000123, 1234, 3)
                                              + text_field(b"cpu high on host-7", 512), q)),
        "warn_ack": packet(402, 16, struct.pack(">IIIIII", 16, 1700000123, 1234, 0x22, 0x33, 0x11) + bytes(32)),
        "push_warn_full_text": packet(403, 67, scramble(struct.pack(">III", 67, 1700000124, 1235) + b"A" * 512, q),
                                      tlv=b"\x02" + struct.pack(">HH", 7, 2) + b"BB" + struct.pack(">HH", 5, 0)),
        "smallest": packet(401, 1, b""),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
