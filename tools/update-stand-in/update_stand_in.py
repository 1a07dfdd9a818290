#!/usr/bin/env python3
"""Stand-in for the update service and its object-storage host, for tests and local runs.

One HTTPS server on 127.0.0.1 answers for both hosts:
  GET  /mrvk/conf.json     the object-storage document {"current": <base domain>}
  POST /bundles/check      the check request (reply passed through by the client)
  POST /bundles/update     the update request (scrambled download list)
  GET  /files/<name>       file downloads

Behaviour comes from a JSON file that is read again for every request, so a test
can change it between requests. Every request is appended to a JSON-lines log,
with the unscrambled payload when the body is a valid envelope.

Reply switches (all optional), per route under "conf", "check", "update" or
"files" -> "<path>":
  status          HTTP status code (default 200)
  reason          reason phrase sent on the status line
  content_type    Content-Type header value (omitted when null)
  body            reply text (UTF-8), or
  body_hex        reply bytes in hexadecimal, or
  body_file       a file whose bytes are the reply
  charset         encode "body" with this Python codec instead of UTF-8
  bom             bytes (hex) put in front of the body
  list            (update only) JSON value scrambled into {"encrypted": ...}
  envelope        (update only) raw JSON text sent instead of the envelope
  length          "auto" (default), "none", an integer, or a list of these
                  used per request to the path (the last one repeats)
  break_after     send only this many body bytes, then reset the connection
  stall_after     send only this many body bytes, then nothing for "stall" seconds
                  (default 120) before closing the connection
  chunk           send the body in pieces of this many bytes
  delay           seconds to wait before the reply headers
  sequence        a list of such answers used one per request to the path
                  (the last one repeats)
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time


def scramble(data: bytes, key: bytes) -> bytes:
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))


class State:
    def __init__(self, args):
        self.args = args
        self.key = bytes.fromhex(args.key_hex)
        self.lock = threading.Lock()
        self.counts = {}

    def behaviour(self):
        try:
            with open(self.args.behaviour, "rb") as f:
                return json.loads(f.read() or b"{}")
        except FileNotFoundError:
            return {}

    def count(self, path):
        with self.lock:
            n = self.counts.get(path, 0)
            self.counts[path] = n + 1
            return n

    def log(self, record):
        with self.lock:
            # One write per record, so a reader sees few half-written lines.
            line = (json.dumps(record, ensure_ascii=False) + "\n").encode("utf-8")
            with open(self.args.log, "ab", buffering=0) as f:
                f.write(line)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "update-stand-in"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def do_GET(self):
        self.handle_request()

    def do_HEAD(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def handle_request(self):
        state: State = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {
            "method": self.command,
            "path": self.path,
            "host": self.headers.get("Host"),
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        }
        try:
            envelope = json.loads(body)
            plain = scramble(bytes.fromhex(envelope["encrypted"]), state.key)
            record["plaintext"] = plain.decode("utf-8")
        except Exception:
            pass
        state.log(record)

        behaviour = state.behaviour()
        path = self.path.split("?", 1)[0]
        if path == "/mrvk/conf.json":
            answer = dict(behaviour.get("conf", {}))
            answer.setdefault("body", json.dumps({"current": state.args.base_domain}))
            answer.setdefault("content_type", "application/json")
        elif path == "/bundles/check":
            answer = dict(behaviour.get("check", {}))
            answer.setdefault("body", json.dumps({"hasUpdate": False, "required": False}))
            answer.setdefault("content_type", "application/json")
        elif path == "/bundles/update":
            answer = dict(behaviour.get("update", {}))
            if "envelope" in answer:
                answer.setdefault("body", answer["envelope"])
            elif not any(k in answer for k in ("body", "body_hex", "body_file")):
                plain = json.dumps(answer.get("list", []), ensure_ascii=False).encode("utf-8")
                answer["body"] = json.dumps({"encrypted": scramble(plain, state.key).hex()})
            answer.setdefault("content_type", "application/json")
        elif path.startswith("/files/"):
            answer = behaviour.get("files", {}).get(path)
            if answer is None:
                answer = {"status": 404, "body": "not found", "content_type": "text/plain"}
        else:
            answer = {"status": 404, "body": "not found", "content_type": "text/plain"}
        self.reply(state, path, answer)

    def reply(self, state, path, answer):
        if "sequence" in answer:
            steps = answer["sequence"]
            answer = steps[min(state.count("sequence " + path), len(steps) - 1)]
        if "body_hex" in answer:
            payload = bytes.fromhex(answer["body_hex"])
        elif "body_file" in answer:
            with open(answer["body_file"], "rb") as f:
                payload = f.read()
        else:
            payload = str(answer.get("body", "")).encode(answer.get("charset", "utf-8"))
        payload = bytes.fromhex(answer.get("bom", "")) + payload

        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        status = int(answer.get("status", 200))
        reason = answer.get("reason", "Stand-in")
        self.wfile.write(f"HTTP/1.1 {status} {reason}\r\n".encode("latin-1"))
        if answer.get("content_type") is not None:
            self.send_header("Content-Type", answer["content_type"])
        length = answer.get("length", "auto")
        if isinstance(length, list):
            n = state.count(path)
            length = length[min(n, len(length) - 1)]
        if length == "auto":
            self.send_header("Content-Length", str(len(payload)))
        elif length != "none":
            self.send_header("Content-Length", str(int(length)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return

        if "break_after" in answer:
            self.wfile.write(payload[: int(answer["break_after"])])
            self.wfile.flush()
            # Time for the client to read what was sent: a reset drops what
            # it has not read yet, the reply's head among it.
            time.sleep(0.5)
            # An abortive close: the client sees a reset, not a clean end.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            return
        if "stall_after" in answer:
            self.wfile.write(payload[: int(answer["stall_after"])])
            self.wfile.flush()
            time.sleep(float(answer.get("stall", 120)))
            self.close_connection = True
            return
        chunk = int(answer.get("chunk", 0)) or len(payload) or 1
        for i in range(0, len(payload), chunk):
            self.wfile.write(payload[i : i + chunk])
            self.wfile.flush()
            if answer.get("chunk"):
                time.sleep(0.01)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):  # broken pipes are expected in tests
        pass


def end_with_parent():
    # A test that dies must not leave its server behind.
    try:
        import ctypes
        import signal
        ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except Exception:
        pass


def main():
    end_with_parent()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--cert-key", required=True, help="server private key (PEM)")
    parser.add_argument("--key-hex", required=True, help="scrambling key, 64 hex digits")
    parser.add_argument("--behaviour", required=True, help="behaviour JSON file")
    parser.add_argument("--log", required=True, help="request log (JSON lines)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--base-domain", help="the conf.json 'current' value (default localhost:<port>)")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    port = server.server_address[1]
    if not args.base_domain:
        args.base_domain = f"localhost:{port}"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.cert_key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.state = State(args)
    print(f"{port} {os.getpid()}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
