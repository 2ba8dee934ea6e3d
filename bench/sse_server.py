#!/usr/bin/env python3
"""Event stream for the follow benchmark.

Serves GET /api/v1/agents/<agent>/events as N message events of about 200
bytes each, the last one the reply of request R, written as fast as the
socket takes them, then closes the connection. The whole stream is built
before the port is announced, so neither reader waits on the server's
formatting. Listens on 127.0.0.1 only and prints its port on one line.

Usage: sse_server.py N REQUEST_ID
"""
import socket
import sys
import threading


def build(n, request_id):
    pad = "p" * 80
    out = []
    for i in range(n):
        kind = "reply" if i == n - 1 else "progress"
        out.append(
            'event: message\ndata: {"event_id":"evt-%08d","request_id":"%s",'
            '"text":"step %08d of the benchmark run %s","type":"%s"}\n\n'
            % (i, request_id, i, pad, kind)
        )
    return "".join(out).encode()


def serve(conn, body):
    with conn:
        head = b""
        while b"\r\n\r\n" not in head:
            got = conn.recv(4096)
            if not got:
                return
            head += got
        target = head.split(b" ", 2)[1] if head.count(b" ") >= 2 else b""
        if b"/events" not in target:
            conn.sendall(
                b"HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
                b"Content-Length: 23\r\nConnection: close\r\n\r\n"
                b'{"error":"not_found"}\r\n'
            )
            return
        conn.sendall(
            b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
            b"Cache-Control: no-cache\r\nConnection: close\r\n\r\n"
        )
        try:
            conn.sendall(body)
        except OSError:
            pass  # the reader left after the reply


def main():
    n, request_id = int(sys.argv[1]), sys.argv[2]
    body = build(n, request_id)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    print(sock.getsockname()[1], flush=True)
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=serve, args=(conn, body), daemon=True).start()


if __name__ == "__main__":
    main()
