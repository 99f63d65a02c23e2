#!/usr/bin/env python3
"""A local HTTPS server for the tests of outbound requests.

It answers by path and logs every request as one JSON line:
  /status/<code>             answers <code> with an empty body
  /sleep/<ms>[/<code>]       waits <ms> milliseconds, then answers <code> (default 204)
  /redirect/<n>[/<code>]     <n> > 0: redirects (<code>, default 302) to /redirect/<n-1>; 0 answers 204
  /redirect-to?url=<u>&code=<c>   redirects to <u> with <c> (default 302)
  /body/<bytes>              answers 200 with <bytes> bytes
  /scripted/<name>           answers as <routes>/<name>.json says: {"status", "headers": [[name,
                             value]], "chunks": [base64 ...] or "file": path, "chunked": bool
                             (chunked transfer coding; otherwise the body ends when the
                             connection closes unless a Content-Length header is given),
                             "pauseMs": pause before each chunk, "silent": never answer}
Each log line holds method, path, headers (names in lower case), the body in base64, and,
when started with --secret, whether X-Webhook-Signature is the HMAC-SHA256 of the raw body
under that secret (null when the header is missing).
"""
import argparse
import base64
import hashlib
import hmac
import http.server
import json
import os
import ssl
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--secret")
    parser.add_argument("--routes")
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def record(self, body):
            signature = self.headers.get("X-Webhook-Signature")
            valid = None
            if signature is not None and args.secret is not None:
                expected = "sha256=" + hmac.new(args.secret.encode(), body, hashlib.sha256).hexdigest()
                valid = hmac.compare_digest(signature, expected)
            line = {
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": base64.b64encode(body).decode(),
                "signatureValid": valid,
            }
            with lock:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps(line) + "\n")

        def answer(self, code, body=b"", headers=()):
            self.send_response(code)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if body and self.command != "HEAD":
                self.wfile.write(body)

        def scripted(self, name):
            with open(os.path.join(args.routes, os.path.basename(name) + ".json"), encoding="utf-8") as f:
                route = json.load(f)
            if route.get("silent"):
                time.sleep(3600)
                return
            chunked = route.get("chunked", False)
            headers = [tuple(h) for h in route.get("headers", [])]
            has_length = any(n.lower() == "content-length" for n, _ in headers)
            self.send_response(route.get("status", 200))
            for name, value in headers:
                self.send_header(name, value)
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            elif not has_length:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.flush()
            pause = route.get("pauseMs", 0) / 1000.0

            def pieces():
                if "file" in route:
                    with open(route["file"], "rb") as body:
                        while True:
                            block = body.read(1 << 20)
                            if not block:
                                return
                            yield block
                for chunk in route.get("chunks", []):
                    yield base64.b64decode(chunk)

            for piece in pieces():
                if pause:
                    time.sleep(pause)
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                else:
                    self.wfile.write(piece)
                self.wfile.flush()
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            self.record(body)
            url = urllib.parse.urlsplit(self.path)
            parts = [p for p in url.path.split("/") if p]
            query = urllib.parse.parse_qs(url.query)
            try:
                if parts[:1] == ["status"]:
                    self.answer(int(parts[1]))
                elif parts[:1] == ["sleep"]:
                    time.sleep(int(parts[1]) / 1000.0)
                    self.answer(int(parts[2]) if len(parts) > 2 else 204)
                elif parts[:1] == ["redirect"]:
                    n = int(parts[1])
                    code = int(parts[2]) if len(parts) > 2 else 302
                    if n <= 0:
                        self.answer(204)
                    else:
                        rest = "/" + str(code) if len(parts) > 2 else ""
                        self.answer(code, headers=[("Location", "/redirect/%d%s" % (n - 1, rest))])
                elif parts[:1] == ["redirect-to"]:
                    code = int(query.get("code", ["302"])[0])
                    self.answer(code, headers=[("Location", query["url"][0])])
                elif parts[:1] == ["body"]:
                    self.answer(200, b"x" * int(parts[1]))
                elif parts[:1] == ["scripted"] and args.routes:
                    self.scripted(parts[1])
                else:
                    self.answer(404)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

        do_GET = do_POST = do_PUT = do_HEAD = handle_any

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
