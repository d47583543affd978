#!/usr/bin/env python3
"""A hostile HTTP server on 127.0.0.1 for the transfer tests, in its own process so that what it
holds never counts against the client's memory.

    hostile_http.py FRAMING BYTES [DRIP_MS [CERT KEY]]

Every request, whatever its method, is read whole (head and Content-Length body) and answered with
status 200 and BYTES of filler, framed as FRAMING:
    chunked  Transfer-Encoding: chunked, in chunks of 1 MiB (one chunk of BYTES with "huge-chunk")
    close    no length: the body runs until the connection closes
    lying    Content-Length: 100, then BYTES anyway
    length   an honest Content-Length
    silent   no answer at all, until the client hangs up
    headers  header lines of 1 KiB without end, BYTES of them (counted as the filler)
With DRIP_MS (0: none) the body goes out 1 KiB every DRIP_MS ms instead of as fast as the client
takes it. With CERT and KEY (PEM files) the server speaks TLS.

The port is printed on the first line of stdout; each finished answer prints "sent N" (the filler
bytes the client took before it hung up). The server stops when stdin closes, so it never outlives
the test.
"""

import socket
import ssl
import sys
import threading
import time

FILLER = b"x" * (1024 * 1024)


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return False
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        piece = conn.recv(65536)
        if not piece:
            return False
        body += piece
    return True


def serve(conn, framing, total, drip_ms):
    sent = 0
    try:
        if not read_request(conn):
            return
        if framing == "silent":
            while conn.recv(65536):
                pass
            return
        if framing == "headers":
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            line = b"X-Filler: " + FILLER[:1012] + b"\r\n"
            while sent < total:
                conn.sendall(line)
                sent += len(line)
            return
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
        if framing in ("chunked", "huge-chunk"):
            head += b"Transfer-Encoding: chunked\r\n"
        elif framing == "lying":
            head += b"Content-Length: 100\r\n"
        elif framing == "length":
            head += b"Content-Length: %d\r\n" % total
        conn.sendall(head + b"\r\n")
        if framing == "huge-chunk":
            conn.sendall(b"%x\r\n" % total)
        step = 1024 if drip_ms else len(FILLER)
        while sent < total:
            n = min(step, total - sent)
            if framing == "chunked":
                conn.sendall(b"%x\r\n" % n + FILLER[:n] + b"\r\n")
            else:
                conn.sendall(FILLER[:n])
            sent += n
            if drip_ms:
                time.sleep(drip_ms / 1000.0)
        if framing == "chunked":
            conn.sendall(b"0\r\n\r\n")
        elif framing == "huge-chunk":
            conn.sendall(b"\r\n0\r\n\r\n")
    except OSError:
        pass
    finally:
        print("sent %d" % sent, flush=True)
        conn.close()


def main():
    framing = sys.argv[1]
    total = int(sys.argv[2])
    drip_ms = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    tls = None
    if len(sys.argv) > 5:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[4], sys.argv[5])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = server.accept()
            if tls:
                try:
                    conn = tls.wrap_socket(conn, server_side=True)
                except (OSError, ssl.SSLError):
                    conn.close()
                    print("sent 0", flush=True)
                    continue
            threading.Thread(target=serve, args=(conn, framing, total, drip_ms), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()  # until the test closes our stdin or ends


if __name__ == "__main__":
    main()
