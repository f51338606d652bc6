# Answers every request with an HTTP/1.0 response whose body runs until the connection closes.
#   until_close_server.py PORT FILE
import socket, sys, threading

body = open(sys.argv[2], "rb").read()


def serve(c):
    c.settimeout(10)
    head = b""
    try:
        while b"\r\n\r\n" not in head:
            data = c.recv(65536)
            if not data:
                return
            head += data
        c.sendall(b"HTTP/1.0 200 OK\r\ncontent-type: application/octet-stream\r\n\r\n" + body)
        c.shutdown(socket.SHUT_WR)
        while c.recv(65536):
            pass
    except OSError:
        pass
    finally:
        c.close()


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(16)
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
