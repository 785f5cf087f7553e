"""The WebSocket side of the fake family service.

The socket lives at /realtime/socket; a connection must bring a ticket that the fake's
ordinary "/realtime/public/1.0/ticket" answer issued ("?ticket=N"), and each ticket opens
one connection only. Steering commands (one JSON line each, like the fake's others):
  {"op": "ws.push", "text": "..."}            a text message to every open connection
  {"op": "ws.push", "binary": "..."}          a binary message (the text's UTF-8 bytes)
  {"op": "ws.split", "text": "...", "pause": s}  one text frame written in two halves,
                                               the second after s seconds
  {"op": "ws.ping"}                           one ping to every open connection
  {"op": "ws.pinger", "every": s}             a ping every s seconds (0 stops them)
  {"op": "ws.abort"}                          every open connection is cut, no close frame
  {"op": "ws.close", "code": 1000}            a close frame to every open connection
  {"op": "ws.down", "down": true}             while down, every connection attempt to the
                                               socket is cut before the handshake answer
  {"op": "ws.clear"}                          cuts every connection, empties the log, up again
  {"op": "ws.log"}                            {"connections": [...]}: per attempt its path,
                                               handshake headers, whether it opened, what
                                               the client sent ("received": [{"type",
                                               "data"}]), how many pongs it sent ("pongs"),
                                               whether it is still open, and the server
                                               names that TLS clients asked for
"""

import asyncio
import time

from aiohttp import WSMsgType, web

SOCKET_PATH = "/realtime/socket"

WS = {
    "down": False,
    "connections": [],  # the log, JSON-ready
    "live": [],         # (log entry, WebSocketResponse, transport) of open connections
    "used": set(),      # tickets that opened a connection
    "pinger": None,
    "names": [],        # server names asked for in TLS handshakes
}
STATE = {}


async def socket(request):
    entry = {
        "path": request.path_qs,
        "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
        "tls": request.secure,
        "time": time.time(),
        "opened": False,
        "open": False,
        "received": [],
        "pongs": 0,
    }
    WS["connections"].append(entry)
    if WS["down"]:
        request.transport.abort()
        return web.Response(status=503)
    ticket = request.query.get("ticket", "")
    if not ticket.isdigit() or not 1 <= int(ticket) <= STATE.get("tickets", 0) or ticket in WS["used"]:
        entry["refused"] = True
        return web.Response(status=403, text="no such ticket")
    WS["used"].add(ticket)

    # Pings and pongs are handled here, so that the client's pongs can be counted.
    ws = web.WebSocketResponse(autoclose=False, autoping=False, heartbeat=None)
    await ws.prepare(request)
    entry["opened"] = entry["open"] = True
    live = (entry, ws, request.transport)
    WS["live"].append(live)
    try:
        while True:
            msg = await ws.receive()
            if msg.type == WSMsgType.TEXT:
                entry["received"].append({"type": "text", "data": msg.data})
            elif msg.type == WSMsgType.BINARY:
                entry["received"].append({"type": "binary", "data": msg.data.decode("latin-1")})
            elif msg.type == WSMsgType.PING:
                await ws.pong(msg.data)
            elif msg.type == WSMsgType.PONG:
                entry["pongs"] += 1
            elif msg.type == WSMsgType.CLOSE:
                entry["received"].append({"type": "close", "data": msg.data, "reason": msg.extra or ""})
                await ws.close()
                break
            else:  # CLOSED, CLOSING, ERROR: the connection ended without a close frame from the client
                break
    finally:
        entry["open"] = False
        entry["ended"] = time.time()
        if live in WS["live"]:
            WS["live"].remove(live)
    return ws


def frame(text):
    payload = text.encode()
    n = len(payload)
    if n < 126:
        head = bytes([0x81, n])
    elif n < 65536:
        head = bytes([0x81, 126]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x81, 127]) + n.to_bytes(8, "big")
    return head + payload


async def split(text, pause):
    data = frame(text)
    half = max(1, len(data) // 2)
    for _, _, transport in list(WS["live"]):
        transport.write(data[:half])
    await asyncio.sleep(pause)
    for _, _, transport in list(WS["live"]):
        transport.write(data[half:])


async def pinger(every):
    while True:
        await asyncio.sleep(every)
        for _, ws, _ in list(WS["live"]):
            try:
                await ws.ping()
            except ConnectionError:
                pass


async def each(action):
    for _, ws, _ in list(WS["live"]):
        try:
            await action(ws)
        except ConnectionError:
            pass


def command(cmd):
    op = cmd["op"]
    loop = asyncio.get_running_loop()
    if op == "ws.push":
        if "binary" in cmd:
            data = cmd["binary"].encode()
            loop.create_task(each(lambda ws: ws.send_bytes(data)))
        else:
            text = cmd["text"]
            loop.create_task(each(lambda ws: ws.send_str(text)))
    elif op == "ws.split":
        loop.create_task(split(cmd["text"], float(cmd.get("pause", 1))))
    elif op == "ws.ping":
        loop.create_task(each(lambda ws: ws.ping()))
    elif op == "ws.pinger":
        if WS["pinger"]:
            WS["pinger"].cancel()
            WS["pinger"] = None
        if float(cmd.get("every", 0)) > 0:
            WS["pinger"] = loop.create_task(pinger(float(cmd["every"])))
    elif op == "ws.abort":
        for _, _, transport in list(WS["live"]):
            transport.abort()
    elif op == "ws.close":
        code = int(cmd.get("code", 1000))
        loop.create_task(each(lambda ws: ws.close(code=code)))
    elif op == "ws.down":
        WS["down"] = bool(cmd["down"])
    elif op == "ws.clear":  # a fresh start: connections cut, log emptied, up, no pinger
        for _, _, transport in list(WS["live"]):
            transport.abort()
        if WS["pinger"]:
            WS["pinger"].cancel()
            WS["pinger"] = None
        WS["down"] = False
        WS["connections"].clear()
        WS["names"].clear()
    elif op == "ws.log":
        return {"connections": WS["connections"], "names": WS["names"]}
    else:
        return {"error": f"unknown op {op!r}"}
    return {"ok": True}


def setup(app, state, tls):
    """Registers the socket before the fake's catch-all route and records TLS server names."""
    global STATE
    STATE = state
    app.router.add_get(SOCKET_PATH, socket)

    def asked(sslobj, name, context):
        if name is not None:
            WS["names"].append(name)
    tls.sni_callback = asked
