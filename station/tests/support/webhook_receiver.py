#!/usr/bin/python3
"""A webhook receiver for the station's tests: HTTP, or HTTPS with --cert and --key, on 127.0.0.1.

Each request is kept in FOLDER as N.body (its bytes) and then N.head (JSON: method, path, headers),
so a test that sees N.head sees the whole request. It answers --status (default 200), or with
--hang never answers. It listens on --port (default: one the system picks); the port is written
to FOLDER/port once it listens.
"""
import argparse
import email.header
import http.server
import itertools
import json
import os
import ssl
import threading
import time


def header_text(value):
    """A header's value as text: http.server reads its bytes as Latin-1, so they are given back as
    the UTF-8 they were sent in; RFC 2047 encoded words (=?UTF-8?B?...?=, as the Windows build sends
    a value that is not ASCII) decoded, as ntfy decodes them."""
    text = value.encode("latin-1").decode("utf-8", "replace")
    return str(email.header.make_header(email.header.decode_header(text)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--hang", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    numbers = itertools.count(1)
    lock = threading.Lock()

    def keep(name, data):
        path = os.path.join(options.folder, name)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            with lock:
                number = next(numbers)
            headers = {k: header_text(v) for k, v in self.headers.items()}
            head = {"method": self.command, "path": self.path, "headers": headers}
            keep("%d.body" % number, body)
            keep("%d.head" % number, json.dumps(head).encode())
            if options.hang:
                time.sleep(3600)
                return
            answer = b"received\n"
            self.send_response(options.status)
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    keep("port", str(server.server_address[1]).encode())
    server.serve_forever()


if __name__ == "__main__":
    main()
