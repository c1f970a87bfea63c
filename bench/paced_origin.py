#!/usr/bin/env python3
"""A small HTTP origin whose connections run at different speeds.

Serves the files of one folder with GET and Range (bytes=a-, bytes=a-b). Every
connection is paced on its own: connection number --slow-connection (counted
from 1) at --slow-rate bytes per second, every other at --rate. The send
buffer is kept small, so that what the tool has not read yet stays here and
the pacing is what the tool sees.

Two paths are not files and are not counted as connections:
  /_reset  sets the connection count and the bytes sent to 0
  /_sent   answers with the bytes sent since the last reset (heads included)

Usage: paced_origin.py ROOT --port-file FILE [--rate B/s] [--slow-rate B/s]
                                              [--slow-connection N]
"""
import argparse
import asyncio
import os
import re
import socket
import time

CHUNK = 16384


class Origin:
    def __init__(self, root, rate, slow_rate, slow_connection):
        self.root = os.path.realpath(root)
        self.rate = rate
        self.slow_rate = slow_rate
        self.slow_connection = slow_connection
        self.connections = 0
        self.sent = 0

    async def handle(self, reader, writer):
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
            writer.close()
            return
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        target = parts[1] if len(parts) >= 2 else "/"
        if target.startswith("http://"):  # absolute form
            target = "/" + target.split("/", 3)[-1] if target.count("/") >= 3 else "/"
        if target == "/_reset":
            self.connections = 0
            self.sent = 0
            await self.reply(writer, 200, b"", count=False)
            return
        if target == "/_sent":
            await self.reply(writer, 200, str(self.sent).encode(), count=False)
            return
        self.connections += 1
        rate = self.slow_rate if self.connections == self.slow_connection else self.rate
        path = os.path.realpath(os.path.join(self.root, target.split("?")[0].lstrip("/")))
        if not path.startswith(self.root + os.sep) or not os.path.isfile(path):
            await self.reply(writer, 404, b"not found\n")
            return
        size = os.path.getsize(path)
        first, last, status = 0, size - 1, 200
        for line in lines[1:]:
            m = re.match(r"(?i)range:\s*bytes=(\d+)-(\d*)\s*$", line)
            if m:
                first = int(m.group(1))
                if m.group(2):
                    last = min(int(m.group(2)), size - 1)
                status = 206
        if first > last:
            await self.reply(writer, 416, b"")
            return
        length = last - first + 1
        extra = ""
        if status == 206:
            extra = f"Content-Range: bytes {first}-{last}/{size}\r\n"
        head = (f"HTTP/1.1 {status} {'Partial Content' if status == 206 else 'OK'}\r\n"
                f"Content-Length: {length}\r\nContent-Type: application/octet-stream\r\n"
                f"Accept-Ranges: bytes\r\n{extra}Connection: close\r\n\r\n").encode()
        try:
            writer.write(head)
            self.sent += len(head)
            start = time.monotonic()
            done = 0
            with open(path, "rb") as f:
                f.seek(first)
                while done < length:
                    data = f.read(min(CHUNK, length - done))
                    if not data:
                        break
                    # Never ahead of the connection's schedule.
                    due = start + (done + len(data)) / rate
                    wait = due - time.monotonic()
                    if wait > 0:
                        await asyncio.sleep(wait)
                    writer.write(data)
                    await writer.drain()
                    done += len(data)
                    self.sent += len(data)
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    async def reply(self, writer, status, body, count=True):
        text = {200: "OK", 404: "Not Found", 416: "Range Not Satisfiable"}[status]
        data = (f"HTTP/1.1 {status} {text}\r\nContent-Length: {len(body)}\r\n"
                f"Connection: close\r\n\r\n").encode() + body
        try:
            writer.write(data)
            await writer.drain()
            if count:
                self.sent += len(data)
        except (ConnectionError, OSError):
            pass
        writer.close()


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("--port-file", required=True)
    p.add_argument("--rate", type=float, default=4e6)
    p.add_argument("--slow-rate", type=float, default=0.4e6)
    p.add_argument("--slow-connection", type=int, default=3)
    a = p.parse_args()
    origin = Origin(a.root, a.rate, a.slow_rate, a.slow_connection)
    server = await asyncio.start_server(origin.handle, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(a.port_file + ".tmp", "w") as f:
        f.write(f"{port}\n")
    os.replace(a.port_file + ".tmp", a.port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
