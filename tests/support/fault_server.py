#!/usr/bin/env python3
"""A small HTTP/1.1 file server for tests, with faults on demand.

Standard library only. Serves the files below --root on 127.0.0.1 and logs
every request as one JSON line to --log.

Usage:
    fault_server.py --root DIR [--port N] [--log FILE] [--port-file FILE]
                    [--tls-cert PEM --tls-key PEM]

With --tls-cert the server speaks https only (the certificate chain and its
key in PEM files).

--port 0 (the default) picks a free port. Once listening, the server prints
"PORT <n>" on stdout and, with --port-file, writes the number to that file.
It runs until it receives SIGTERM or SIGINT.

Plain behaviour (what a package server does):
  * GET and HEAD of files; Content-Length and Last-Modified (file mtime)
    on every answer; keep-alive connections.
  * Range: a single "bytes=a-b" (or "bytes=a-") is answered with 206 and
    "Content-Range: bytes a-b/total"; an unsatisfiable range with 416.
  * If-Modified-Since: 304 without body when the file's mtime (whole
    seconds) is not later than the given date.
  * 404 for missing files.

Faults, selected per request in one of two ways:

1. In the path, as prefixes in front of the file's path (several may be
   chained, the outermost first):
     /__redirect/N/rest       N redirects (302) before /rest is served
     /__redirect/N:301/rest   the same with another status code
     /__gzip/rest             body gzip-encoded when the client accepts gzip
     /__fault/SPEC/rest       a fault, SPEC = NAME or NAME:k=v,k=v
   e.g. /__fault/drop:after=1000/big.bin, /__fault/status:code=500/a.txt

2. By rules posted to the control endpoint, matched on the plain path:
     POST /__control  {"action": "add", "path": "/big.bin",
                       "fault": "drop", "after": 0, "times": 3,
                       "range_from": 12582912}
     POST /__control  {"action": "clear"}      remove every rule
     POST /__control  {"action": "clear_log"}  empty the request log
     GET  /__log      the request log (JSON lines)
     GET  /__stall_ends  how each stall ended (JSON lines, emptied with
                      the log): {"path", "range", "by": "client" (it
                      closed the connection first) or "server" (the
                      `seconds` ran out), "seconds": how long it lasted}
   "times" limits how many requests the rule applies to (default: all);
   "range_from" applies it only to requests whose Range starts at or past
   that offset; "method" only to GET or HEAD.

Fault names and their parameters:
  drop         send headers and `after` body bytes (default 0), then close
  close        close the connection without any answer
  stall        send headers and `after` body bytes, then wait `seconds`
               (default 3600) before closing
  ignore_range answer 200 with the whole body, whatever Range says
  range_as_200 answer a Range request with the right bytes and their
               Content-Range, but with status 200 (as a proxy may)
  wrong_range  answer 206 with the right bytes but a Content-Range whose
               offsets are moved by `shift` (default 1)
  other_block  answer a Range request with another range of the same length
               starting at byte `to` (default 0): its bytes and its own
               Content-Range, as a cache confusing two requests would; with
               `fill` (a byte value) the body is that byte repeated instead
  no_length    no Content-Length (the body ends with the connection)
  close_after  answer as usual with "Connection: close", then close
  wrong_total  answer a Range request with the right bytes but the total
               after the slash of Content-Range replaced by `total`
               (default: the file's size + 1; "*" for an unknown length)
  no_last_modified  no Last-Modified header
  status       answer `code` (default 500) with a short text body
  redirect     answer `code` (default 302) with "Location: `location`"
  gzip         as the /__gzip/ prefix
  hold         answer nothing until the rules are cleared, then serve the
               request as if it arrived then (a cache or a slow link holding
               a request while the files behind it change)

Log lines: {"request": "GET /big.bin HTTP/1.1", "method": "GET",
"path": "/big.bin", "range": "bytes=0-4194303" or null,
"if_modified_since": ... or null, "accept_encoding": ... or null,
"status": 206, "fault": "drop" or null, "conn": 3}; "conn" numbers the
client connections in the order they were accepted (from 1), so a log shows
which requests shared one.
"""

import argparse
import email.utils
import gzip
import json
import os
import signal
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 1 << 20


class Rules:
    """Fault rules posted to the control endpoint, and the request log."""

    def __init__(self, log_path):
        self.lock = threading.Lock()
        self.cleared = threading.Condition(self.lock)
        self.generation = 0
        self.rules = []
        self.log_path = log_path
        self.log_lines = []
        self.stall_ends = []

    def add(self, rule):
        with self.lock:
            self.rules.append(dict(rule))

    def clear(self):
        with self.lock:
            self.rules = []
            self.generation += 1
            self.cleared.notify_all()

    def wait_cleared(self, generation):
        """Returns once clear() ran after `generation` was read."""
        with self.lock:
            while self.generation == generation:
                self.cleared.wait()

    def match(self, method, path, range_start):
        with self.lock:
            for rule in self.rules:
                if rule.get("path") != path:
                    continue
                if rule.get("method") and rule["method"] != method:
                    continue
                if "range_from" in rule and (range_start is None or range_start < rule["range_from"]):
                    continue
                times = rule.get("times")
                if times is not None:
                    if times <= 0:
                        continue
                    rule["times"] = times - 1
                return dict(rule)
        return None

    def log(self, entry):
        line = json.dumps(entry, sort_keys=True)
        with self.lock:
            self.log_lines.append(line)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(line + "\n")

    def stall_end(self, entry):
        with self.lock:
            self.stall_ends.append(json.dumps(entry, sort_keys=True))

    def stall_ends_text(self):
        with self.lock:
            return "".join(line + "\n" for line in self.stall_ends)

    def clear_log(self):
        with self.lock:
            self.log_lines = []
            self.stall_ends = []
            if self.log_path:
                open(self.log_path, "w").close()

    def log_text(self):
        with self.lock:
            return "".join(line + "\n" for line in self.log_lines)


def parse_spec(spec):
    name, _, params = spec.partition(":")
    rule = {"fault": name}
    for pair in filter(None, params.split(",")):
        key, _, value = pair.partition("=")
        try:
            rule[key] = int(value)
        except ValueError:
            rule[key] = value
    return rule


def parse_range(header, total):
    """(first, last) of a single bytes range, "bad" when unsatisfiable, None when absent."""
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    first, _, last = header[6:].partition("-")
    try:
        if first == "":
            n = int(last)
            return (max(total - n, 0), total - 1) if n > 0 and total > 0 else "bad"
        a = int(first)
        b = int(last) if last else total - 1
    except ValueError:
        return None
    if a >= total or b < a:
        return "bad"
    return a, min(b, total - 1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FaultServer/1"

    def log_message(self, fmt, *args):  # quiet on stderr; the JSON log has it all
        pass

    def setup(self):
        super().setup()
        self.conn = self.server.next_connection()

    # --- entry points -----------------------------------------------------
    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        if self.path == "/__log":
            return self.send_text(200, self.server.rules.log_text())
        if self.path == "/__stall_ends":
            return self.send_text(200, self.server.rules.stall_ends_text())
        self.serve(head=False)

    def do_POST(self):
        if self.path != "/__control":
            return self.send_text(404, "not found\n")
        length = int(self.headers.get("Content-Length") or 0)
        try:
            command = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            return self.send_text(400, "bad json\n")
        action = command.get("action")
        rules = self.server.rules
        if action == "add":
            rules.add({k: v for k, v in command.items() if k != "action"})
        elif action == "clear":
            rules.clear()
        elif action == "clear_log":
            rules.clear_log()
        else:
            return self.send_text(400, "unknown action\n")
        self.send_text(200, "ok\n")

    # --- helpers ----------------------------------------------------------
    def send_text(self, code, text):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def record(self, status, fault, path):
        self.server.rules.log({
            "request": self.requestline,
            "method": self.command,
            "path": path,
            "range": self.headers.get("Range"),
            "if_modified_since": self.headers.get("If-Modified-Since"),
            "accept_encoding": self.headers.get("Accept-Encoding"),
            "status": status,
            "fault": fault,
            "conn": self.conn,
        })

    def serve(self, head):
        raw_path = urllib.parse.urlsplit(self.path).path
        path = raw_path
        fault = None
        use_gzip = False
        redirects = None
        # Peel the prefixes off, outermost first.
        while True:
            parts = path.split("/", 3)
            if len(parts) >= 4 and parts[1] == "__fault":
                fault = parse_spec(parts[2])
                path = "/" + parts[3]
            elif len(parts) >= 3 and parts[1] == "__gzip":
                use_gzip = True
                path = "/" + "/".join(parts[2:])
            elif len(parts) >= 4 and parts[1] == "__redirect" and redirects is None:
                count, _, code = parts[2].partition(":")
                redirects = (int(count), int(code or 302), "/" + parts[3])
                break
            else:
                break
        if redirects:
            count, code, rest = redirects
            target = rest if count <= 1 else "/__redirect/%d:%d%s" % (count - 1, code, rest)
            self.record(code, "redirect", raw_path)
            self.send_response(code)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        file_path = os.path.realpath(os.path.join(self.server.root, urllib.parse.unquote(path).lstrip("/")))
        root = self.server.root
        exists = (file_path == root or file_path.startswith(root + os.sep)) and os.path.isfile(file_path)
        total = os.path.getsize(file_path) if exists else 0
        range_header = self.headers.get("Range")
        wanted = parse_range(range_header, total) if exists else None
        range_start = wanted[0] if isinstance(wanted, tuple) else None
        if fault is None:
            generation = self.server.rules.generation
            fault = self.server.rules.match(self.command, path, range_start)
            if fault and fault["fault"] == "hold":
                self.record(0, "hold", raw_path)
                self.server.rules.wait_cleared(generation)
                return self.serve(head)
        name = fault["fault"] if fault else None
        if name == "gzip":
            use_gzip, name = True, None

        if name == "close":
            self.record(0, name, raw_path)
            self.close_now()
            return
        if name == "status":
            code = int(fault.get("code", 500))
            self.record(code, name, raw_path)
            return self.send_text(code, "error %d\n" % code)
        if name == "redirect":
            code = int(fault.get("code", 302))
            self.record(code, name, raw_path)
            self.send_response(code)
            self.send_header("Location", fault["location"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not exists:
            self.record(404, name, raw_path)
            return self.send_text(404, "not found\n")

        mtime = int(os.path.getmtime(file_path))
        ims = self.headers.get("If-Modified-Since")
        if ims and not name:
            try:
                since = email.utils.parsedate_to_datetime(ims).timestamp()
            except (TypeError, ValueError):
                since = None
            if since is not None and mtime <= since:
                self.record(304, None, raw_path)
                self.send_response(304)
                self.send_header("Last-Modified", email.utils.formatdate(mtime, usegmt=True))
                self.end_headers()
                return

        if name == "ignore_range":
            wanted = None
        if name == "other_block" and isinstance(wanted, tuple):
            length = wanted[1] - wanted[0] + 1
            to = int(fault.get("to", 0))
            wanted = (to, min(to + length, total) - 1)
        if wanted == "bad":
            self.record(416, name, raw_path)
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % total)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        accepts_gzip = "gzip" in (self.headers.get("Accept-Encoding") or "")
        body = None
        if name == "other_block" and "fill" in fault and isinstance(wanted, tuple):
            body = bytes([int(fault["fill"]) & 0xFF]) * (wanted[1] - wanted[0] + 1)
        gzipped = use_gzip and accepts_gzip
        if gzipped:
            with open(file_path, "rb") as f:
                body = gzip.compress(f.read())
            wanted = None
        if isinstance(wanted, tuple):
            first, last = wanted
            status = 206
        else:
            first, last = 0, total - 1
            status = 200
        length = len(body) if body is not None else last - first + 1

        ranged = status == 206
        if ranged and name == "range_as_200":
            status = 200
        self.record(status, name, raw_path)
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if name != "no_last_modified":
            self.send_header("Last-Modified", email.utils.formatdate(mtime, usegmt=True))
        self.send_header("Accept-Ranges", "bytes")
        if gzipped:
            self.send_header("Content-Encoding", "gzip")
        if ranged:
            shift = int(fault.get("shift", 1)) if name == "wrong_range" else 0
            told = fault.get("total", total + 1) if name == "wrong_total" else total
            self.send_header("Content-Range", "bytes %d-%d/%s" % (first + shift, last + shift, told))
        if name == "close_after":
            self.send_header("Connection", "close")
            self.close_connection = True
        if name == "no_length":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        if head:
            return

        limit = None
        if name in ("drop", "stall"):
            limit = int(fault.get("after", 0))
        try:
            self.send_body(file_path, body, first, length, limit)
            if name == "drop":
                self.close_now()
            elif name == "stall":
                self.wfile.flush()
                started = time.time()
                by = self.hold(started + float(fault.get("seconds", 3600)))
                self.server.rules.stall_end({"path": raw_path, "range": range_header, "by": by,
                                             "seconds": round(time.time() - started, 2)})
                self.close_now()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def hold(self, deadline):
        """Keeps the connection silent until the deadline; "client" when the
        client closed it first, else "server"."""
        plain = not isinstance(self.connection, ssl.SSLSocket)
        while time.time() < deadline and not self.server.stopping.is_set():
            if plain:
                readable, _, _ = select.select([self.connection], [], [], 0.1)
                if readable:
                    try:
                        data = self.connection.recv(1, socket.MSG_PEEK)
                    except OSError:
                        data = b""
                    if not data:
                        return "client"
                    time.sleep(0.1)  # the client sent more: not an end
            else:
                time.sleep(0.1)
        return "server"

    def send_body(self, file_path, body, first, length, limit):
        if limit is not None:
            length = min(length, limit)
        if body is not None:
            self.wfile.write(body[:length])
            return
        with open(file_path, "rb") as f:
            f.seek(first)
            while length > 0:
                data = f.read(min(CHUNK, length))
                if not data:
                    break
                self.wfile.write(data)
                length -= len(data)

    def close_now(self):
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.connections = 0
        self.connections_lock = threading.Lock()

    def next_connection(self):
        with self.connections_lock:
            self.connections += 1
            return self.connections


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder to serve")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--log", help="request log file (JSON lines)")
    parser.add_argument("--port-file", help="file that receives the port once listening")
    parser.add_argument("--tls-cert", help="serve https with this certificate chain (PEM)")
    parser.add_argument("--tls-key", help="the certificate's private key (PEM)")
    args = parser.parse_args(argv)

    server = Server(("127.0.0.1", args.port), Handler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        # The handshake runs in the request's thread, so a client that never
        # finishes it cannot hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    server.root = os.path.realpath(args.root)
    server.rules = Rules(args.log)
    server.stopping = threading.Event()
    if args.log:
        open(args.log, "w").close()
    port = server.server_address[1]

    def stop(signum, frame):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.replace(args.port_file + ".tmp", args.port_file)
    print("PORT %d" % port, flush=True)
    server.serve_forever(poll_interval=0.2)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
