#!/usr/bin/python3
"""A fake error-report endpoint for tests, on 127.0.0.1 over HTTPS.

    fake_report.py DIR [--status N] [--delay SECONDS]
    fake_report.py --parse FILE


Makes a test CA and a server certificate for 127.0.0.1 in DIR (DIR/ca.pem is what clients
trust), listens on a free port, prints "PORT <n>" on standard output once it is ready, and
appends one JSON line per request to DIR/requests.jsonl:

    {"method", "path", "headers": {name: value}, "auth": {key: value} or null,
     "envelope": {"header": {...}, "items": [{"header": {...}, "payload": ...}]} or null,
     "error": text or null, "received": seconds since 1970}

The envelope is parsed here, from the protocol's public description and independently of
the program that wrote it: a JSON header line, then items, each a JSON header line followed
by a payload of "length" bytes when the header has one, else up to the next line feed. A
payload is decoded as JSON; anything malformed is reported in "error".

Every request is answered with --status (200 by default) after --delay seconds.

With --parse, reads one envelope from FILE and prints {"envelope": ..., "error": ...} as
one JSON line, for tests that check envelope texts without a network exchange.
"""
import argparse
import asyncio
import json
import os
import subprocess
import sys
import time

from aiohttp import web


def make_certificates(folder):
    ca_key = os.path.join(folder, "ca.key")
    ca = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    cert = os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")
    run = lambda *args: subprocess.run(args, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
        "-out", ca, "-days", "2", "-subj", "/CN=wexa test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
        "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext)
    return cert, key


def parse_envelope(body):
    """Returns (envelope, error)."""
    pos = 0

    def line():
        nonlocal pos
        end = body.find(b"\n", pos)
        if end < 0:
            end = len(body)
        text = body[pos:end]
        pos = end + 1
        return text

    try:
        header = json.loads(line().decode("utf-8"))
    except Exception as e:  # noqa: BLE001 - any malformed header is the finding
        return None, "bad envelope header: %s" % e
    if not isinstance(header, dict):
        return None, "envelope header is not an object"
    items = []
    while pos < len(body):
        raw = line()
        if raw == b"":
            continue  # a trailing line feed
        try:
            item_header = json.loads(raw.decode("utf-8"))
        except Exception as e:  # noqa: BLE001
            return None, "bad item header: %s" % e
        if not isinstance(item_header, dict) or "type" not in item_header:
            return None, "item header without type"
        if "length" in item_header:
            n = item_header["length"]
            payload = body[pos:pos + n]
            if len(payload) != n:
                return None, "payload shorter than its length"
            pos += n
            if pos < len(body) and body[pos:pos + 1] == b"\n":
                pos += 1
        else:
            payload = line()
        try:
            payload = json.loads(payload.decode("utf-8"))
        except Exception as e:  # noqa: BLE001
            return None, "payload is not JSON: %s" % e
        items.append({"header": item_header, "payload": payload})
    return {"header": header, "items": items}, None


def parse_auth(value):
    """'Sentry k=v, k=v' -> {k: v}."""
    if not value or not value.startswith("Sentry "):
        return None
    out = {}
    for part in value[len("Sentry "):].split(","):
        k, sep, v = part.strip().partition("=")
        if not sep:
            return None
        out[k] = v
    return out


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--parse":
        with open(sys.argv[2], "rb") as f:
            envelope, error = parse_envelope(f.read())
        print(json.dumps({"envelope": envelope, "error": error}, ensure_ascii=False))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--status", type=int, default=200)
    ap.add_argument("--delay", type=float, default=0.0)
    args = ap.parse_args()

    cert, key = make_certificates(args.dir)
    record_path = os.path.join(args.dir, "requests.jsonl")

    async def handle(request):
        body = await request.read()
        envelope, error = parse_envelope(body)
        entry = {
            "method": request.method,
            "path": request.path,
            "headers": {k: v for k, v in request.headers.items()},
            "auth": parse_auth(request.headers.get("X-Sentry-Auth")),
            "envelope": envelope,
            "error": error,
            "received": time.time(),
        }
        with open(record_path, "a") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")
        if args.delay:
            await asyncio.sleep(args.delay)
        return web.Response(status=args.status, text="{}", content_type="application/json")

    import ssl
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    async def start():
        app = web.Application(client_max_size=64 * 1024 * 1024)
        app.router.add_route("*", "/{tail:.*}", handle)
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=context)
        await site.start()
        port = site._server.sockets[0].getsockname()[1]
        print("PORT %d" % port, flush=True)
        # Ends when the test closes our standard input or kills us.
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)
        await runner.cleanup()

    asyncio.run(start())


if __name__ == "__main__":
    main()
