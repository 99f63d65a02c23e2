#!/usr/bin/env python3
"""A local HTTP proxy for the tests of outbound requests through a proxy.

It answers CONNECT only: whatever host a CONNECT names, the tunnel goes to 127.0.0.1 at the
port it names (where the test's HTTPS receiver listens), so that test host names need no
lookup. Each CONNECT's target ("host:port") and its Proxy-Authorization header, when one is
sent, are logged as one JSON line; any other request is answered 405 and logged too.
"""
import argparse
import json
import os
import select
import socket
import socketserver
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    lock = threading.Lock()

    def record(entry):
        with lock, open(args.log, "a") as log:
            log.write(json.dumps(entry) + "\n")

    class Handler(socketserver.StreamRequestHandler):
        rbufsize = 0  # unbuffered: nothing of the tunnel's bytes is read along with the head

        def handle(self):
            request_line = self.rfile.readline(8192).decode("latin-1").strip()
            headers = {}
            while True:
                line = self.rfile.readline(8192).decode("latin-1")
                if line in ("\r\n", "\n", ""):
                    break
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            parts = request_line.split(" ")
            if len(parts) != 3 or parts[0] != "CONNECT":
                record({"method": parts[0] if parts else "", "target": parts[1] if len(parts) > 1 else ""})
                self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            target = parts[1]
            record({"method": "CONNECT", "target": target, "proxyAuthorization": headers.get("proxy-authorization")})
            _, _, port = target.rpartition(":")
            try:
                upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
            except (OSError, ValueError):
                self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
            client = self.connection
            with upstream:
                while True:
                    ready, _, _ = select.select([client, upstream], [], [], 30)
                    if not ready:
                        return
                    for source in ready:
                        data = source.recv(65536)
                        if not data:
                            return
                        (upstream if source is client else client).sendall(data)

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
