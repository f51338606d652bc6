# HTTP/1.1 clients for the proxy's end-to-end suite. Each mode exits 0 when its check holds and
# prints what differs otherwise.
#   http1_client.py pipeline|sequence PROXY_PORT DIRECT_PORT FLOWS REQUEST...
#       REQUEST is "METHOD PATH [FIELD: VALUE]...". The requests go out on one connection, all in
#       one send (pipeline) or each after the previous response (sequence), to the proxy and to
#       the server directly; each response through the proxy must equal the direct one (its Date
#       aside), and the proxy's flow lines (file FLOWS) must list the requests in order.
#   http1_client.py halfclose PROXY_PORT PATH FILE
#       GET PATH, half-close, and read until the proxy closes: the body must equal FILE.
#   http1_client.py smuggle PROXY_PORT FLOWS CORPUS
#       Each stream of CORPUS through the proxy to an nginx that answers "METHOD PATH": nginx must
#       read no request that the proxy's flow lines do not list, in their order.
import re, socket, sys, time

FLOW = re.compile(r"^flow (\S+) http://[^/ ]+(/\S*) -> (.*)$")
SUMMARY = re.compile(r"^127\.0\.0\.1:\d+ ")


def connect(port):
    c = socket.create_connection(("127.0.0.1", port), timeout=10)
    return c


class Reader:
    def __init__(self, c):
        self.c = c
        self.buf = bytearray()
        self.closed = False

    def more(self):
        data = self.c.recv(1 << 20)
        if not data:
            self.closed = True
            raise EOFError
        self.buf += data

    def line(self):
        while True:
            at = self.buf.find(b"\n")
            if at >= 0:
                line = bytes(self.buf[:at + 1])
                del self.buf[:at + 1]
                return line
            self.more()

    def take(self, n):
        while len(self.buf) < n:
            self.more()
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data

    def rest(self):
        try:
            while True:
                self.more()
        except EOFError:
            pass
        data = bytes(self.buf)
        self.buf.clear()
        return data


def read_response(reader, method):
    """(status, head lines without the status line, body); interim responses come first."""
    status_line = reader.line()
    status = int(status_line.split(b" ")[1])
    fields = []
    while True:
        line = reader.line()
        if line in (b"\r\n", b"\n"):
            break
        fields.append(line)
    named = {}
    for f in fields:
        name, _, value = f.partition(b":")
        named[name.strip().lower()] = value.strip()
    if method == "HEAD" or status // 100 == 1 or status in (204, 304):
        body = b""
    elif named.get(b"transfer-encoding", b"").lower() == b"chunked":
        body = bytearray()
        while True:
            size = int(reader.line().split(b";")[0].strip(), 16)
            body += reader.take(size)
            if size == 0:
                while reader.line() not in (b"\r\n", b"\n"):
                    pass
                break
            reader.take(2)
        body = bytes(body)
    elif b"content-length" in named:
        body = reader.take(int(named[b"content-length"]))
    else:
        body = reader.rest()
    return status_line, fields, body


def parse_requests(texts):
    requests = []
    for text in texts:
        parts = text.split(" ", 2)
        extra = [f.strip() for f in parts[2].split("|")] if len(parts) > 2 else []
        requests.append((parts[0], parts[1], extra))
    return requests


def encode(port, method, path, extra):
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: tp-e2e\r\n" % (method, path, port)
    for field in extra:
        head += field + "\r\n"
    return (head + "\r\n").encode()


def exchange(port, requests, pipelined):
    c = connect(port)
    reader = Reader(c)
    answers = []
    if pipelined:
        c.sendall(b"".join(encode(port, m, p, x) for m, p, x in requests))
    for method, path, extra in requests:
        if not pipelined:
            c.sendall(encode(port, method, path, extra))
        answers.append(read_response(reader, method))
    c.close()
    return answers


def without_date(fields):
    return [f for f in fields if not f.lower().startswith(b"date:")]


def flow_lines(path):
    try:
        with open(path, errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return [], 0
    return [l for l in lines if l.startswith("flow ")], sum(1 for l in lines if SUMMARY.match(l))


def wait_flows(path, before, count, timeout=10):
    deadline = time.time() + timeout
    while True:
        flows, _ = flow_lines(path)
        if len(flows) - before >= count or time.time() > deadline:
            return flows[before:]
        time.sleep(0.05)


def compare(mode, proxy_port, direct_port, flows_path, texts):
    requests = parse_requests(texts)
    before = len(flow_lines(flows_path)[0])
    direct = exchange(direct_port, requests, mode == "pipeline")
    proxied = exchange(proxy_port, requests, mode == "pipeline")
    ok = True
    for (method, path, _), d, p in zip(requests, direct, proxied):
        if d[0] != p[0] or without_date(d[1]) != without_date(p[1]):
            print("%s %s: head differs\n  direct  %r\n  proxied %r" % (method, path, d[:2], p[:2]))
            ok = False
        if d[2] != p[2]:
            print("%s %s: body differs (%d B direct, %d B through the proxy)" % (method, path, len(d[2]), len(p[2])))
            ok = False
    flows = wait_flows(flows_path, before, len(requests))
    listed = []
    for line in flows:
        m = FLOW.match(line)
        listed.append((m.group(1), m.group(2), m.group(3).split(",")[0]) if m else (line, "", ""))
    wanted = [(m, p, d[0].split(b" ")[1].decode()) for (m, p, _), d in zip(requests, direct)]
    if listed != wanted:
        print("flow list differs:\n  wanted %r\n  listed %r" % (wanted, listed))
        ok = False
    return ok


def halfclose(proxy_port, path, file):
    c = connect(proxy_port)
    c.sendall(encode(proxy_port, "GET", path, []))
    c.shutdown(socket.SHUT_WR)
    reader = Reader(c)
    _, _, body = read_response(reader, "GET")
    tail = reader.rest()
    expected = open(file, "rb").read()
    if body != expected or tail:
        print("half-close: body of %d B (expected %d), %d B after it" % (len(body), len(expected), len(tail)))
        return False
    return True


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            kind = text[i + 1]
            if kind == "r":
                out += b"\r"
            elif kind == "n":
                out += b"\n"
            elif kind == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 2
            else:
                out += kind.encode()
            i += 2
            continue
        out += ch.encode("latin-1")
        i += 1
    return bytes(out)


def with_host(stream):
    # nginx refuses HTTP/1.1 requests without Host: every request line gets one (as the unit
    # test's differential against nginx does).
    for line_end in (b" HTTP/1.1\r\n", b" HTTP/1.1\n"):
        host = b"Host: h\r\n" if line_end.endswith(b"\r\n") else b"Host: h\n"
        at = 0
        while True:
            at = stream.find(line_end, at)
            if at < 0:
                break
            at += len(line_end)
            if not stream.startswith(b"Host:", at):
                stream = stream[:at] + host + stream[at:]
    return stream


def nginx_answers(data):
    seen = []
    at = 0
    while True:
        end = data.find(b"\r\n\r\n", at)
        if end < 0:
            break
        head = data[at:end]
        if not head.startswith(b"HTTP/1.1 200"):
            break
        m = re.search(rb"\r\n[Cc]ontent-[Ll]ength: *(\d+)", head)
        length = int(m.group(1)) if m else 0
        seen.append(data[end + 4:end + 4 + length].rstrip(b"\n").decode("latin-1"))
        at = end + 4 + length
    return seen


def smuggle(proxy_port, flows_path, corpus):
    ok = True
    streams = requests = listed_total = 0
    for line in open(corpus, encoding="latin-1"):
        line = line.rstrip("\n")
        if not line or line.startswith("#") or "\t" not in line:
            continue
        name, text = line.split("\t", 1)
        stream = with_host(unescape(text))
        flows_before, summaries_before = flow_lines(flows_path)
        c = connect(proxy_port)
        c.settimeout(5)
        try:
            c.sendall(stream)
            c.shutdown(socket.SHUT_WR)
            answers = Reader(c).rest()
        except OSError:
            answers = b""
        c.close()
        deadline = time.time() + 5
        while flow_lines(flows_path)[1] <= summaries_before and time.time() < deadline:
            time.sleep(0.02)
        time.sleep(0.1)
        listed = []
        for l in flow_lines(flows_path)[0][len(flows_before):]:
            m = FLOW.match(l)
            if m:
                listed.append(m.group(1) + " " + m.group(2))
        seen = nginx_answers(answers)
        streams += 1
        requests += len(seen)
        listed_total += len(listed)
        verdict = "ok  " if seen == listed[:len(seen)] else "FAIL"
        if verdict == "FAIL":
            ok = False
        print("%s %-28s nginx read %r, flow list %r" % (verdict, name, seen, listed))
    print("%d streams: nginx answered %d requests, the flow lists hold %d" % (streams, requests, listed_total))
    return ok


mode = sys.argv[1]
if mode in ("pipeline", "sequence"):
    good = compare(mode, int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5:])
elif mode == "halfclose":
    good = halfclose(int(sys.argv[2]), sys.argv[3], sys.argv[4])
elif mode == "smuggle":
    good = smuggle(int(sys.argv[2]), sys.argv[3], sys.argv[4])
else:
    sys.exit("unknown mode " + mode)
sys.exit(0 if good else 1)
