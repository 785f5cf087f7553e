#!/usr/bin/python3
"""A fake family service for tests, on 127.0.0.1 only.

It serves the service's HTTP API over plain HTTP and over TLS (a CA and a server
certificate are made with the openssl program when it starts) and is steered through its
standard input: one JSON command per line, one JSON reply per line on standard output.
It ends when its standard input closes, so it never outlives the test that started it.

The first line it prints is {"http": port, "https": port, "ca": file, "otherCa": file}:
"ca" signed the server's certificate (for 127.0.0.1 only); "otherCa" signed nothing. Both
ports are free ones unless "--port N" fixes the TLS port (the demo build's address);
"--reuse" keeps the certificates and the sessions (access and refresh tokens) a former run
left in the folder: the same service back after an outage. "--journal" writes a line for each
request (the time, the method and the path without its query) to standard error.

Every answer is an envelope {"code", "message", "content", "errors"}. Without a script a
path gets its ordinary answer (pairing, token refresh with rotation, release, registration,
real-time ticket; any other path answers {"path": <path>}). A script queues answers for one
path, each taken by one request:
  {"status": 409, "code": 409, "messageKey": "...", "errorCode": "40002", "message": "...",
   "retryAfter": "2", "content": ..., "envelope": {...}}  an answer of the service's form
  {"body": "text"}                 that text as the body (garbage, say), with "status"
  {"bodySize": n, "chunked": b}    a valid envelope padded to exactly n bytes
  {"drop": "before"}               the connection is cut before the body is read; the
                                   request has no effect
  {"drop": "after"}                the request is handled (and its answer kept for replay),
                                   then the connection is cut before any answer
  {"stall": seconds}               the answer waits that long, then comes as usual
  {"headers": [[name, value]]}     extra answer headers (raw, sent as they stand)
  {"file": path}                   that file's bytes as the body (an update archive)
  {"cut": n}                       with "file" or "body": the whole length is announced,
                                   n bytes are sent, then the connection is cut
A request that carries an Idempotency-Key already answered on the same path gets the kept
answer again (replayed) without being handled a second time.
{"op": "serve", "path": p, "answer": {...}} makes an answer of the script's form the path's
standing answer (with any query), given whenever its queue is empty ("answer": null ends it); {"op": "set",
"code": "..."} lets only that pairing code redeem (others get "pairing.code.invalid").
"""

import asyncio
import datetime
import itertools
import json
import os
import socket
import ssl
import subprocess
import sys
import time

from aiohttp import web

import realtime

STATE = {
    "scripts": {},        # path -> list of answers
    "standing": {},       # path -> the answer when its queue is empty
    "code": None,         # the one pairing code that redeems, when set
    "requests": [],       # log of every request
    "replies": {},        # (path, idempotency key) -> (status, headers, body)
    "access": {},         # access token -> expiry (unix seconds)
    "refresh": set(),     # refresh tokens that are still valid
    "issued": [],         # every token ever issued
    "role": "SLAVE",      # the role of the account that redeems a code
    "user": None,         # the whole user record to answer, when set
    "access_ttl": 3600,   # seconds an access token lives
    "expires_text": None,  # the accessExpiresAt to answer instead of the real expiry
    "released": 0,
    "registered": [],
    "tickets": 0,
}
COUNTER = itertools.count(1)
SESSIONS = None  # the file the tokens are kept in, so that a service started with --reuse knows them
JOURNAL = "--journal" in sys.argv  # each request's method and path (no query) on standard error


def keep_sessions():
    if SESSIONS is None:
        return
    with open(SESSIONS + ".new", "w") as f:
        json.dump({"access": STATE["access"], "refresh": sorted(STATE["refresh"])}, f)
    os.replace(SESSIONS + ".new", SESSIONS)


def load_sessions():
    try:
        with open(SESSIONS) as f:
            kept = json.load(f)
    except (OSError, ValueError):
        return
    STATE["access"].update(kept.get("access", {}))
    STATE["refresh"].update(kept.get("refresh", []))


def rfc3339(ts):
    return datetime.datetime.fromtimestamp(int(ts), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def envelope(content=None, code=200, message="", key=None, error_code=None):
    body = {"code": code, "message": message, "content": content}
    if key is not None or error_code is not None:
        body["errors"] = {"messageKey": key or "", "errorCode": error_code or ""}
    return body


def issue_tokens():
    n = next(COUNTER)
    access, refresh = f"acc-{n}-{os.urandom(6).hex()}", f"ref-{n}-{os.urandom(6).hex()}"
    expires = time.time() + STATE["access_ttl"]
    STATE["access"][access] = expires
    STATE["refresh"].add(refresh)
    STATE["issued"] += [access, refresh]
    keep_sessions()
    shown = STATE["expires_text"] if STATE["expires_text"] is not None else rfc3339(expires)
    return {"access": access, "refresh": refresh, "accessExpiresAt": shown}


def bearer(request):
    auth = request.headers.get("Authorization", "")
    return auth[len("Bearer "):] if auth.startswith("Bearer ") else None


def authorised(request):
    token = bearer(request)
    return token is not None and STATE["access"].get(token, 0) > time.time()


def ended():
    return 401, envelope(None, 401, "Session ended", "auth.session.ended", "40100")


def ordinary(path, request, body):
    """The answer of a path without a script: (status, envelope)."""
    if path == "/pairing/public/1.0/redeem":
        if not isinstance(body, dict) or not body.get("code") or \
                (STATE["code"] is not None and body.get("code") != STATE["code"]):
            return 400, envelope(None, 400, "Invalid code", "pairing.code.invalid", "40001")
        user = STATE["user"] if STATE["user"] is not None else {
            "id": "u-1", "displayName": "Mia", "role": STATE["role"]}
        return 200, envelope({"tokens": issue_tokens(), "user": user})
    if path == "/credential/public/1.0/refresh":
        token = body.get("refreshToken") if isinstance(body, dict) else None
        if token not in STATE["refresh"]:
            return 401, envelope(None, 401, "Refresh refused", "auth.refresh.invalid", "40101")
        STATE["refresh"].discard(token)  # rotation: a refresh token serves once (kept with the new ones)
        return 200, envelope(issue_tokens())
    if path == "/device/public/1.0/release":
        STATE["released"] += 1
        return 200, envelope(None)
    if bearer(request) is not None and not authorised(request):
        return ended()
    if path == "/device/public/1.0/register":
        STATE["registered"].append(body)
        return 200, envelope({})
    if path == "/realtime/public/1.0/ticket":
        STATE["tickets"] += 1
        return 200, envelope({"path": f"/realtime/socket?ticket={STATE['tickets']}"})
    return 200, envelope({"path": path})


def padded(size):
    """A success envelope of exactly size bytes (at least 40)."""
    head, tail = '{"code":200,"message":"","content":"', '"}'
    return (head + "x" * max(0, size - len(head) - len(tail)) + tail).encode()


async def handle(request):
    path = request.path_qs
    entry = {
        "path": path,
        "method": request.method,
        "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
        "body": None,
        "tls": request.secure,
        "time": time.time(),
        "replayed": False,
        "answered": False,
    }
    STATE["requests"].append(entry)
    if JOURNAL:
        print(f"{time.strftime('%H:%M:%S')} {request.method} {request.path}", file=sys.stderr, flush=True)
    queue = STATE["scripts"].get(path) or []
    script = queue.pop(0) if queue else STATE["standing"].get(path, STATE["standing"].get(request.path))

    if script and script.get("drop") == "before":
        request.transport.abort()
        return web.Response(status=500)

    raw = await request.read()
    entry["body"] = raw.decode("utf-8", "replace")
    try:
        body = json.loads(raw) if raw else None
    except ValueError:
        body = None

    key = request.headers.get("Idempotency-Key")
    if key and (path, key) in STATE["replies"]:
        entry["replayed"] = True
        status, headers, data = STATE["replies"][(path, key)]
        entry["answered"], entry["answeredAt"] = True, time.time()
        return web.Response(status=status, headers=headers, body=data)

    if script and "stall" in script:
        await asyncio.sleep(float(script["stall"]))

    headers = {"Content-Type": "application/json"}
    kept = False
    if script is None or script.get("drop") == "after":
        status, env = ordinary(path, request, body)
        data = json.dumps(env).encode()
        kept = 200 <= status < 300
    elif "bodySize" in script:
        status, data = script.get("status", 200), padded(int(script["bodySize"]))
    elif "body" in script:
        status, data = script.get("status", 200), script["body"].encode()
        headers = {"Content-Type": "text/plain"}
    elif "file" in script:
        with open(script["file"], "rb") as f:
            status, data = script.get("status", 200), f.read()
        headers = {"Content-Type": "application/octet-stream"}
    elif "envelope" in script:
        status, data = script.get("status", 200), json.dumps(script["envelope"]).encode()
    elif "stall" in script and len(script) == 1:
        status, env = ordinary(path, request, body)
        data = json.dumps(env).encode()
    else:
        status = script.get("status", 200)
        env = envelope(script.get("content"), script.get("code", status), script.get("message", ""),
                       script.get("messageKey"), script.get("errorCode"))
        data = json.dumps(env).encode()
    if script:
        if "retryAfter" in script:
            headers["Retry-After"] = script["retryAfter"]
        for name, value in script.get("headers", []):
            headers[name] = value

    if kept and key:
        STATE["replies"][(path, key)] = (status, headers, data)
    if script and script.get("drop") == "after":
        request.transport.abort()
        return web.Response(status=500)

    entry["answered"], entry["answeredAt"] = True, time.time()
    if script and "cut" in script:
        response = web.StreamResponse(status=status, headers={**headers, "Content-Length": str(len(data))})
        await response.prepare(request)
        await response.write(data[:int(script["cut"])])
        await asyncio.sleep(0.05)
        request.transport.abort()
        return response
    if script and script.get("chunked"):
        response = web.StreamResponse(status=status, headers=headers)
        response.enable_chunked_encoding()
        await response.prepare(request)
        try:
            for at in range(0, len(data), 65536):
                await response.write(data[at:at + 65536])
            await response.write_eof()
        except ConnectionError:
            pass  # the client stopped reading, as it should past its limit
        return response
    return web.Response(status=status, headers=headers, body=data)


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for name in ("ca", "other-ca"):
        run("req", "-x509", *ec, "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "2",
            "-subj", f"/CN=Wexa test {name}", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "other-ca.pem")


def command(cmd):
    op = cmd.get("op")
    if op == "script":
        STATE["scripts"].setdefault(cmd["path"], []).extend(cmd["answers"])
    elif op == "serve":
        if cmd.get("answer") is None:
            STATE["standing"].pop(cmd["path"], None)
        else:
            STATE["standing"][cmd["path"]] = cmd["answer"]
    elif op == "requests":
        return {"requests": STATE["requests"]}
    elif op == "clear":
        STATE["requests"].clear()
        STATE["scripts"].clear()
    elif op == "set":
        for k in ("role", "user", "access_ttl", "expires_text", "code"):
            if k in cmd:
                STATE[k] = cmd[k]
    elif op == "expire":  # every access token issued so far runs out now
        for token in STATE["access"]:
            STATE["access"][token] = 0
        keep_sessions()
    elif op == "revoke":  # every refresh token issued so far stops working
        STATE["refresh"].clear()
        keep_sessions()
    elif op == "issue":  # tokens as a pairing would give them, without a request
        return {"tokens": issue_tokens()}
    elif op == "state":
        return {"released": STATE["released"], "registered": STATE["registered"],
                "refresh": sorted(STATE["refresh"]), "access": sorted(STATE["access"]),
                "issued": STATE["issued"]}
    elif op.startswith("ws."):
        return realtime.command(cmd)
    else:
        return {"error": f"unknown op {op!r}"}
    return {"ok": True}


async def control(stop):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        try:
            reply = command(json.loads(line))
        except Exception as e:  # a bad command is the test's fault; say so
            reply = {"error": repr(e)}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()
    stop.set()


def listener(port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(64)
    return s


async def main():
    global SESSIONS
    folder = sys.argv[sys.argv.index("--dir") + 1]
    SESSIONS = os.path.join(folder, "sessions.json")
    if "--reuse" in sys.argv:
        load_sessions()
    if "--reuse" in sys.argv and all(os.path.exists(os.path.join(folder, f))
                                     for f in ("ca.pem", "other-ca.pem", "server.pem", "server.key")):
        ca, other_ca = os.path.join(folder, "ca.pem"), os.path.join(folder, "other-ca.pem")
    else:
        ca, other_ca = make_certificates(folder)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))

    app = web.Application(client_max_size=16 * 1024 * 1024)
    realtime.setup(app, STATE, tls)
    app.router.add_route("*", "/{tail:.*}", handle)
    runner = web.AppRunner(app, access_log=None, handle_signals=False)
    await runner.setup()
    port = int(sys.argv[sys.argv.index("--port") + 1]) if "--port" in sys.argv else 0
    plain_sock, tls_sock = listener(), listener(port)
    await web.SockSite(runner, plain_sock).start()
    await web.SockSite(runner, tls_sock, ssl_context=tls).start()

    stop = asyncio.Event()
    sys.stdout.write(json.dumps({"http": plain_sock.getsockname()[1], "https": tls_sock.getsockname()[1],
                                 "ca": ca, "otherCa": other_ca}) + "\n")
    sys.stdout.flush()
    task = asyncio.create_task(control(stop))
    await stop.wait()
    task.cancel()
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
