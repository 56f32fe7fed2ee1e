#!/usr/bin/env python3
"""The HTTP server of corekit's tests, on loopback.

    http_test_server.py ROOT [--exit-with-parent]

Listens on 127.0.0.1 on a free port, prints "PORT <n>" on a line of its own
once it accepts connections, and serves until it is killed; with
--exit-with-parent, also ends once the process that started it has gone (a
test program that crashed or was killed leaves no server behind). Routes:

  /files/PATH               the file ROOT/PATH (sent with sendfile); a
                            "Range: bytes=A-B" (or "bytes=A-") request header
                            gets 206 with those bytes
  /files/PATH?status=CODE   the same file as the body of that status
  /files/PATH?stall=N       the same file announced whole, but only its first
                            N bytes are sent, then nothing until the client
                            goes
  /files/PATH?cut=N         the same, but the connection is closed after them
  /files/PATH?partial=N     206 with the file's first N bytes and their
                            Content-Range, asked for or not
  /chunked/PATH?size=N&delay=MS
                            the same file in chunks of N bytes (chunked
                            transfer encoding), each flushed, MS apart
  /status/CODE              that status with a short text body ("" for 204, 304)
  /redirect/N               302 to /redirect/N-1; /redirect/0 answers "redirected"
  /switch                   101 Switching Protocols (asked for or not), then
                            "switched body" until the connection closes
  /loop                     302 to itself
  /redirect-to?url=URL      302 to URL
  /stall                    200 announcing 1 MiB, sends 10 bytes, then nothing
                            until the client goes
  /drip?every=MS            a 200 status line, then header lines one byte
                            every MS milliseconds, without end, until the
                            client goes
  /unanswered-port          the port, as text, of a listener that never
                            accepts and whose queue is full: a connection to
                            it is neither made nor refused
  /echo                     200 whose body is the request: the method on the
                            first line, one "Name: value" line per header,
                            an empty line, then the request body as sent
"""

import http.server
import os
import select
import socket
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, each small
    # response waits for the client's delayed acknowledgement.
    disable_nagle_algorithm = True
    root = "."

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.route()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = do_GET

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        _, _, rest = url.path.partition("/")
        kind, _, tail = rest.partition("/")
        body = self.read_body()
        if kind == "files":
            number = lambda name: int(query[name][0]) if name in query else None
            self.send_file(tail, number("stall"), number("cut"), number("status"),
                           number("partial"))
        elif kind == "chunked":
            self.send_chunked(tail, int(query.get("size", ["4096"])[0]),
                              int(query.get("delay", ["0"])[0]))
        elif kind == "status":
            code = int(tail)
            self.send_bytes(code, b"" if code in (204, 304) else b"status %d\n" % code)
        elif kind == "redirect":
            count = int(tail)
            if count > 0:
                self.redirect("/redirect/%d" % (count - 1))
            else:
                self.send_bytes(200, b"redirected")
        elif kind == "switch":
            self.send_response(101)
            self.end_headers()
            self.wfile.write(b"switched body")
            self.close_connection = True
        elif kind == "loop":
            self.redirect("/loop")
        elif kind == "redirect-to":
            self.redirect(query["url"][0])
        elif kind == "stall":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.wait_for_client_to_go()
        elif kind == "drip":
            self.drip(int(query.get("every", ["1000"])[0]))
        elif kind == "unanswered-port":
            self.send_bytes(200, b"%d" % unanswered_port())
        elif kind == "echo":
            lines = [self.command]
            lines += ["%s: %s" % (name, value) for name, value in self.headers.items()]
            self.send_bytes(200, ("\n".join(lines) + "\n\n").encode("latin-1") + body)
        else:
            self.send_bytes(404, b"no such route\n")

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length > 0 else b""

    def send_bytes(self, code, body):
        self.send_response(code)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def open_file(self, relative):
        root = os.path.realpath(self.root)
        path = os.path.realpath(os.path.join(root, relative))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            self.send_bytes(404, b"no such file\n")
            return None
        return open(path, "rb")

    def send_file(self, relative, stall=None, cut=None, status=None, partial=None):
        source = self.open_file(relative)
        if source is None:
            return
        with source:
            size = os.fstat(source.fileno()).st_size
            first, last = 0, size - 1
            code = status or 200
            byte_range = self.requested_range(size)
            if partial is not None:
                byte_range = (0, min(partial, size) - 1)
            if byte_range is not None:
                first, last = byte_range
                code = 206
            self.send_response(code)
            if code == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
            self.send_header("Content-Length", str(last + 1 - first))
            self.end_headers()
            if self.command == "HEAD":
                return
            if stall is None and cut is None:
                self.connection.sendfile(source, first, last + 1 - first)
                return
            self.wfile.write(source.read(stall if cut is None else cut))
            self.wfile.flush()
            if cut is not None:
                self.close_connection = True
                return
            self.wait_for_client_to_go()

    def wait_for_client_to_go(self, limit=3600):
        """Sends nothing more until the client closes the connection (or for
        limit seconds), then closes it: a stalled response keeps no thread
        once its client has given up."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 1.0)
            try:
                if readable and not self.connection.recv(4096):
                    break
            except OSError:
                break
        self.close_connection = True

    def drip(self, every_ms):
        line = 0
        try:
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            while True:
                line += 1
                for byte in b"X-Drip-%d: slow\r\n" % line:
                    self.wfile.write(bytes([byte]))
                    time.sleep(every_ms / 1000.0)
        except OSError:
            # The client has gone.
            self.close_connection = True

    def requested_range(self, size):
        """(first, last) of a single "bytes=A-B" range within the file, or None."""
        value = self.headers.get("Range", "")
        if not value.startswith("bytes=") or "," in value:
            return None
        first, _, last = value[len("bytes="):].partition("-")
        if not first.isdigit() or int(first) >= size:
            return None
        end = int(last) if last.isdigit() else size - 1
        return int(first), min(end, size - 1)

    def send_chunked(self, relative, size, delay):
        source = self.open_file(relative)
        if source is None:
            return
        with source:
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            while True:
                chunk = source.read(size)
                if not chunk:
                    break
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.flush()
                if delay:
                    time.sleep(delay / 1000.0)
            self.wfile.write(b"0\r\n\r\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that go away mid-response (the tests cancel transfers) are
        # no error of the server's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


unanswered_lock = threading.Lock()
unanswered = []


def unanswered_port():
    """A loopback port whose listener never accepts and whose queue is full,
    made once: the system drops further connection requests unanswered."""
    with unanswered_lock:
        if not unanswered:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(0)
            unanswered.append(listener)
            address = listener.getsockname()
            # Two clients fill a queue of length 0 (one waiting connection, and
            # one whose handshake is dropped).
            for _ in range(2):
                client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                client.setblocking(False)
                client.connect_ex(address)
                unanswered.append(client)
            time.sleep(0.1)
        return unanswered[0].getsockname()[1]


def exit_with_parent():
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    Handler.root = sys.argv[1] if len(sys.argv) > 1 else "."
    if "--exit-with-parent" in sys.argv[2:]:
        threading.Thread(target=exit_with_parent, daemon=True).start()
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
