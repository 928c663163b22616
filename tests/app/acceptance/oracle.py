#!/usr/bin/env python3
"""The acceptance flow's outside view of the server: a JSON-protocol client
written from the protocol alone with Python's standard library, so what it
reads does not pass through any code of the application.

    oracle.py --port <json port> [--user U --password P] [--token T]
              [--admin-token A] [--database D] SQL...

Each SQL text is one request on one connection (after ".use D" when a
database is given). Prints one JSON object per line, the server's reply as
sent: {"columns": [...], "rows": [[...]], "rows_affected": n} or
{"error": "..."}. Exits 0 when every reply arrived (errors included), 2
when the connection failed.
"""
import argparse
import json
import socket
import struct
import sys


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def exchange(sock, body):
    """One request frame (4-byte big-endian length, then JSON) and its reply."""
    payload = json.dumps(body).encode("utf-8")
    sock.sendall(struct.pack(">I", len(payload)) + payload)
    (length,) = struct.unpack(">I", read_exactly(sock, 4))
    return json.loads(read_exactly(sock, length).decode("utf-8"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--token")
    parser.add_argument("--admin-token")
    parser.add_argument("--database")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("sql", nargs="+")
    args = parser.parse_args()

    credentials = {}
    if args.user is not None:
        credentials["username"] = args.user
    if args.password is not None:
        credentials["password"] = args.password
    if args.token is not None:
        credentials["token"] = args.token
    if args.admin_token is not None:
        credentials["admin_token"] = args.admin_token

    try:
        sock = socket.create_connection((args.host, args.port), timeout=args.timeout)
    except OSError as e:
        print(json.dumps({"connection_error": str(e)}))
        return 2
    with sock:
        texts = list(args.sql)
        if args.database:
            reply = exchange(sock, dict(credentials, sql=".use " + args.database))
            if "error" in reply:
                print(json.dumps(reply))
                return 0
        for text in texts:
            print(json.dumps(exchange(sock, dict(credentials, sql=text))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
