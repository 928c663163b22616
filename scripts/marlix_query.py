#!/usr/bin/env python3
"""Send one request to a MarlixSQL server over its JSON wire protocol.

Every frame, in both directions, is a 4-byte big-endian length followed by
that many bytes of UTF-8 JSON. The request is an object with "sql" and, when
given, "username", "password", "token" and "admin_token"; the reply holds
either "columns", "rows" and "rows_affected", or "error".

    python3 scripts/marlix_query.py "SELECT 1 AS one"
    echo ".tables" | python3 scripts/marlix_query.py -u sa -P secret

A request larger than 64 KiB signs in with ".health" on the same connection
first, since the server reads at most 1 MiB before a request has signed in.
The reply is waited for as long as the server works, unless --timeout is
given.

Standard library only.
"""

import argparse
import json
import socket
import struct
import sys

DEFAULT_PORT = 1434  # the TDS port 1433 plus one
# The server reads at most 1 MiB on a connection before a request of it has
# signed in: a request larger than this signs in with ".health" first.
SIGN_IN_ABOVE = 64 << 10
# Seconds to wait for the connection to open; a reply is waited for as long
# as the server works, unless --timeout says otherwise.
CONNECT_TIMEOUT = 30.0


def encode_frame(body):
    """A frame around `body` (bytes, or an object to send as JSON)."""
    if not isinstance(body, (bytes, bytearray)):
        body = json.dumps(body, ensure_ascii=False).encode("utf-8")
    return struct.pack(">I", len(body)) + bytes(body)


def _read_exactly(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("connection closed by the server")
        data += chunk
    return bytes(data)


def read_frame(sock):
    """The body of the next frame, as bytes."""
    (length,) = struct.unpack(">I", _read_exactly(sock, 4))
    return _read_exactly(sock, length)


def request(sock, payload):
    """Sends one request (an object, or raw bytes) and returns the decoded reply."""
    try:
        sock.sendall(encode_frame(payload))
    except (BrokenPipeError, ConnectionResetError) as sending:
        # The server may refuse a request before it has all arrived (one too
        # large before authentication): its reply can still be waiting.
        try:
            return json.loads(read_frame(sock).decode("utf-8"))
        except (OSError, ValueError):
            raise sending from None
    return json.loads(read_frame(sock).decode("utf-8"))


def send_request(sock, req):
    """Sends the request object `req` on the new connection `sock` and
    returns the decoded reply. A large one is preceded by ".health" with the
    same credentials; when that is refused, its reply is the answer and the
    request is not sent."""
    body = json.dumps(req, ensure_ascii=False).encode("utf-8")
    if len(body) > SIGN_IN_ABOVE:
        reply = request(sock, dict(req, sql=".health"))
        if "error" in reply:
            return reply
    return request(sock, body)


def connect(host, port, timeout=None):
    """A connection to the server: opened within `timeout` seconds (default
    CONNECT_TIMEOUT), then waiting for replies for `timeout` seconds, or as
    long as it takes when that is None."""
    sock = socket.create_connection((host, port), timeout=CONNECT_TIMEOUT if timeout is None else timeout)
    sock.settimeout(timeout)
    return sock


def build_request(sql, username=None, password=None, token=None, admin_token=None):
    req = {"sql": sql}
    for key, value in (("username", username), ("password", password),
                       ("token", token), ("admin_token", admin_token)):
        if value is not None:
            req[key] = value
    return req


def format_reply(reply):
    """A readable text table of a result reply."""
    columns, rows = reply.get("columns", []), reply.get("rows", [])
    widths = [len(c) for c in columns]
    for row in rows:
        widths = [max(w, len(cell)) for w, cell in zip(widths, row)]
    lines = []
    if columns:
        lines.append(" | ".join(c.ljust(w) for c, w in zip(columns, widths)).rstrip())
        lines.append("-+-".join("-" * w for w in widths))
        lines.extend(" | ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in rows)
    lines.append("(%d rows, %d affected)" % (len(rows), reply.get("rows_affected", 0)))
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sql", nargs="?", help="SQL batch or dot-command (default: read standard input)")
    parser.add_argument("-H", "--host", default="127.0.0.1")
    parser.add_argument("-p", "--port", type=int, default=DEFAULT_PORT, help="JSON wire port (default 1434)")
    parser.add_argument("-u", "--username")
    parser.add_argument("-P", "--password")
    parser.add_argument("--token", help="shared wire token")
    parser.add_argument("--admin-token", help="token for .admin commands")
    parser.add_argument("--timeout", type=float,
                        help="seconds to wait for the connection and for the reply "
                             "(default: 30 to connect, then as long as the server works)")
    parser.add_argument("--json", action="store_true", help="print the reply as JSON")
    args = parser.parse_args(argv)

    sql = args.sql if args.sql is not None else sys.stdin.read()
    req = build_request(sql, args.username, args.password, args.token, args.admin_token)
    try:
        with connect(args.host, args.port, args.timeout) as sock:
            reply = send_request(sock, req)
    except (OSError, ValueError) as e:
        print("marlix_query: %s" % e, file=sys.stderr)
        return 2
    if args.json:
        print(json.dumps(reply, ensure_ascii=False))
    elif "error" in reply:
        print("error: %s" % reply["error"], file=sys.stderr)
    else:
        print(format_reply(reply))
    return 1 if "error" in reply else 0


if __name__ == "__main__":
    sys.exit(main())
