#!/usr/bin/python3
"""A small stand-in for romwell-hub, for the stations' tests: it takes record lines as the hub
does (POST /api/v1/lines, GET /api/v1/health) and keeps what it stored in a file.

    fake_hub.py FOLDER TOKEN_SHA256 [SCHEMA]

Listens on 127.0.0.1, on the port in FOLDER/port when that file is there, else on one of its
own, which it writes to FOLDER/port once it listens. What it stored goes to FOLDER/stored.jsonl
(one item a line, in the order stored), each request's answer to FOLDER/requests.log
("STATUS ITEMS"). Each request reads FOLDER/mode (missing: ok), one of:
    ok              answer as the hub does
    slow SECONDS    wait that long, then answer
    hold            hold the request until the mode is no longer hold
    503             answer 503 with Retry-After: 1
    400             answer 400 to every request
    reject SEQ      answer 400 to a request holding an item of that seq
With SCHEMA (docs/record.schema.json) every line is checked against it (400 when one fails).
"""

import hashlib
import http.server
import json
import os
import sys
import threading
import time

MAX_BODY = 1 << 20
MAX_ITEMS = 1000

folder, token_sha = sys.argv[1], sys.argv[2]
validator = None
if len(sys.argv) > 3:
    import jsonschema
    with open(sys.argv[3]) as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)

lock = threading.Lock()
keys = set()
# A hub started again keeps what it stored before, as the real one keeps its database.
try:
    with open(os.path.join(folder, "stored.jsonl")) as f:
        for text in f:
            item = json.loads(text)
            keys.add((item["stream"], item["seq"]))
except FileNotFoundError:
    pass


def mode():
    try:
        with open(os.path.join(folder, "mode")) as f:
            return f.read().split()
    except FileNotFoundError:
        return ["ok"]


def log(status, items):
    with open(os.path.join(folder, "requests.log"), "a") as f:
        f.write("%d %d\n" % (status, items))


class Hub(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path.rstrip("/") == "/api/v1/health":
            return self.answer(200, {"ok": True, "schema": 1})
        self.answer(404, {"error": "no such page"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path != "/api/v1/lines":
            return self.answer(404, {"error": "no such page"})
        auth = self.headers.get("Authorization", "")
        given = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        if hashlib.sha256(given.encode()).hexdigest() != token_sha:
            log(401, 0)
            return self.answer(401, {"error": "unknown token"})
        m = mode()
        while m[0] == "hold":
            time.sleep(0.05)
            m = mode()
        if m[0] == "slow":
            time.sleep(float(m[1]))
        if m[0] == "503":
            log(503, 0)
            return self.answer(503, {"error": "database down"}, [("Retry-After", "1")])
        if self.headers.get("Content-Type") != "application/x-ndjson":
            log(400, 0)
            return self.answer(400, {"error": "not application/x-ndjson"})
        lines = body.decode("utf-8", "replace").splitlines()
        if length > MAX_BODY or len(lines) > MAX_ITEMS:
            log(413, len(lines))
            return self.answer(413, {"error": "too large"})
        items = []
        for text in lines:
            try:
                item = json.loads(text)
                ok = (isinstance(item, dict) and isinstance(item.get("stream"), str)
                      and isinstance(item.get("seq"), int) and item["seq"] >= 1
                      and isinstance(item.get("line"), dict))
                if ok and validator is not None:
                    ok = validator.is_valid(item["line"])
            except ValueError:
                ok = False
            if not ok or (m[0] == "reject" and item.get("seq") == int(m[1])) or m[0] == "400":
                log(400, len(lines))
                return self.answer(400, {"error": "line %d does not match" % (len(items) + 1)})
            items.append(item)
        stored = duplicates = 0
        with lock:
            with open(os.path.join(folder, "stored.jsonl"), "a") as f:
                for item in items:
                    key = (item["stream"], item["seq"])
                    if key in keys:
                        duplicates += 1
                        continue
                    keys.add(key)
                    stored += 1
                    f.write(json.dumps(item) + "\n")
        log(200, len(items))
        self.answer(200, {"stored": stored, "duplicates": duplicates})


port_file = os.path.join(folder, "port")
port = 0
if os.path.exists(port_file):
    with open(port_file) as f:
        port = int(f.read())
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Hub)
server.daemon_threads = True
with open(port_file + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".new", port_file)
server.serve_forever()
