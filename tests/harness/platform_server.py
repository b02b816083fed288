#!/usr/bin/env python3
"""A local stand-in for the platform's web servers, for tests.

    python3 platform_server.py --dir DIR [--watch-stdin] [--verbose]

Makes one self-signed certificate in DIR (cert.pem, key.pem) for every test host
name, starts three servers on 127.0.0.1 and prints one line, then serves until
it is killed (or, with --watch-stdin, until its standard input closes):

    READY {"https": P1, "proxy": P2, "control": P3, "ca": "DIR/cert.pem", "hosts": "..."}

P1  HTTPS for every host name; the Host header decides the route.
P2  An HTTP proxy: CONNECT to any host and port tunnels to P1; an absolute-form
    plain request ("GET http://host/x HTTP/1.1") is answered by the same routes
    with the scheme "http".
P3  The control server, plain HTTP with JSON in and out:
      POST /routes  {"method", "scheme", "host", "path", "responses": [...]} -> {"id": n}
      POST /reset   forget routes, requests and reports
      GET /requests every request that reached P1 or came through P2, in order
      GET /reports  the JSON values posted to /__report on any host

A response is {"status", "headers", "body" | "json" | "file", "delay_headers_ms",
"trickle": {"bytes", "interval_ms"}, "content_length": true|false, "body_bytes",
"chunked", "stated_length", "cors", "require_cookie"}: "body_bytes" N sends N
spaces after "body", "chunked" true frames the body in chunks (one per trickle
step), and "stated_length" announces that length whatever is sent. "file"
serves the bytes of a file on this machine. "cors": "credentials" answers a
credentialed cross-origin request: the request's Origin allowed, with
credentials, and Content-Length exposed. "require_cookie" ("name=value")
answers 403 to a request without that cookie. A route's
responses are used in order and the last one repeats. "method", "scheme" and
"host" may be "*"; when several routes match, the one naming more of them wins,
and among equals the one added last. Anything without a route gets a 404.
"""

import os
import sys

# This folder also holds platform.py, the client module, which would shadow the
# standard library's module of that name for anything imported below.
_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _HERE]

import argparse  # noqa: E402
import json  # noqa: E402
import select  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import socketserver  # noqa: E402
import ssl  # noqa: E402
import subprocess  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
import urllib.parse  # noqa: E402
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer  # noqa: E402

# Names the certificate covers.
CERT_NAMES = (
    "DNS:varlo.test",
    "DNS:*.varlo.test",
    "DNS:deep.sub.varlo.test",
    "DNS:foreign.test",
    "DNS:*.foreign.test",
    "DNS:localhost",
    "IP:127.0.0.1",
)

# Every concrete host name the tests use (browsers trust the certificate per host).
TEST_HOSTS = (
    "varlo.test",
    "app.varlo.test",
    "sibling.varlo.test",
    "other.varlo.test",
    "deep.sub.varlo.test",
    "dl.varlo.test",
    "foreign.test",
    "www.foreign.test",
    "localhost",
    "127.0.0.1",
)

REPORT_PATH = "/__report"
VERBOSE = False


def log(*parts):
    if VERBOSE:
        print("platform_server:", *parts, file=sys.stderr, flush=True)


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "7", "-subj", "/CN=varlo.test", "-addext",
         "subjectAltName=" + ",".join(CERT_NAMES)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class State:
    """Routes, the request log and the reports, shared by all servers."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.routes = []  # dicts: id, method, scheme, host, path, responses, used
            self.requests = []
            self.reports = []
            self.next_id = 1

    def add_route(self, spec):
        responses = spec.get("responses")
        if not isinstance(responses, list) or not responses:
            raise ValueError("a route needs a non-empty list of responses")
        if not isinstance(spec.get("path"), str):
            raise ValueError("a route needs a path")
        route = {
            "method": str(spec.get("method", "*")).upper() if spec.get("method", "*") != "*" else "*",
            "scheme": str(spec.get("scheme", "*")).lower(),
            "host": str(spec.get("host", "*")).lower(),
            "path": spec["path"],
            "responses": responses,
            "used": 0,
        }
        with self.lock:
            key = (route["method"], route["scheme"], route["host"], route["path"])
            self.routes = [r for r in self.routes
                           if (r["method"], r["scheme"], r["host"], r["path"]) != key]
            route["id"] = self.next_id
            self.next_id += 1
            self.routes.append(route)
            return route["id"]

    def next_response(self, method, scheme, host, path):
        with self.lock:
            best = None
            best_rank = -1
            for route in self.routes:  # in order added, so a later equal wins
                if route["path"] != path:
                    continue
                if route["method"] not in ("*", method):
                    continue
                if route["scheme"] not in ("*", scheme):
                    continue
                if route["host"] not in ("*", host):
                    continue
                rank = sum(1 for f in ("method", "scheme", "host") if route[f] != "*")
                if rank >= best_rank:
                    best, best_rank = route, rank
            if best is None:
                return None
            index = min(best["used"], len(best["responses"]) - 1)
            best["used"] += 1
            return best["responses"][index]

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def report(self, value):
        with self.lock:
            self.reports.append(value)

    def snapshot(self, what):
        with self.lock:
            return list(getattr(self, what))


STATE = State()


def split_host(host_header):
    """The host name of a Host header or an authority, lower-cased, without port."""
    host = (host_header or "").strip().lower()
    if host.startswith("["):
        end = host.find("]")
        return host[1:end] if end > 0 else host
    if host.count(":") == 1:
        host = host.split(":", 1)[0]
    return host


class RoutedHandler(BaseHTTPRequestHandler):
    """Answers requests from the routes; the scheme is the server's."""

    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    scheme = "https"
    server_version = "PlatformStandIn/1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        log(self.scheme, format % args)

    def parse_request(self):
        if not super().parse_request():
            return False
        # The base class turns a leading "//" into "/"; tests see the path as sent.
        words = self.requestline.split()
        if len(words) >= 2:
            self.path = words[1]
        return True

    # Every method goes through one place.
    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.handle_routed
        raise AttributeError(name)

    def read_body(self):
        if "chunked" in (self.headers.get("transfer-encoding") or "").lower():
            data = b""
            while True:
                size_line = self.rfile.readline()
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("content-length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def target(self):
        """(host, path, query) of the request line and the Host header."""
        target = self.path
        host = self.headers.get("host", "")
        if "://" in target.split("?", 1)[0]:  # absolute form, through the proxy
            parts = urllib.parse.urlsplit(target)
            host = parts.netloc or host
            target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        path, _, query = target.partition("?")
        return split_host(host), path or "/", query

    def handle_routed(self):
        host, path, query = self.target()
        body = self.read_body()
        method = self.command.upper()
        if path == REPORT_PATH:
            return self.handle_report(method, body)
        headers = {}
        for name, value in self.headers.items():
            name = name.lower()
            headers[name] = headers[name] + ", " + value if name in headers else value
        STATE.record({
            "scheme": self.scheme, "method": method, "host": host, "path": path, "query": query,
            "headers": headers, "body": body.decode("utf-8", errors="replace"),
        })
        response = STATE.next_response(method, self.scheme, host, path)
        if response is None:
            text = "no route for %s %s://%s%s\n" % (method, self.scheme, host, path)
            return self.send_simple(404, text.encode(), "text/plain; charset=utf-8")
        wanted = response.get("require_cookie")
        if wanted and wanted not in [c.strip() for c in headers.get("cookie", "").split(";")]:
            return self.send_simple(403, b"no cookie\n", "text/plain", self.response_cors(response))
        self.send_scripted(response, method)

    def response_cors(self, response):
        if response.get("cors") != "credentials":
            return []
        origin = self.headers.get("origin")
        if not origin:
            return []
        return [("Access-Control-Allow-Origin", origin),
                ("Access-Control-Allow-Credentials", "true"),
                ("Access-Control-Expose-Headers", "Content-Length"),
                ("Vary", "Origin")]

    def cors_headers(self):
        origin = self.headers.get("origin")
        if not origin:
            return [("Access-Control-Allow-Origin", "*")]
        return [("Access-Control-Allow-Origin", origin),
                ("Access-Control-Allow-Credentials", "true"),
                ("Vary", "Origin")]

    def handle_report(self, method, body):
        if method == "OPTIONS":
            extra = self.cors_headers() + [
                ("Access-Control-Allow-Methods",
                 self.headers.get("access-control-request-method") or "POST, GET, OPTIONS"),
                ("Access-Control-Allow-Headers",
                 self.headers.get("access-control-request-headers") or "content-type"),
                ("Access-Control-Max-Age", "600"),
            ]
            return self.send_simple(204, b"", None, extra)
        if method != "POST":
            return self.send_simple(405, b"POST a JSON value\n", "text/plain", self.cors_headers())
        try:
            value = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return self.send_simple(400, b"not JSON\n", "text/plain", self.cors_headers())
        STATE.report(value)
        return self.send_simple(204, b"", None, self.cors_headers())

    def send_simple(self, status, body, content_type, extra=()):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)
        self.wfile.flush()

    def send_scripted(self, response, method):
        status = int(response.get("status", 200))
        headers = dict(response.get("headers") or {})
        for name, value in self.response_cors(response):
            headers[name] = value
        if "file" in response:
            return self.send_file(status, headers, response, method)
        if "json" in response:
            body = json.dumps(response["json"], separators=(",", ":")).encode()
            if not any(k.lower() == "content-type" for k in headers):
                headers["Content-Type"] = "application/json"
        else:
            body = str(response.get("body", "")).encode()
        body += b" " * int(response.get("body_bytes", 0))
        chunked = bool(response.get("chunked", False))
        delay = response.get("delay_headers_ms", 0) / 1000.0
        if delay > 0:
            time.sleep(delay)
        with_length = response.get("content_length", True)
        no_body = method == "HEAD" or status in (204, 304) or 100 <= status < 200
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, str(value))
        if "stated_length" in response:
            self.send_header("Content-Length", str(int(response["stated_length"])))
            self.close_connection = True
        elif chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif with_length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        if no_body:
            return
        trickle = response.get("trickle")
        step, pause = len(body) or 1, 0
        if trickle:
            step = max(1, int(trickle.get("bytes", 1)))
            pause = trickle.get("interval_ms", 100) / 1000.0
        for offset in range(0, len(body), step):
            piece = body[offset:offset + step]
            if chunked:
                piece = b"%x\r\n" % len(piece) + piece + b"\r\n"
            self.wfile.write(piece)
            self.wfile.flush()
            if offset + step < len(body):
                time.sleep(pause)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def send_file(self, status, headers, response, method):
        """The bytes of a file, read and sent a block at a time (or trickled)."""
        path = response["file"]
        size = os.path.getsize(path)
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, str(value))
        if response.get("content_length", True):
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if method == "HEAD":
            self.wfile.flush()
            return
        trickle = response.get("trickle")
        step = max(1, int(trickle.get("bytes", 1))) if trickle else 1 << 20
        pause = trickle.get("interval_ms", 100) / 1000.0 if trickle else 0
        with open(path, "rb") as f:
            while True:
                block = f.read(step)
                if not block:
                    break
                self.wfile.write(block)
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
        self.wfile.flush()

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, TimeoutError):
            self.close_connection = True


class PlainServer(ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # HTTPServer's own bind looks up the host's name, which can stall on a
        # machine without name service.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class TlsServer(PlainServer):
    """HTTPS: the TLS handshake runs on the connection's own thread."""

    def __init__(self, address, handler, context):
        self.tls = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            log("tls handshake failed:", e)
            return
        try:
            self.RequestHandlerClass(request, client_address, self)
        finally:
            # A clean TLS close, so that a close-delimited body ends well.
            try:
                request.settimeout(1)
                request.unwrap().close()
            except (ssl.SSLError, OSError, ValueError):
                request.close()


class PlainRouted(RoutedHandler):
    scheme = "http"


class ProxyHandler(PlainRouted):
    """CONNECT tunnels to the HTTPS server; other requests are plain http."""

    https_port = 0

    def do_CONNECT(self):  # noqa: N802 - the base class's naming
        try:
            upstream = socket.create_connection(("127.0.0.1", self.https_port))
        except OSError:
            self.send_simple(502, b"", None)
            return
        upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        client = self.connection
        try:
            while True:
                readable, _, _ = select.select([client, upstream], [], [], 60)
                if not readable:
                    break
                if client in readable:
                    # read1 hands over what the header reader already buffered.
                    data = self.rfile.read1(65536)
                    if not data:
                        break
                    upstream.sendall(data)
                if upstream in readable:
                    data = upstream.recv(65536)
                    if not data:
                        break
                    client.sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()
            self.close_connection = True


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, format, *args):  # noqa: A002
        log("control", format % args)

    def reply(self, status, value):
        body = json.dumps(value, separators=(",", ":")).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_json(self):
        length = int(self.headers.get("content-length") or 0)
        data = self.rfile.read(length) if length else b""
        return json.loads(data.decode("utf-8")) if data else None

    def do_GET(self):  # noqa: N802
        path = self.path.split("?", 1)[0]
        if path == "/requests":
            return self.reply(200, STATE.snapshot("requests"))
        if path == "/reports":
            return self.reply(200, STATE.snapshot("reports"))
        return self.reply(404, {"error": "unknown control path " + path})

    def do_POST(self):  # noqa: N802
        path = self.path.split("?", 1)[0]
        try:
            value = self.read_json()
        except ValueError as e:
            return self.reply(400, {"error": "not JSON: %s" % e})
        if path == "/routes":
            try:
                return self.reply(200, {"id": STATE.add_route(value or {})})
            except (ValueError, TypeError, AttributeError) as e:
                return self.reply(400, {"error": str(e)})
        if path == "/reset":
            STATE.reset()
            return self.reply(200, {})
        return self.reply(404, {"error": "unknown control path " + path})


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def main():
    global VERBOSE
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", required=True, help="where the certificate is written")
    parser.add_argument("--watch-stdin", action="store_true",
                        help="stop when standard input reaches its end")
    parser.add_argument("--verbose", action="store_true", help="log each request to stderr")
    args = parser.parse_args()
    VERBOSE = args.verbose

    os.makedirs(args.dir, exist_ok=True)
    cert, key = make_certificate(args.dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    https = TlsServer(("127.0.0.1", 0), RoutedHandler, context)
    ProxyHandler.https_port = https.server_address[1]
    proxy = PlainServer(("127.0.0.1", 0), ProxyHandler)
    control = PlainServer(("127.0.0.1", 0), ControlHandler)
    for server in (https, proxy, control):
        serve(server)

    ready = {
        "https": https.server_address[1],
        "proxy": proxy.server_address[1],
        "control": control.server_address[1],
        "ca": os.path.abspath(cert),
        "hosts": ",".join(TEST_HOSTS),
    }
    sys.stdout.write("READY " + json.dumps(ready) + "\n")
    sys.stdout.flush()

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    try:
        if args.watch_stdin:
            while sys.stdin.buffer.read(4096):
                pass
        else:
            while True:
                time.sleep(3600)
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
