#!/usr/bin/env python3
"""NTLM test messages for the EPA token readers, built field by field from the MS-NLMP
structure definitions (NEGOTIATE_MESSAGE 2.2.1.1, AUTHENTICATE_MESSAGE 2.2.1.3, AV_PAIR
2.2.2.1, NTLMv2_CLIENT_CHALLENGE 2.2.2.7, NTLMv2_RESPONSE 2.2.2.8).

  ntlm_fixtures.py build    writes the ntlm_*.bin messages into this folder
  ntlm_fixtures.py verify   reads every message back with struct.unpack (the built ones and
                            curl's captured ones) and checks each field against its description

The reader below is independent of the writer: it walks the fixed fields by their offsets and
checks every security buffer and AV pair against the message bounds."""
import base64
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIGNATURE = b"NTLMSSP\0"

# NegotiateFlags bits (MS-NLMP 2.2.2.5).
UNICODE = 0x00000001
OEM = 0x00000002
REQUEST_TARGET = 0x00000004
NTLM = 0x00000200
ALWAYS_SIGN = 0x00008000
TARGET_INFO = 0x00800000

# AvId values (MS-NLMP 2.2.2.1).
AV_EOL, AV_NB_COMPUTER, AV_NB_DOMAIN, AV_DNS_COMPUTER, AV_DNS_DOMAIN = 0, 1, 2, 3, 4
AV_TIMESTAMP, AV_TARGET_NAME = 7, 9

AUTH_FIXED = 88  # fixed fields, Version and MIC: where the payload starts


def utf16(text):
    return text.encode("utf-16-le")


def av_pairs(pairs):
    """pairs: (id, value bytes) or (id, value bytes, declared length)."""
    out = b""
    for p in pairs:
        av_id, value = p[0], p[1]
        length = p[2] if len(p) > 2 else len(value)
        out += struct.pack("<HH", av_id, length) + value
    return out


def ntlmv2_response(pairs):
    nt_proof = bytes(range(0xA0, 0xB0))          # 16 bytes
    client_challenge = struct.pack("<BBHIQ8sI", 1, 1, 0, 0, 0x01D9000000000000, b"\x11" * 8, 0)
    assert len(nt_proof) + len(client_challenge) == 44
    return nt_proof + client_challenge + av_pairs(pairs)


def negotiate(flags=UNICODE | REQUEST_TARGET | NTLM | ALWAYS_SIGN):
    # Signature, MessageType 1, NegotiateFlags, DomainNameFields, WorkstationFields (no Version).
    return SIGNATURE + struct.pack("<II", 1, flags) + struct.pack("<HHI", 0, 0, 32) * 2


def authenticate(domain, user, workstation, nt_response, flags, lm_response=b"", overrides=None):
    """Payload order: LM, domain, user, workstation, session key (empty), NT response last, so
    that a read past the NT response is a read past the message. overrides maps a descriptor
    offset to (length, offset) written instead of the true ones."""
    fields = [("lm", lm_response), ("domain", domain), ("user", user), ("ws", workstation),
              ("key", b""), ("nt", nt_response)]
    offset = AUTH_FIXED
    placed = {}
    payload = b""
    for name, data in fields:
        placed[name] = (len(data), offset)
        payload += data
        offset += len(data)
    descriptor_offsets = {"lm": 12, "nt": 20, "domain": 28, "user": 36, "ws": 44, "key": 52}
    desc = {}
    for name, at in descriptor_offsets.items():
        desc[at] = (overrides or {}).get(at, placed[name])
    head = SIGNATURE + struct.pack("<I", 3)
    for at in sorted(desc):
        length, off = desc[at]
        head += struct.pack("<HHI", length, length, off)
    head += struct.pack("<I", flags)
    head += struct.pack("<BBHBBBB", 10, 0, 19041, 0, 0, 0, 15)  # Version
    head += b"\0" * 16                                          # MIC
    assert len(head) == AUTH_FIXED
    return head + payload


V2_PAIRS = [(AV_NB_DOMAIN, utf16("DOM")), (AV_DNS_COMPUTER, utf16("host.example")),
            (AV_TARGET_NAME, utf16("HTTP/host.example")), (AV_EOL, b"")]
AUTH_FLAGS = UNICODE | NTLM | ALWAYS_SIGN | TARGET_INFO

# name: (message, expected fields for verify)
FIXTURES = {
    "ntlm_negotiate": (negotiate(), {"type": 1}),
    "ntlm_auth_v2": (
        authenticate(utf16("DOM"), utf16("alice"), utf16("WS"), ntlmv2_response(V2_PAIRS), AUTH_FLAGS),
        {"type": 3, "domain": "DOM", "user": "alice", "target": "HTTP/host.example"}),
    "ntlm_auth_v2_eol_first": (
        authenticate(utf16("DOM"), utf16("alice"), utf16("WS"),
                     ntlmv2_response([(AV_NB_DOMAIN, utf16("DOM")), (AV_EOL, b""),
                                      (AV_TARGET_NAME, utf16("HTTP/host.example"))]), AUTH_FLAGS),
        {"type": 3, "domain": "DOM", "user": "alice", "target": None}),
    "ntlm_auth_v2_avlen_past": (
        authenticate(utf16("DOM"), utf16("alice"), utf16("WS"),
                     ntlmv2_response([(AV_NB_DOMAIN, utf16("DOM")),
                                      (AV_TARGET_NAME, utf16("HTTP/h"), 0x0200)]), AUTH_FLAGS),
        {"type": 3, "domain": "DOM", "user": "alice", "target": "past"}),
    "ntlm_auth_v1": (
        authenticate(utf16("DOM"), utf16("bob"), utf16("WS"), bytes(range(0x30, 0x48)),
                     UNICODE | NTLM | ALWAYS_SIGN, lm_response=bytes(range(0x50, 0x68))),
        {"type": 3, "domain": "DOM", "user": "bob", "nt_length": 24}),
    "ntlm_auth_oem": (
        authenticate("Dom".encode(), "Jörg".encode("utf-8"), b"WS", ntlmv2_response(V2_PAIRS),
                     OEM | NTLM | ALWAYS_SIGN | TARGET_INFO),
        {"type": 3, "domain": "Dom", "user": "Jörg", "unicode": False}),
    "ntlm_auth_jorg": (
        authenticate(utf16("D"), utf16("Jörg"), utf16("WS"), ntlmv2_response(V2_PAIRS), AUTH_FLAGS),
        {"type": 3, "domain": "D", "user": "Jörg"}),
    "ntlm_auth_jurgen": (
        authenticate(utf16("D"), utf16("Jürgen"), utf16("WS"), ntlmv2_response(V2_PAIRS), AUTH_FLAGS),
        {"type": 3, "domain": "D", "user": "Jürgen"}),
    "ntlm_auth_no_domain": (
        authenticate(b"", utf16("U"), utf16("WS"), ntlmv2_response(V2_PAIRS), AUTH_FLAGS),
        {"type": 3, "domain": "", "user": "U"}),
    # UserNameFields: offset 0xFFFFFFF0 and length 0x20 add up to 0x10 in 32 bits.
    "ntlm_auth_wrap": (
        authenticate(utf16("DOM"), utf16("alice"), utf16("WS"), ntlmv2_response(V2_PAIRS), AUTH_FLAGS,
                     overrides={36: (0x20, 0xFFFFFFF0)}),
        {"type": 3, "domain": "DOM", "user": None}),
}


# ---- reader ---------------------------------------------------------------------------------

def security_buffer(msg, at):
    if at + 8 > len(msg):
        return None
    length, _max_length, offset = struct.unpack_from("<HHI", msg, at)
    if offset + length > len(msg):   # Python integers: no wrap-around
        return None
    return msg[offset:offset + length]


def read_av_pairs(response):
    """The NTLMv2 AV pairs: list of (id, value), and whether the list ended properly."""
    pairs = []
    pos = 44
    resp_type, hi_resp_type = struct.unpack_from("<BB", response, 16)
    assert (resp_type, hi_resp_type) == (1, 1), "NTLMv2_CLIENT_CHALLENGE RespType/HiRespType"
    while pos + 4 <= len(response):
        av_id, av_len = struct.unpack_from("<HH", response, pos)
        if av_id == AV_EOL:
            return pairs, True
        if pos + 4 + av_len > len(response):
            return pairs + [(av_id, None)], False
        pairs.append((av_id, response[pos + 4:pos + 4 + av_len]))
        pos += 4 + av_len
    return pairs, False


def read_message(msg):
    assert msg[:8] == SIGNATURE, "signature"
    (msg_type,) = struct.unpack_from("<I", msg, 8)
    out = {"type": msg_type}
    if msg_type == 1:
        (out["flags"],) = struct.unpack_from("<I", msg, 12)
        return out
    if msg_type == 2:  # CHALLENGE_MESSAGE (MS-NLMP 2.2.1.2)
        (out["flags"],) = struct.unpack_from("<I", msg, 20)
        out["target"] = security_buffer(msg, 12).decode("utf-16-le")
        info = security_buffer(msg, 40)
        ids = []
        pos = 0
        while pos + 4 <= len(info):
            av_id, av_len = struct.unpack_from("<HH", info, pos)
            ids.append(av_id)
            pos += 4 + av_len
        assert pos == len(info), "TargetInfo AV pairs"
        out["av_ids"] = ids
        return out
    assert msg_type == 3, "message type"
    assert len(msg) >= 64
    (flags,) = struct.unpack_from("<I", msg, 60)
    out["flags"] = flags
    out["unicode"] = bool(flags & UNICODE)
    codec = "utf-16-le" if out["unicode"] else "utf-8"
    for name, at in (("domain", 28), ("user", 36), ("workstation", 44)):
        raw = security_buffer(msg, at)
        out[name] = None if raw is None else raw.decode(codec, errors="replace")
    nt = security_buffer(msg, 20)
    out["nt_length"] = len(nt)
    if len(nt) > 24:
        pairs, ended = read_av_pairs(nt)
        out["av_ids"] = [p[0] for p in pairs]
        out["av_ended"] = ended
        target = [v for i, v in pairs if i == AV_TARGET_NAME]
        out["target"] = None if not target else ("past" if target[0] is None else target[0].decode("utf-16-le"))
    return out


def check(name, got, expected):
    for key, want in expected.items():
        have = got.get(key)
        if have != want:
            sys.exit(f"{name}: {key} is {have!r}, expected {want!r}")


def build():
    for name, (msg, _) in FIXTURES.items():
        with open(os.path.join(HERE, name + ".bin"), "wb") as f:
            f.write(msg)


def verify():
    for name, (msg, expected) in FIXTURES.items():
        with open(os.path.join(HERE, name + ".bin"), "rb") as f:
            stored = f.read()
        if stored != msg:
            sys.exit(f"{name}.bin differs from what the builder writes")
        check(name, read_message(stored), expected)
        print(f"ok {name}.bin ({len(stored)} bytes)")
    # curl's real messages must read with the same layout.
    curl = {
        "curl_ntlm_negotiate": {"type": 1},
        "curl_ntlm_v2_authenticate": {"type": 3, "unicode": True, "domain": "Dom", "user": "J\u00c3\u00b6rg",
                                      "target": None, "av_ended": True},
        "curl_ntlm_v1_authenticate": {"type": 3, "unicode": True, "domain": "Dom", "user": "J\u00c3\u00b6rg",
                                      "nt_length": 24},
    }
    curl["server_ntlm_v2_challenge"] = {"type": 2, "target": "DOM", "av_ids": [2, 1, 4, 3, 7, 0]}
    curl["server_ntlm_v1_challenge"] = {"type": 2, "target": "DOM", "av_ids": []}
    for name, expected in curl.items():
        with open(os.path.join(HERE, name + ".txt"), "rb") as f:
            value = f.read()
        scheme, token = value.split(b" ", 1)
        assert scheme == b"NTLM", name
        got = read_message(base64.b64decode(token, validate=True))
        check(name, got, expected)
        print(f"ok {name}.txt: {got}")


if __name__ == "__main__":
    {"build": build, "verify": verify}[sys.argv[1]]()
