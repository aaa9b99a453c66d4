"""A download that stays running: the first bytes of an attachment, then nothing until the
test lets it go."""

import socket
import ssl
import threading

FIRST_BYTES = 65536


class SlowServer:
    """HTTPS on its own port: announces an attachment of `length` bytes, sends its first 64 KiB
    and then holds the connection open until released, so that a download stays running."""

    def __init__(self, context, port, filename, length=100_000_000):
        self.context = context
        self.filename = filename
        self.length = length
        self.release = threading.Event()
        self.requests = 0
        self.sock = socket.create_server(("0.0.0.0", port), reuse_port=False)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.release.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        tls = None
        try:
            tls = self.context.wrap_socket(conn, server_side=True)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = tls.recv(4096)
                if not chunk:
                    return
                data += chunk
            self.requests += 1
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                        b"Content-Disposition: attachment; filename=\"" + self.filename.encode() +
                        b"\"\r\nContent-Length: " + str(self.length).encode() +
                        b"\r\nCache-Control: no-store\r\n"
                        b"Access-Control-Allow-Origin: *\r\n\r\n" + b"x" * FIRST_BYTES)
            self.release.wait(120)
        except (OSError, ssl.SSLError):
            pass
        finally:
            if tls is not None:
                tls.close()
            conn.close()

    def stop(self):
        self.release.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        self.sock.close()
        self.thread.join(10)
