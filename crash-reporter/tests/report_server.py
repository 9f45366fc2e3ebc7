#!/usr/bin/env python3
"""Crash-report server for the tests, on 127.0.0.1 and a free port.

Usage: report_server.py MODE OUTDIR [CERT KEY]
  MODE ok     answer 200 after parsing the request
  MODE error  answer 500 after parsing the request
  MODE stall  read nothing and never answer
  MODE status:<status>
              answer <status> with no body after parsing the request
  MODE early:<status>
              answer <status> before reading the body, then close the
              connection without reading it
  MODE redirect:<status>:<location>
              answer <status> (307, 308, ...) with that Location after parsing;
              an empty location sends no Location header
Every method is taken (a GET that follows a redirect is recorded like a POST).
Prints "PORT <n>" once listening, "CONNECTION" for each accepted connection,
"REQUEST" when a request line arrives and
"DONE <manifest>" when a request has been handled. The multipart body is parsed
with the email package; each part's body goes to OUTDIR/<n>-part<i>.bin and the
request's facts to OUTDIR/<n>.json, with the length the request announced and
the length that arrived. With CERT and KEY it speaks https.
"""
import email
import http.server
import json
import os
import ssl
import sys
import threading
import time

MODE = sys.argv[1]
OUTDIR = sys.argv[2]
counter_lock = threading.Lock()
counter = [0]


def next_request_number():
    with counter_lock:
        counter[0] += 1
        return counter[0]


def parse_form(content_type, body):
    message = email.message_from_bytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    if not message.is_multipart():
        return False, [], message.defects
    return True, message.get_payload(), message.defects


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        print("CONNECTION", flush=True)
        super().setup()

    def answer_empty(self, status, location=None):
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        if status >= 200 and status not in (204, 304):
            self.send_header("Content-Length", "0")
        self.end_headers()

    def handle_request(self):
        print("REQUEST", flush=True)
        if MODE == "stall":
            while True:
                time.sleep(60)
        number = next_request_number()
        length = int(self.headers.get("Content-Length", "0"))
        content_type = self.headers.get("Content-Type", "")
        if MODE.startswith("early:"):
            self.send_response(int(MODE.split(":")[1]))
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            self.close_connection = True
            body = b""
        else:
            # Short when the client stops before the announced length.
            body = self.rfile.read(length)
        is_multipart, parts, defects = parse_form(content_type, body)
        manifest = {
            "method": self.command,
            "path": self.path,
            "content_type": content_type,
            "content_length": length,
            "received_length": len(body),
            "is_multipart": is_multipart,
            "defects": [str(d) for d in defects],
            "parts": [],
        }
        for index, part in enumerate(parts):
            payload = part.get_payload(decode=True) or b""
            file_name = os.path.join(OUTDIR, "%d-part%d.bin" % (number, index))
            with open(file_name, "wb") as out:
                out.write(payload)
            manifest["parts"].append({
                "headers": [[k, v] for k, v in part.items()],
                "name": part.get_param("name", header="content-disposition"),
                "filename": part.get_filename(),
                "file": file_name,
                "defects": [str(d) for d in part.defects],
            })
        manifest_name = os.path.join(OUTDIR, "%d.json" % number)
        with open(manifest_name, "w") as out:
            json.dump(manifest, out)

        if MODE.startswith("early:"):
            print("DONE " + manifest_name, flush=True)
            return
        if MODE.startswith("redirect:"):
            _, status, location = MODE.split(":", 2)
            self.answer_empty(int(status), location)
            print("DONE " + manifest_name, flush=True)
            return
        if MODE.startswith("status:"):
            self.answer_empty(int(MODE.split(":")[1]))
            print("DONE " + manifest_name, flush=True)
            return
        status = 200 if MODE == "ok" else 500
        answer = b'{"status":"stored"}' if status == 200 else b'{"status":"failed"}'
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
        print("DONE " + manifest_name, flush=True)

    do_POST = do_GET = do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = handle_request


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) >= 5:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
