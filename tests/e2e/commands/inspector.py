"""Runs script in a page of the program through WebKit's own remote inspector (turned on by
environment with launch(inspect=True)), for pages that bring no script of their own, such as
the local page. Standard library only: a WebSocket client just big enough for the inspector."""

import base64
import json
import os
import socket
import struct
import time


class Inspector:
    def __init__(self, port, path="/socket/1/1/WebPage", timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self._exactly(1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise OSError("the inspector refused the WebSocket: " + head.decode(errors="replace"))
        self.last_id = 0
        self.page = self._page_target(timeout)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise OSError("the inspector closed the connection")
            data += chunk
        return data

    def _send(self, message):
        data = json.dumps(message).encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack(">BB", 0x81, 0x80 | n)
        elif n < 1 << 16:
            header = struct.pack(">BBH", 0x81, 0x80 | 126, n)
        else:
            header = struct.pack(">BBQ", 0x81, 0x80 | 127, n)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _receive(self):
        message = b""
        while True:
            first, second = self._exactly(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exactly(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exactly(8))[0]
            payload = self._exactly(n)
            opcode = first & 0x0F
            if opcode == 8:
                raise OSError("the inspector closed the connection")
            if opcode in (9, 10):  # ping, pong
                continue
            message += payload
            if first & 0x80:
                return json.loads(message)

    def _page_target(self, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            m = self._receive()
            if m.get("method") == "Target.targetCreated":
                return m["params"]["targetInfo"]["targetId"]
        raise OSError("the inspector announced no page")

    def evaluate(self, expression, timeout=10):
        """The value of `expression` in the page's own world; JSON-able values only."""
        self.last_id += 1
        call_id = self.last_id
        inner = {"id": call_id, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self._send({"id": call_id, "method": "Target.sendMessageToTarget",
                    "params": {"targetId": self.page, "message": json.dumps(inner)}})
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            m = self._receive()
            if m.get("method") != "Target.dispatchMessageFromTarget":
                continue
            answer = json.loads(m["params"]["message"])
            if answer.get("id") != call_id:
                continue
            result = answer.get("result", {})
            if "error" in answer or result.get("wasThrown"):
                raise OSError(f"evaluating {expression!r} failed: {answer}")
            return result["result"].get("value")
        raise OSError(f"no answer to {expression!r}")
