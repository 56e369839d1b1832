"""A real HTTPS server on loopback for the update tests, with certificates from a throwaway
test CA made per run (openssl), and a listener that accepts and then never answers. Besides
plain answers it plays hostile servers byte for byte (`Raw`): a trickle, a body cut short, a
head without end."""
import http.server
import pathlib
import shutil
import socket
import ssl
import subprocess
import threading
import time


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TestCA:
    """A CA key and certificate in `folder`; `issue` signs a server certificate for a host."""

    def __init__(self, folder, name="Tapmira Test CA"):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                 "-days", "2", "-subj", f"/CN={name}",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.folder)
        _openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=self.folder)
        self.der = self.folder / "ca.der"

    def issue(self, host="localhost"):
        """(certificate chain file, key file) for `host`, signed by this CA."""
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{host}.key", "-out", f"{host}.csr",
                 "-subj", f"/CN={host}", cwd=self.folder)
        ext = self.folder / f"{host}.ext"
        ext.write_text(f"subjectAltName=DNS:{host}\nextendedKeyUsage=serverAuth\n"
                       "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n")
        _openssl("x509", "-req", "-in", f"{host}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-days", "2", "-sha256", "-extfile", ext.name, "-out", f"{host}.pem", cwd=self.folder)
        return self.folder / f"{host}.pem", self.folder / f"{host}.key"


def _listener(port):
    """A dual-stack listener when the system has IPv6 (localhost may resolve to ::1 first)."""
    try:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("::", port))
    except OSError:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
    s.listen(16)
    return s


HANG = object()


class Raw:
    """An answer written exactly as given, head included: `pieces` of (seconds to wait first,
    bytes), then the connection is closed. Bounded in all by `limit` seconds."""

    def __init__(self, pieces, limit=60.0):
        self.pieces = pieces
        self.limit = limit


def head(length=None, status="200 OK"):
    lines = [f"HTTP/1.1 {status}"] + ([f"Content-Length: {length}"] if length is not None else [])
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def trickle(prefix: bytes, data: bytes, every: float, limit=60.0) -> Raw:
    """`prefix` at once, then `data` one byte at a time, `every` seconds apart."""
    return Raw([(0, prefix)] + [(every, data[i:i + 1]) for i in range(len(data))], limit)


def paced(prefix: bytes, data: bytes, piece: int, every: float) -> Raw:
    """`prefix` at once, then `data` in pieces of `piece` bytes, `every` seconds apart."""
    return Raw([(0, prefix)] + [(every, data[i:i + piece]) for i in range(0, len(data), piece)])


def truncated(length: int, body: bytes) -> Raw:
    """A head that promises `length` bytes, `body` (fewer), and the connection closed."""
    return Raw([(0, head(length) + body)])


def head_flood(total=8 << 20, hold=30.0) -> Raw:
    """A status line, then header lines as fast as the link takes them (`total` bytes), then
    silence for `hold` seconds: the head never ends."""
    line = b"X-Flood: " + b"f" * 990 + b"\r\n"
    return Raw([(0, b"HTTP/1.1 200 OK\r\n" + line * (total // len(line))), (hold, b"")])


def pattern(size: int) -> bytes:
    """Bytes 0, 1, ..., 250, 0, 1, ...: a payload both sides can make."""
    return bytes(i % 251 for i in range(size))


def _stop(sock):
    """Wakes the thread blocked in accept (close alone does not on Linux) and frees the port."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


class HttpsServer:
    """Serves `routes` (path -> (status, body[, headers]), the body bytes, a file path, a Raw
    answer (the status is then unused), or HANG: the head never comes) over TLS; records each
    request as (path, User-Agent)."""

    def __init__(self, cert, key, port=8443):
        self.routes = {}
        self.requests = []
        self.accepted = []  # monotonic time of each connection's accept
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.sock = _listener(port)
        self._closed = False
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._closed:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(time.monotonic())
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        try:
            conn.settimeout(120)
            tls = self.context.wrap_socket(conn, server_side=True)
        except (OSError, ssl.SSLError):
            conn.close()
            return
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                server.requests.append((self.path, self.headers.get("User-Agent")))
                status, body, *headers = server.routes.get(self.path, (404, b"not found"))
                if body is HANG:
                    server._stopped.wait(120)
                    return
                if isinstance(body, Raw):
                    self.close_connection = True
                    end = time.monotonic() + body.limit
                    for wait, data in body.pieces:
                        if server._stopped.wait(max(0.0, min(wait, end - time.monotonic()))):
                            return
                        if time.monotonic() >= end:
                            return
                        if data:
                            self.wfile.write(data)
                    return
                self.send_response(status)
                for name, value in (headers[0] if headers else {}).items():
                    self.send_header(name, value)
                if isinstance(body, pathlib.Path):
                    self.send_header("Content-Length", str(body.stat().st_size))
                    self.end_headers()
                    with body.open("rb") as f:
                        try:
                            shutil.copyfileobj(f, self.wfile, 65536)
                        except OSError:
                            pass
                else:
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        try:
            Handler(tls, ("localhost", 0), None)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def close(self):
        self._closed = True
        self._stopped.set()
        _stop(self.sock)


class SilentServer:
    """Accepts connections on `port` and never sends a byte."""

    def __init__(self, port=8443):
        self.sock = _listener(port)
        self.conns = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)

    def close(self):
        _stop(self.sock)
        for c in self.conns:
            c.close()
