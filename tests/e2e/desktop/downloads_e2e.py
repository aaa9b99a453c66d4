"""What the download tests serve: attachments named either way, one cut short, and one that stays
running; and a name as the bar sets it in a sentence."""

import gzip
import os
import socket
import ssl
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

FIRST_BYTES = 65536
OCTETS = "application/octet-stream"


def set_download_dir(session, value):
    """Writes the user's XDG folder settings with `value` as the download folder (as the file
    writes it: '"$HOME/dl"'); None leaves the download folder unset."""
    config = os.path.join(session.home, ".config")
    os.makedirs(config, exist_ok=True)
    path = os.path.join(config, "user-dirs.dirs")
    if value is None:
        if os.path.exists(path):
            os.remove(path)
        return
    with open(path, "w") as f:
        f.write(f"XDG_DOWNLOAD_DIR={value}\n")


def download_folder(test):
    """A download folder of the test's own, "dl-<test>" in the home folder, made and set."""
    name = "dl-" + test._testMethodName
    folder = os.path.join(test.session.home, name)
    os.makedirs(folder)
    set_download_dir(test.session, f'"$HOME/{name}"')
    return folder


def iso(name):
    """A name from outside as the bar sets it in a sentence: in Unicode isolates."""
    return "\u2068" + name + "\u2069"


def attachment(body, filename, content_type=OCTETS, **headers):
    """An attachment named in the quoted form (filename="..."); None names nothing."""
    disposition = f'attachment; filename="{filename}"' if filename is not None else "attachment"
    return e2e.Response(body, content_type, headers={"Content-Disposition": disposition, **headers})


def encoded_attachment(body, filename):
    """An attachment named in the encoded form (filename*=UTF-8''...), for any name."""
    quoted = urllib.parse.quote(filename, safe="")
    return e2e.Response(body, OCTETS,
                        headers={"Content-Disposition": f"attachment; filename*=UTF-8''{quoted}"})


def cut_short(filename, sent=FIRST_BYTES, announced=1000000):
    """An answer that announces more bytes than it sends, then closes the connection."""
    return attachment(b"x" * sent, filename, **{"Content-Length": str(announced),
                                                "Connection": "close"})


class SlowServer:
    """HTTPS on its own port: announces an attachment of `length` bytes, sends its first 64 KiB
    and then holds the connection open until released, so that a download stays running. With
    `length` None it announces no length; with `gzip` what it sends is 16 MiB compressed, more
    than the (compressed) length it announces by far, once decoded; with `drop` it sends in
    chunks and closes the connection inside the first, which fails the transfer."""

    def __init__(self, context, port, filename, length=100_000_000, gzip=False, drop=False):
        self.context = context
        self.filename = filename
        self.length = None if drop else length
        self.gzip = gzip
        self.drop = drop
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
            body = gzip.compress(b"x" * 256 * FIRST_BYTES) if self.gzip else b"x" * FIRST_BYTES
            head = [b"HTTP/1.1 200 OK", b"Content-Type: application/octet-stream",
                    b'Content-Disposition: attachment; filename="' + self.filename.encode() + b'"',
                    b"Cache-Control: no-store", b"Access-Control-Allow-Origin: *"]
            if self.length is not None:
                head.append(b"Content-Length: " + str(self.length).encode())
            if self.gzip:
                head.append(b"Content-Encoding: gzip")
            if self.drop:
                head.append(b"Transfer-Encoding: chunked")
                body = b"%x\r\n" % (2 * len(body)) + body
            tls.sendall(b"\r\n".join(head) + b"\r\n\r\n" + body)
            if not self.drop:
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
