# A web-socket echo server, and a client that checks the echoes (python3-websockets).
#   websocket_peer.py serve PORT
#   websocket_peer.py check URL      exits 0 when every message came back unchanged
import asyncio, os, sys
import websockets


async def echo(socket, path=None):
    async for message in socket:
        await socket.send(message)


async def serve(port):
    async with websockets.serve(echo, "127.0.0.1", port, max_size=None):
        await asyncio.Future()


async def check(url):
    messages = ["hello", "x" * 70000, os.urandom(1 << 20), b"", "last"]
    async with websockets.connect(url, max_size=None, open_timeout=10) as socket:
        for message in messages:
            await socket.send(message)
            got = await asyncio.wait_for(socket.recv(), 10)
            if got != message:
                print("websocket: echo differs for a message of %d bytes" % len(message), file=sys.stderr)
                return 1
    return 0


if sys.argv[1] == "serve":
    asyncio.run(serve(int(sys.argv[2])))
else:
    sys.exit(asyncio.run(check(sys.argv[2])))
