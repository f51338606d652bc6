# HTTP/1.1 behind the proxy where nginx cannot serve: POST echoes the request body (by
# Content-Length or chunked, after a 100 Continue when asked), and a GET with "Upgrade: h2c"
# switches to HTTP/2 and serves a file under the root on stream 1.
#   app_server.py PORT ROOT   (needs the h2 package, Debian's python3-h2)
import socket, sys, threading
import h2.config, h2.connection

root = sys.argv[2]

class Peer:
    def __init__(self, c):
        self.c = c
        self.buf = bytearray()  # bodies of many MiB arrive: no copy per piece

    def more(self):
        chunk = self.c.recv(65536)
        if not chunk:
            raise EOFError("peer closed")
        self.buf += chunk

    def line(self):
        while b"\r\n" not in self.buf:
            self.more()
        end = self.buf.index(b"\r\n")
        line = bytes(self.buf[:end])
        del self.buf[:end + 2]
        return line

    def take(self, n):
        while len(self.buf) < n:
            self.more()
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data

def body_of(peer, fields):
    if fields.get(b"transfer-encoding", b"").lower() == b"chunked":
        body = bytearray()
        while True:
            size = int(peer.line().split(b";")[0], 16)
            body += peer.take(size)
            peer.take(2)
            if size == 0:
                return bytes(body)
    return peer.take(int(fields.get(b"content-length", b"0")))

def upgrade(peer, target, fields):
    c = peer.c
    c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nconnection: Upgrade\r\nupgrade: h2c\r\n\r\n")
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
    conn.initiate_upgrade_connection(fields[b"http2-settings"])
    body = open(root + target, "rb").read()
    conn.send_headers(1, [(":status", "200"), ("content-length", str(len(body)))], end_stream=not body)
    pending = [body]
    # The body waits for the client's first bytes, sent once it has read the 101: curl 7.88
    # refuses more than 32 KiB behind an upgrade head in one read, however the bytes came.
    heard = [False]

    def pump():
        while heard[0] and pending[0]:
            n = min(conn.local_flow_control_window(1), conn.max_outbound_frame_size, len(pending[0]))
            if n <= 0:
                break
            conn.send_data(1, pending[0][:n], end_stream=(n == len(pending[0])))
            pending[0] = pending[0][n:]
        c.sendall(conn.data_to_send())

    if peer.buf:
        conn.receive_data(bytes(peer.buf))
        heard[0] = True
    pump()
    while True:
        chunk = c.recv(65536)
        if not chunk:
            break
        conn.receive_data(chunk)
        heard[0] = True
        pump()

def serve(c):
    c.settimeout(30)
    peer = Peer(c)
    try:
        method, target, _ = peer.line().split(b" ")
        fields = {}
        while True:
            line = peer.line()
            if not line:
                break
            name, value = line.split(b":", 1)
            fields[name.strip().lower()] = value.strip()
        if method == b"GET" and fields.get(b"upgrade", b"").lower() == b"h2c":
            upgrade(peer, target.decode(), fields)
        elif method == b"POST":
            if fields.get(b"expect", b"").lower() == b"100-continue":
                c.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            body = body_of(peer, fields)
            c.sendall(b"HTTP/1.1 200 OK\r\ncontent-length: %d\r\nconnection: close\r\n\r\n" % len(body) + body)
        else:
            c.sendall(b"HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n")
    except EOFError:
        pass
    except Exception as e:
        print("server:", repr(e), file=sys.stderr, flush=True)
    finally:
        c.close()

server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
