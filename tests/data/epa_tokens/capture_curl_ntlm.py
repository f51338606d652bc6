#!/usr/bin/env python3
"""Captures curl's real NTLM messages: a loopback HTTP/1.1 server answers curl --ntlm's
NEGOTIATE with a fixed CHALLENGE (MS-NLMP 2.2.1.2), once with target info (curl then sends an
NTLMv2 AUTHENTICATE) and once without (a 24-byte NtChallengeResponse), and writes the
"Authorization" values curl sent:

  curl_ntlm_negotiate.txt, curl_ntlm_v2_authenticate.txt, curl_ntlm_v1_authenticate.txt

and the server's two "WWW-Authenticate" values: server_ntlm_v2_challenge.txt (target info and
extended session security, so curl answers with NTLMv2) and server_ntlm_v1_challenge.txt.

The user is "Dom\\Jörg" (UTF-8 on the command line). Run ntlm_fixtures.py verify afterwards."""
import base64
import http.server
import os
import socket
import struct
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ntlm_fixtures as nf  # noqa: E402

SERVER_CHALLENGE = bytes([0x5A, 0x17, 0xC3, 0x08, 0x9E, 0x44, 0x21, 0xB6])
FILETIME = 0x01D9A00000000000  # a fixed MsvAvTimestamp
EXTENDED_SESSION_SECURITY = 0x00080000  # NegotiateFlags bit L (MS-NLMP 2.2.2.5)


def challenge(with_target_info):
    target_name = nf.utf16("DOM")
    info = b""
    flags = nf.UNICODE | nf.REQUEST_TARGET | nf.NTLM | nf.ALWAYS_SIGN | 0x00010000  # TargetTypeDomain
    if with_target_info:
        # curl answers with NTLMv2 when the server offers extended session security.
        flags |= nf.TARGET_INFO | EXTENDED_SESSION_SECURITY
        info = nf.av_pairs([(nf.AV_NB_DOMAIN, nf.utf16("DOM")), (nf.AV_NB_COMPUTER, nf.utf16("SERVER")),
                            (nf.AV_DNS_DOMAIN, nf.utf16("dom.example")),
                            (nf.AV_DNS_COMPUTER, nf.utf16("server.dom.example")),
                            (nf.AV_TIMESTAMP, struct.pack("<Q", FILETIME)), (nf.AV_EOL, b"")])
    fixed = 56  # Signature, MessageType, TargetNameFields, NegotiateFlags, ServerChallenge,
                # Reserved, TargetInfoFields, Version
    msg = nf.SIGNATURE + struct.pack("<I", 2)
    msg += struct.pack("<HHI", len(target_name), len(target_name), fixed)
    msg += struct.pack("<I", flags) + SERVER_CHALLENGE + b"\0" * 8
    msg += struct.pack("<HHI", len(info), len(info), fixed + len(target_name))
    msg += struct.pack("<BBHBBBB", 10, 0, 19041, 0, 0, 0, 15)
    assert len(msg) == fixed
    return msg + target_name + info


def capture(with_target_info):
    seen = []

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            value = self.headers.get("Authorization", "")
            seen.append(value)
            if not value.startswith("NTLM "):
                self.answer(401, "NTLM")
            elif base64.b64decode(value[5:])[8:12] == struct.pack("<I", 1):
                self.answer(401, "NTLM " + base64.b64encode(challenge(with_target_info)).decode())
            else:
                self.answer(200, None)

        def answer(self, status, authenticate):
            self.send_response(status)
            if authenticate:
                self.send_header("WWW-Authenticate", authenticate)
            self.send_header("Content-Length", "0")
            self.end_headers()

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    port = server.server_address[1]
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        subprocess.run(["curl", "-sS", "--max-time", "10", "-o", "/dev/null", "--ntlm", "-u", "Dom\\Jörg:secret",
                        f"http://127.0.0.1:{port}/"], check=True)
    finally:
        server.shutdown()
    tokens = [v for v in seen if v.startswith("NTLM ")]
    assert len(tokens) == 2, seen
    return tokens


def write_challenges():
    """The two CHALLENGE values the server answers with, for tests that replay the exchange."""
    for name, with_target_info in (("server_ntlm_v2_challenge", True), ("server_ntlm_v1_challenge", False)):
        with open(os.path.join(HERE, name + ".txt"), "w") as f:
            f.write("NTLM " + base64.b64encode(challenge(with_target_info)).decode())


def main():
    write_challenges()
    negotiate, v2 = capture(True)
    _, v1 = capture(False)
    for name, value in (("curl_ntlm_negotiate", negotiate), ("curl_ntlm_v2_authenticate", v2),
                        ("curl_ntlm_v1_authenticate", v1)):
        with open(os.path.join(HERE, name + ".txt"), "w") as f:
            f.write(value)
        print(name, len(value))


if __name__ == "__main__":
    main()
