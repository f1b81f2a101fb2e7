"""A small HTTP/1.1 client on asyncio streams, for the load test.

One Conn is one kept-alive connection; a request returns (status, headers,
body). Only what the load test needs: Content-Length and chunked replies,
cookies set by hand.
"""
import asyncio
import json


class HTTPError(Exception):
    pass


class Conn:
    sent = 0  # requests sent by this process

    def __init__(self, host, port, source=None, timeout=30.0):
        self.host, self.port, self.source, self.timeout = host, port, source, timeout
        self.reader = self.writer = None
        self.cookie = ""

    async def open(self):
        kw = {"local_addr": (self.source, 0)} if self.source else {}
        self.reader, self.writer = await asyncio.wait_for(
            asyncio.open_connection(self.host, self.port, limit=1 << 22, **kw), self.timeout)

    def close(self):
        if self.writer is not None:
            self.writer.transport.abort()
        self.reader = self.writer = None

    def head_bytes(self, method, path, body=None, headers=None):
        lines = [f"{method} {path} HTTP/1.1", f"Host: {self.host}:{self.port}", "X-Korvane-Lang: en"]
        if self.cookie:
            lines.append(f"Cookie: {self.cookie}")
        if body is not None:
            lines.append("Content-Type: application/json")
            lines.append(f"Content-Length: {len(body)}")
        for k, v in (headers or {}).items():
            lines.append(f"{k}: {v}")
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    async def send(self, method, path, body=None, headers=None):
        if self.writer is None:
            await self.open()
        self.writer.write(self.head_bytes(method, path, body, headers) + (body or b""))
        Conn.sent += 1
        await self.writer.drain()

    async def read_reply(self):
        head = await self.reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ", 2)
        if len(parts) < 2 or not parts[1].isdigit():
            raise HTTPError(f"bad status line {lines[0]!r}")
        status = int(parts[1])
        headers = {}
        for ln in lines[1:]:
            if ":" in ln:
                k, v = ln.split(":", 1)
                headers.setdefault(k.strip().lower(), []).append(v.strip())
        if headers.get("transfer-encoding", [""])[0].lower() == "chunked":
            chunks = []
            while True:
                size_line = await self.reader.readuntil(b"\r\n")
                n = int(size_line.split(b";")[0].strip(), 16)
                if n == 0:
                    while (await self.reader.readuntil(b"\r\n")) != b"\r\n":
                        pass
                    break
                chunks.append(await self.reader.readexactly(n))
                await self.reader.readexactly(2)
            body = b"".join(chunks)
        else:
            n = int(headers.get("content-length", ["0"])[0])
            body = await self.reader.readexactly(n) if n else b""
        if headers.get("connection", [""])[0].lower() == "close":
            self.close()
        for sc in headers.get("set-cookie", []):
            kv = sc.split(";", 1)[0]
            if "=" in kv:
                self.cookie = kv
        return status, headers, body

    async def request(self, method, path, obj=None, headers=None):
        body = None if obj is None else json.dumps(obj).encode()
        try:
            await asyncio.wait_for(self.send(method, path, body, headers), self.timeout)
            return await asyncio.wait_for(self.read_reply(), self.timeout)
        except BaseException:
            self.close()  # never reuse a connection with a reply half read
            raise


def envelope(status, body):
    """The reply's JSON envelope, or None when it is not one."""
    try:
        v = json.loads(body)
    except ValueError:
        return None
    return v if isinstance(v, dict) else None
