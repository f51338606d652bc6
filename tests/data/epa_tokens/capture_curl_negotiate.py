#!/usr/bin/env python3
"""Captures a real SPNEGO token: a loopback KDC (Debian's krb5-kdc) serves the test realm
TEST.EXAMPLE from a temporary folder, the user alice gets a ticket with kinit, and curl
--negotiate asks a scripted loopback HTTP/1.1 server (which answers 401 "Negotiate") for
http://www.test.example/ (resolved to 127.0.0.1 with --resolve). The "Authorization" value
curl sends is written to curl_spnego_krb5.txt; its ticket is for HTTP/www.test.example.
Run spnego_fixtures.py verify afterwards. Needs krb5-kdc, krb5-admin-server and krb5-user."""
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REALM = "TEST.EXAMPLE"
HOST = "www.test.example"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    work = tempfile.mkdtemp(prefix="tp-krb5-")
    kdc_port = free_port()
    env = dict(os.environ, KRB5_CONFIG=f"{work}/krb5.conf", KRB5_KDC_PROFILE=f"{work}/kdc.conf",
               KRB5CCNAME=f"FILE:{work}/ccache", KRB5RCACHEDIR=work)
    with open(f"{work}/krb5.conf", "w") as f:
        f.write(f"""[libdefaults]
    default_realm = {REALM}
    dns_lookup_kdc = false
    dns_lookup_realm = false
    dns_canonicalize_hostname = false
    rdns = false
[realms]
    {REALM} = {{
        kdc = 127.0.0.1:{kdc_port}
    }}
[domain_realm]
    .test.example = {REALM}
""")
    with open(f"{work}/kdc.conf", "w") as f:
        f.write(f"""[kdcdefaults]
    kdc_ports = {kdc_port}
    kdc_tcp_ports = {kdc_port}
[realms]
    {REALM} = {{
        database_name = {work}/principal
        key_stash_file = {work}/stash
        acl_file = {work}/kadm5.acl
    }}
[logging]
    kdc = FILE:{work}/kdc.log
""")
    kdc = None
    try:
        run = lambda *cmd, **kw: subprocess.run(cmd, env=env, check=True, capture_output=True, **kw)
        run("kdb5_util", "create", "-s", "-r", REALM, "-P", "master-password")
        run("kadmin.local", "-r", REALM, "-q", "addprinc -pw alice-password alice")
        run("kadmin.local", "-r", REALM, "-q", f"addprinc -randkey HTTP/{HOST}")
        kdc = subprocess.Popen(["krb5kdc", "-n", "-r", REALM], env=env)
        for _ in range(50):
            try:
                run("kinit", "alice", input=b"alice-password\n")
                break
            except subprocess.CalledProcessError:
                time.sleep(0.1)
        else:
            sys.exit("kinit failed: " + open(f"{work}/kdc.log").read())

        seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                value = self.headers.get("Authorization", "")
                seen.append(value)
                self.send_response(200 if value.startswith("Negotiate ") else 401)
                if not value:
                    self.send_header("WWW-Authenticate", "Negotiate")
                self.send_header("Content-Length", "0")
                self.end_headers()

        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        port = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            run("curl", "-sS", "--max-time", "10", "-o", "/dev/null", "--negotiate", "-u", ":",
                "--resolve", f"{HOST}:{port}:127.0.0.1", f"http://{HOST}:{port}/")
        finally:
            server.shutdown()
        tokens = [v for v in seen if v.startswith("Negotiate ")]
        assert len(tokens) == 1, seen
        with open(os.path.join(HERE, "curl_spnego_krb5.txt"), "w") as f:
            f.write(tokens[0])
        print("curl_spnego_krb5", len(tokens[0]))
    finally:
        if kdc:
            kdc.terminate()
            kdc.wait()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
