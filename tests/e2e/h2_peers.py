#!/usr/bin/env python3
"""HTTP/2 peers for the end-to-end suite, over python3-h2, with flow control kept by hand.

  h2_peers.py server PORT ROOT LOG
      GET and HEAD serve files under ROOT; POST echoes the body as it arrives; CONNECT (also
      extended, with :protocol) answers 200 and echoes the tunnel's bytes, or, for an authority
      beginning "http1.", answers each HTTP/1.1 request inside with 200 and the request's body.
      GET /reset-mid/F sends 32 KiB of F, then RST_STREAM CANCEL; GET /goaway/F sends F, then
      GOAWAY naming this stream. HTTP/1.1 GETs of files are answered and closed, and an upgrade
      to h2c serves the upgraded request on stream 1 and more streams after it. A request field "x-lower-window: AT:TO" lowers the server's
      SETTINGS_INITIAL_WINDOW_SIZE to TO once AT body bytes arrived. The server's initial window
      is the client's (read from the client's first SETTINGS). Events go to LOG, one a line:
      "rst ID CODE", "goaway LAST CODE", "header ID NAME VALUE" (x- fields), "request ID METHOD PATH".
  h2_peers.py CASE PORT [ARGS]   a client case; exit status 0 when it held, 1 with a reason.

Every receiver opens windows by exactly what it consumed: a connection window never grows past
65,535. A stream window starts at the advertised initial window and, at its first DATA, is
raised once to 65,535, so that small initial windows are crossed without a round trip a byte.
"""
import hashlib
import os
import socket
import struct
import sys
import threading

import h2.config
import h2.connection
import h2.events
import h2.exceptions
import h2.settings

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DEFAULT_WINDOW = 65535
RST_STREAM, SETTINGS, GOAWAY = 0x3, 0x4, 0x7
CANCEL = 0x8


class FrameTap:
    """Splits the received byte stream into frames, for what h2 does not report (duplicates)."""

    def __init__(self, skip=0):
        self.skip = skip
        self.buf = b""
        self.frames = []  # (type, flags, stream id, payload)

    def feed(self, data):
        self.buf += data
        if self.skip:
            n = min(self.skip, len(self.buf))
            self.buf, self.skip = self.buf[n:], self.skip - n
        while len(self.buf) >= 9:
            length = int.from_bytes(self.buf[:3], "big")
            if len(self.buf) < 9 + length:
                break
            kind, flags = self.buf[3], self.buf[4]
            stream = int.from_bytes(self.buf[5:9], "big") & 0x7FFFFFFF
            self.frames.append((kind, flags, stream, self.buf[9:9 + length]))
            self.buf = self.buf[9 + length:]

    def resets(self, stream):
        return [struct.unpack(">I", f[3][:4])[0] for f in self.frames if f[0] == RST_STREAM and f[2] == stream]

    def goaways(self):
        return [struct.unpack(">II", f[3][:8]) for f in self.frames if f[0] == GOAWAY]


class Peer:
    def __init__(self, sock, client_side, window=DEFAULT_WINDOW, extra_settings=None):
        self.sock = sock
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(
            client_side=client_side, header_encoding="utf-8", validate_inbound_headers=False,
            validate_outbound_headers=False))
        settings = {h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: window}
        settings.update(extra_settings or {})
        self.conn.local_settings = h2.settings.Settings(client=client_side, initial_values=settings)
        self.window = window
        self.tap = FrameTap(skip=0 if client_side else len(PREFACE))
        self.pending = {}  # stream id -> [bytes, end, reset code or None]
        self.lifted = set()
        self.closed = False
        self.write_closed = False  # after our FIN nothing more is sent

    def start(self, received=b""):
        self.conn.initiate_connection()
        if received:
            self.take(received)
        self.flush()

    def flush(self):
        data = self.conn.data_to_send()
        if data and not self.write_closed:
            self.sock.sendall(data)

    def queue(self, stream, data=b"", end=False, reset=None):
        entry = self.pending.setdefault(stream, [b"", False, None])
        entry[0] += data
        entry[1] = entry[1] or end
        entry[2] = reset if reset is not None else entry[2]

    def pump(self):
        for stream in list(self.pending):
            data, end, reset = self.pending[stream]
            try:
                while data:
                    n = min(self.conn.local_flow_control_window(stream), self.conn.max_outbound_frame_size, len(data))
                    if n <= 0:
                        break
                    last = end and n == len(data)
                    self.conn.send_data(stream, data[:n], end_stream=last)
                    data = data[n:]
                    end = end and not last
                if not data and end:
                    self.conn.send_data(stream, b"", end_stream=True)
                    end = False
                if not data and reset is not None:
                    self.conn.reset_stream(stream, reset)
                    reset = None
            except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError):
                data, end, reset = b"", False, None
            if data or end or reset is not None:
                self.pending[stream] = [data, end, reset]
            else:
                del self.pending[stream]
        self.flush()

    def consumed(self, stream, length):
        # Exactly what was consumed, on the connection and on the stream; the stream's window is
        # raised once to the default at its first DATA.
        if length <= 0:
            return
        try:
            self.conn.increment_flow_control_window(length)
        except h2.exceptions.ProtocolError:
            return  # after a GOAWAY h2 sends nothing more
        extra = 0
        if stream not in self.lifted:
            self.lifted.add(stream)
            extra = max(0, DEFAULT_WINDOW - self.window)
        try:
            self.conn.increment_flow_control_window(length + extra, stream_id=stream)
        except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError):
            pass

    def take(self, data):
        self.tap.feed(data)
        events = self.conn.receive_data(data)
        for event in events:
            if isinstance(event, h2.events.DataReceived):
                self.consumed(event.stream_id, event.flow_controlled_length)
        return events

    def receive(self):
        """The next events, [] at the peer's FIN."""
        data = self.sock.recv(65536)
        if not data:
            self.closed = True
            return []
        return self.take(data)


# ---- server

class ServerConnection(Peer):
    def __init__(self, sock, root, log):
        super().__init__(sock, client_side=False, extra_settings={
            h2.settings.SettingCodes.ENABLE_CONNECT_PROTOCOL: 1,
            h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 1000})
        self.root = root
        self.log = log
        self.streams = {}  # id -> dict(kind=..., ...)
        self.received_body = 0
        self.lower = None
        self.gone = False
        self.peer_gone = False

    @staticmethod
    def client_window(head):
        # The client's first SETTINGS, right after the preface.
        body = head[len(PREFACE) + 9:]
        for at in range(0, len(body) - 5, 6):
            ident, value = struct.unpack(">HI", body[at:at + 6])
            if ident == h2.settings.SettingCodes.INITIAL_WINDOW_SIZE:
                return value
        return DEFAULT_WINDOW

    def run(self):
        head = b""
        while len(head) < len(PREFACE) and PREFACE.startswith(head):
            data = self.sock.recv(65536)
            if not data:
                return
            head += data
        if not head.startswith(PREFACE):
            return self.run_http1(head)
        while len(head) < len(PREFACE) + 9 or len(head) < len(PREFACE) + 9 + int.from_bytes(head[24:27], "big"):
            data = self.sock.recv(65536)
            if not data:
                return
            head += data
        self.window = self.client_window(head)
        self.conn.local_settings = h2.settings.Settings(client=False, initial_values={
            h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: self.window,
            h2.settings.SettingCodes.ENABLE_CONNECT_PROTOCOL: 1,
            h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 1000})
        self.handle(self.start_and_take(head))
        self.serve_frames()

    def serve_frames(self):
        while not self.closed:
            if self.gone:
                # After our GOAWAY h2 takes no more frames; the rest is read and dropped.
                self.closed = not self.sock.recv(65536)
                continue
            self.handle(self.receive())

    def run_http1(self, data):
        """HTTP/1.1: a GET of a file answered and the connection closed, or the upgrade to h2c
        (RFC 7540 section 3.2), whose request is stream 1."""
        while b"\r\n\r\n" not in data:
            more = self.sock.recv(65536)
            if not more:
                return
            data += more
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        self.log("request 0 %s %s" % (method, target))
        if fields.get("upgrade", "").lower() != "h2c" or "http2-settings" not in fields:
            name = os.path.normpath(os.path.join(self.root, target.lstrip("/")))
            if method == "GET" and name.startswith(self.root) and os.path.isfile(name):
                body = open(name, "rb").read()
                self.sock.sendall(b"HTTP/1.1 200 OK\r\ncontent-length: %d\r\nconnection: close\r\n\r\n" % len(body) + body)
            else:
                self.sock.sendall(b"HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n")
            return
        self.sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nconnection: Upgrade\r\nupgrade: h2c\r\n\r\n")
        self.conn.local_settings = h2.settings.Settings(client=False, initial_values={
            h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 1000})
        self.conn.initiate_upgrade_connection(fields["http2-settings"])
        self.flush()
        # The answer waits for the client's preface: a client may keep little of what follows
        # the 101 before it switched.
        while len(rest) <= len(PREFACE):
            more = self.sock.recv(65536)
            if not more:
                return
            rest += more
        events = self.take(rest)
        self.request(1, {":method": method, ":path": target}, [])
        self.handle(events)
        self.serve_frames()

    def start_and_take(self, head):
        self.conn.initiate_connection()
        events = self.take(head)
        return events

    def handle(self, events):
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                self.request(event.stream_id, dict(event.headers), event.headers)
            elif isinstance(event, h2.events.DataReceived):
                self.data(event.stream_id, event.data)
            elif isinstance(event, h2.events.StreamEnded):
                self.ended(event.stream_id)
            elif isinstance(event, h2.events.StreamReset):
                self.log("rst %d %d" % (event.stream_id, event.error_code))
                self.pending.pop(event.stream_id, None)
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.log("goaway %d %d" % (event.last_stream_id or 0, event.error_code))
                self.peer_gone = True
        self.pump()
        if self.peer_gone and not self.pending:
            # As servers do after a GOAWAY once their streams are done.
            self.sock.shutdown(socket.SHUT_WR)
            self.gone = True

    def request(self, sid, fields, ordered):
        method, path = fields.get(":method", ""), fields.get(":path", "")
        self.log("request %d %s %s" % (sid, method, path or fields.get(":authority", "")))
        for name, value in ordered:
            if name.startswith("x-"):
                self.log("header %d %s %s" % (sid, name, value))
        if "x-lower-window" in fields:
            at, to = fields["x-lower-window"].split(":")
            self.lower = (int(at), int(to))
        if method == "CONNECT":
            http1 = fields.get(":authority", "").startswith("http1.")
            self.streams[sid] = {"kind": "http1" if http1 else "echo", "buf": b""}
            self.conn.send_headers(sid, [(":status", "200")])
        elif method == "POST":
            self.streams[sid] = {"kind": "echo"}
            self.conn.send_headers(sid, [(":status", "200"), ("content-type", "application/octet-stream")])
        elif method in ("GET", "HEAD"):
            action = None
            for prefix in ("/reset-mid/", "/goaway/"):
                if path.startswith(prefix):
                    action, path = prefix, "/" + path[len(prefix):]
            name = os.path.normpath(os.path.join(self.root, path.lstrip("/")))
            if not name.startswith(self.root) or not os.path.isfile(name):
                self.conn.send_headers(sid, [(":status", "404"), ("content-length", "0")], end_stream=True)
                return
            body = open(name, "rb").read()
            head = [(":status", "200"), ("content-length", str(len(body)))]
            if method == "HEAD":
                self.conn.send_headers(sid, head, end_stream=True)
                return
            self.conn.send_headers(sid, head, end_stream=not body and action is None)
            if action == "/reset-mid/":
                self.queue(sid, body[:32768], reset=CANCEL)
            elif body:
                self.queue(sid, body, end=True)
            if action == "/goaway/":
                self.streams[sid] = {"kind": "goaway"}
        else:
            self.conn.send_headers(sid, [(":status", "405"), ("content-length", "0")], end_stream=True)

    def data(self, sid, data):
        self.received_body += len(data)
        if self.lower and self.received_body >= self.lower[0]:
            self.conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: self.lower[1]})
            self.lower = None
        stream = self.streams.get(sid)
        if not stream:
            return
        if stream["kind"] == "echo":
            self.queue(sid, data)
        elif stream["kind"] == "http1":
            stream["buf"] += data
            while b"\r\n\r\n" in stream["buf"]:
                head, rest = stream["buf"].split(b"\r\n\r\n", 1)
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                if len(rest) < length:
                    break
                body, stream["buf"] = rest[:length], rest[length:]
                self.queue(sid, b"HTTP/1.1 200 OK\r\ncontent-length: %d\r\n\r\n" % len(body) + body)

    def ended(self, sid):
        stream = self.streams.get(sid)
        if stream and stream["kind"] in ("echo", "http1"):
            self.queue(sid, end=True)

    def pump(self):
        super().pump()
        for sid, stream in list(self.streams.items()):
            if stream["kind"] == "goaway" and sid not in self.pending:
                del self.streams[sid]
                self.conn.close_connection(error_code=0, last_stream_id=sid)
                self.flush()
                self.gone = True


def serve(port, root, log_path):
    lock = threading.Lock()

    def log(line):
        with lock, open(log_path, "a") as f:
            f.write(line + "\n")

    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(64)

    def run(c):
        try:
            c.settimeout(60)
            ServerConnection(c, os.path.realpath(root), log).run()
        except (OSError, h2.exceptions.ProtocolError) as e:
            log("error %r" % e)
        finally:
            c.close()

    while True:
        c, _ = server.accept()
        threading.Thread(target=run, args=(c,), daemon=True).start()


# ---- client cases

class Client(Peer):
    def __init__(self, port, window=DEFAULT_WINDOW):
        sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        super().__init__(sock, client_side=True, window=window)
        self.bodies = {}
        self.statuses = {}
        self.ended = set()
        self.reset = {}
        self.goaway = None
        self.settings_seen = False
        self.start()
        # Bodies go out under the server's windows, not the defaults before its SETTINGS.
        self.until(lambda: self.settings_seen, "the server's SETTINGS")

    def get(self, path, extra=(), method="GET"):
        sid = self.conn.get_next_available_stream_id()
        self.conn.send_headers(sid, [(":method", method), (":scheme", "http"), (":authority", "127.0.0.1"),
                                     (":path", path)] + list(extra), end_stream=method != "POST")
        self.bodies[sid] = b""
        self.flush()
        return sid

    def handle(self, events):
        for event in events:
            if isinstance(event, h2.events.ResponseReceived):
                self.statuses[event.stream_id] = dict(event.headers).get(":status")
            elif isinstance(event, h2.events.DataReceived):
                self.bodies[event.stream_id] = self.bodies.get(event.stream_id, b"") + event.data
            elif isinstance(event, h2.events.StreamEnded):
                self.ended.add(event.stream_id)
            elif isinstance(event, h2.events.StreamReset):
                self.reset[event.stream_id] = event.error_code
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.goaway = (event.last_stream_id, event.error_code)
            elif isinstance(event, h2.events.RemoteSettingsChanged):
                self.settings_seen = True
        self.pump()

    def until(self, done, what):
        while not done():
            events = self.receive()
            if self.closed:
                raise SystemExit("connection closed while waiting for %s" % what)
            self.handle(events)


def fail(why):
    print("h2_peers: " + why, file=sys.stderr)
    return 1


def read_file(root, name):
    return open(os.path.join(root, name), "rb").read()


def case_windows(port, window, size, lower_by, lower_at, lower_to):
    """An upload of SIZE bytes echoed back while it goes, both peers advertising WINDOW."""
    c = Client(port, window)
    payload = os.urandom(size)
    extra = [("x-lower-window", "%d:%d" % (lower_at, lower_to))] if lower_by == "server" else []
    sid = c.get("/echo", extra, method="POST")
    c.queue(sid, payload, end=True)
    c.pump()
    lowered = lower_by != "client"
    while sid not in c.ended:
        events = c.receive()
        if c.closed:
            return fail("closed after %d of %d echoed bytes" % (len(c.bodies[sid]), size))
        c.handle(events)
        if not lowered and len(c.bodies[sid]) >= lower_at:
            c.conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: lower_to})
            c.flush()
            lowered = True
        if sid in c.reset:
            return fail("stream reset with %d" % c.reset[sid])
    got = c.bodies[sid]
    if got != payload:
        return fail("echo differs: %d bytes, sha %s, sent sha %s" % (len(got), hashlib.sha256(got).hexdigest()[:16],
                                                                     hashlib.sha256(payload).hexdigest()[:16]))
    return 0


def case_client_reset(port, root, name):
    """Three downloads; the first is reset by the client mid-body; the others and a later one finish whole."""
    body = read_file(root, name)
    c = Client(port)
    first, *others = [c.get("/" + name) for _ in range(3)]
    c.until(lambda: len(c.bodies[first]) >= 16384 or first in c.ended, "the first body")
    if first in c.ended:
        return fail("the first download ended before it could be reset")
    c.conn.reset_stream(first, CANCEL)
    c.flush()
    c.until(lambda: all(s in c.ended for s in others), "the other downloads")
    late = c.get("/" + name)
    c.until(lambda: late in c.ended, "the later download")
    for s in others + [late]:
        if c.bodies[s] != body:
            return fail("stream %d: %d bytes, not the %d of the file" % (s, len(c.bodies[s]), len(body)))
    if c.tap.resets(first):
        return fail("the client's reset was answered with RST_STREAM %s" % c.tap.resets(first))
    print("reset stream %d" % first)
    return 0


def case_server_reset(port, root, name):
    """The server resets a download mid-body: the client gets exactly one RST_STREAM; the rest finish."""
    body = read_file(root, name)
    c = Client(port)
    doomed = c.get("/reset-mid/" + name)
    other = c.get("/" + name)
    c.until(lambda: other in c.ended and (doomed in c.reset or doomed in c.ended), "the downloads")
    late = c.get("/" + name)
    c.until(lambda: late in c.ended, "the later download")
    # A late duplicate would arrive before the later download's end.
    if c.tap.resets(doomed) != [CANCEL]:
        return fail("RST_STREAM frames for the reset stream: %s" % c.tap.resets(doomed))
    for s in (other, late):
        if c.bodies[s] != body:
            return fail("stream %d: %d bytes, not the %d of the file" % (s, len(c.bodies[s]), len(body)))
    print("reset stream %d" % doomed)
    return 0


def wait_for_close(c):
    """Everything up to the FIN; False when the connection was reset instead."""
    try:
        while not c.closed:
            c.handle(c.receive())
    except ConnectionResetError:
        return False
    return True


def case_server_goaway(port, root, name):
    body = read_file(root, name)
    c = Client(port)
    a = c.get("/" + name)
    b = c.get("/" + name)
    c.until(lambda: a in c.ended and b in c.ended, "two downloads")
    last = c.get("/goaway/" + name)
    c.until(lambda: last in c.ended and c.goaway is not None, "the server's GOAWAY")
    if c.tap.goaways()[:1] != [(last, 0)]:
        return fail("GOAWAY frames %s, wanted last stream %d" % (c.tap.goaways(), last))
    if any(c.bodies[s] != body for s in (a, b, last)):
        return fail("a body differs")
    return 0


def case_filter_close(port, root, name, answered_path):
    """A filter's answer carrying "Connection: close": a graceful GOAWAY naming that stream."""
    body = read_file(root, name)
    c = Client(port)
    a = c.get("/" + name)
    c.until(lambda: a in c.ended, "a download")
    answered = c.get(answered_path)
    c.until(lambda: answered in c.ended and c.goaway is not None, "the answer and the GOAWAY")
    if c.statuses.get(answered) != "200" or c.bodies[a] != body:
        return fail("status %s, body %d bytes" % (c.statuses.get(answered), len(c.bodies[a])))
    if c.tap.goaways()[:1] != [(answered, 0)]:
        return fail("GOAWAY frames %s, wanted last stream %d and NO_ERROR" % (c.tap.goaways(), answered))
    if not wait_for_close(c):
        return fail("the connection was reset, not closed")
    print("goaway %d" % answered)
    return 0


def case_connection_error(port, root, name):
    """A PING on a stream is a connection error: GOAWAY PROTOCOL_ERROR naming the last stream, then a FIN."""
    body = read_file(root, name)
    c = Client(port)
    a = c.get("/" + name)
    b = c.get("/" + name)
    c.until(lambda: a in c.ended and b in c.ended, "two downloads")
    c.sock.sendall(b"\x00\x00\x08\x06\x00" + struct.pack(">I", b) + b"12345678")
    closed = wait_for_close(c)
    if c.tap.goaways() != [(b, 1)]:
        return fail("GOAWAY frames %s, wanted one naming stream %d with PROTOCOL_ERROR" % (c.tap.goaways(), b))
    if not closed:
        return fail("the connection was reset after the GOAWAY, not closed")
    if c.bodies[a] != body or c.bodies[b] != body:
        return fail("a body differs")
    return 0


def case_half_close(port, root, name):
    """The client ends its side right after a request: the answer still comes whole, then a FIN."""
    body = read_file(root, name)
    # Windows the whole answer fits in: no WINDOW_UPDATE can follow the FIN.
    c = Client(port, window=2 * len(body))
    c.conn.increment_flow_control_window(2 * len(body))
    sid = c.get("/" + name)
    c.sock.shutdown(socket.SHUT_WR)
    c.write_closed = True
    if not wait_for_close(c):
        return fail("the connection was reset after the client's FIN")
    if sid not in c.ended or c.bodies[sid] != body:
        return fail("%d of %d bytes before the FIN" % (len(c.bodies.get(sid, b"")), len(body)))
    return 0


def case_tunnel(port, mode, protocol):
    """CONNECT (extended with :protocol when given): raw bytes echoed, or an HTTP/1.1 POST inside."""
    c = Client(port)
    c.until(lambda: c.conn.remote_settings.enable_connect_protocol or not protocol, "the server's SETTINGS")
    authority = ("http1." if mode == "http1" else "raw.") + "tunnel.example:80"
    fields = [(":method", "CONNECT"), (":authority", authority)]
    if protocol:
        fields += [(":protocol", protocol), (":scheme", "http"), (":path", "/chat")]
    sid = c.conn.get_next_available_stream_id()
    c.conn.send_headers(sid, fields)
    c.bodies[sid] = b""
    c.flush()
    c.until(lambda: sid in c.statuses or sid in c.reset, "the CONNECT answer")
    if c.statuses.get(sid) != "200":
        return fail("CONNECT answered %s (reset %s)" % (c.statuses.get(sid), c.reset.get(sid)))
    if mode == "http1":
        inner_body = b"hello through the tunnel"
        sent = (b"POST /inner HTTP/1.1\r\nHost: inner.example\r\nContent-Length: %d\r\n\r\n" % len(inner_body)
                + inner_body)
        expect_end = b"\r\n\r\n" + inner_body
    else:
        sent = os.urandom(100000)
        expect_end = sent
    c.queue(sid, sent)
    c.pump()
    c.until(lambda: c.bodies[sid].endswith(expect_end) or sid in c.reset, "the tunnel's answer")
    got = c.bodies[sid]
    if mode == "http1" and not got.startswith(b"HTTP/1.1 200"):
        return fail("the inner answer: %r" % got[:200])
    if mode != "http1" and got != sent:
        return fail("the tunnel echoed %d bytes, not the %d sent" % (len(got), len(sent)))
    c.queue(sid, end=True)
    c.pump()
    c.until(lambda: sid in c.ended or sid in c.reset, "the tunnel's end")
    if sid in c.reset:
        return fail("the tunnel was reset with %d" % c.reset[sid])
    return 0


def main(argv):
    if len(argv) >= 4 and argv[0] == "server":
        serve(int(argv[1]), argv[2], argv[3])
        return 0
    case, port, args = argv[0], int(argv[1]), argv[2:]
    if case == "windows":
        window, size = int(args[0]), int(args[1])
        lower_by, lower_at, lower_to = (args[2], int(args[3]), int(args[4])) if len(args) > 2 else ("", 0, 0)
        return case_windows(port, window, size, lower_by, lower_at, lower_to)
    if case == "client-reset":
        return case_client_reset(port, args[0], args[1])
    if case == "server-reset":
        return case_server_reset(port, args[0], args[1])
    if case == "server-goaway":
        return case_server_goaway(port, args[0], args[1])
    if case == "filter-close":
        return case_filter_close(port, args[0], args[1], args[2])
    if case == "connection-error":
        return case_connection_error(port, args[0], args[1])
    if case == "half-close":
        return case_half_close(port, args[0], args[1])
    if case == "tunnel":
        return case_tunnel(port, args[0], args[1] if len(args) > 1 else "")
    return fail("unknown case " + case)


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, h2.exceptions.ProtocolError) as e:
        sys.exit(fail("%s: %r" % (sys.argv[1], e)))
