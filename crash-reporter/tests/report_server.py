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
  MODE redirect-after:<seconds>:<status>:<location>
              as redirect, waiting <seconds> between parsing and answering;
              prints "PARSED" when the form has been parsed
  MODE body:<status>:<bytes>[:<location>]
              answer <status> (with that Location) after parsing, then send a
              body of <bytes> (announced) or, for -1, one that never ends (not
              announced); stops when the client closes or after 60 s
  MODE interim:<status>,...:<final>
              after parsing, send each interim status, then <final> with no body
  MODE hold:<status>
              answer <status> before reading the body, then read nothing and
              keep the connection until the client closes it (60 s at most)
  MODE trickle
              after parsing, send a status line and then one header line every
              0.1 s, never ending the headers (60 s at most)
  MODE raw:<bytes per send>:<file>
              after parsing, send the file's bytes as they are: all at once for
              0, otherwise that many at a time, 2 ms apart
  MODE fin-close:<unread bytes>:<seconds>
              read the form but its last <unread bytes>, wait until they have
              all arrived, answer 200, end its side of the connection and close
              it <seconds> later; with bytes left unread the system resets it
Every method is taken (a GET that follows a redirect is recorded like a POST).
Prints "PORT <n>" once listening, "CONNECTION" for each accepted connection,
"REQUEST" when a request line arrives and
"DONE <manifest>" when a request has been handled and, in the modes body, hold,
trickle and stall, "CLOSED <seconds since the epoch>" when the client has closed
the connection. The multipart body is parsed
with the email package; each part's body goes to OUTDIR/<n>-part<i>.bin and the
request's facts to OUTDIR/<n>.json, with the length the request announced and
the length that arrived. With CERT and KEY it speaks https.
"""
import email
import fcntl
import http.server
import json
import os
import select
import socket
import ssl
import struct
import sys
import termios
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


LIMIT_SECONDS = 60
INTERIM_NAMES = {100: "Continue", 102: "Processing", 103: "Early Hints"}


def client_closed(connection, wait_seconds):
    """True when the client has closed or reset the connection, waiting up to
    wait_seconds for it; unread data is left alone."""
    poller = select.poll()
    poller.register(connection, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
    return bool(poller.poll(int(wait_seconds * 1000)))


def queued_bytes(connection):
    """Bytes that have arrived on the connection and are not yet read."""
    return struct.unpack("i", fcntl.ioctl(connection.fileno(), termios.FIONREAD, b"\0" * 4))[0]


def report_closed():
    print("CLOSED %.3f" % time.time(), flush=True)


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

    def wait_for_close(self):
        if client_closed(self.connection, LIMIT_SECONDS):
            report_closed()
        self.close_connection = True

    def send_body(self, size):
        """Sends size bytes, or without end for -1, until the client closes."""
        chunk = b"x" * 65536
        sent = 0
        deadline = time.time() + LIMIT_SECONDS
        try:
            while (size < 0 or sent < size) and time.time() < deadline:
                if client_closed(self.connection, 0):
                    break
                part = chunk if size < 0 else chunk[:size - sent]
                self.connection.sendall(part)
                sent += len(part)
        except OSError:
            pass
        if size < 0 or sent < size:
            report_closed()
        self.close_connection = True

    def trickle_headers(self):
        self.wfile.write(b"HTTP/1.1 200 OK\r\n")
        deadline = time.time() + LIMIT_SECONDS
        try:
            while time.time() < deadline:
                if client_closed(self.connection, 0.1):
                    break
                self.connection.sendall(b"X-Still-Thinking: yes\r\n")
        except OSError:
            pass
        report_closed()
        self.close_connection = True

    def send_raw(self, answer, bytes_per_send):
        """Sends `answer` whole, or `bytes_per_send` bytes at a time, 2 ms apart."""
        pieces = [answer]
        if bytes_per_send > 0:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            pieces = [answer[i:i + bytes_per_send] for i in range(0, len(answer), bytes_per_send)]
        try:
            for piece in pieces:
                self.connection.sendall(piece)
                if bytes_per_send > 0:
                    time.sleep(0.002)
        except OSError:
            pass
        self.close_connection = True

    def read_all_but(self, length, unread):
        """Reads the form but its last `unread` bytes and waits until those
        have arrived, so that the client has handed over the whole form."""
        body = self.rfile.read(length - unread)
        if unread > 0:
            left = unread - len(self.rfile.peek())
            deadline = time.time() + LIMIT_SECONDS
            while queued_bytes(self.connection) < left and time.time() < deadline:
                time.sleep(0.005)
        return body

    def answer_then_close(self, seconds):
        """200, then the end of this side, and `seconds` later the close of
        the connection; any unread part of the form makes the system reset it."""
        try:
            self.connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            self.connection.shutdown(socket.SHUT_WR)
            time.sleep(seconds)
        except OSError:
            pass
        # The socket closes only once the handler's files let go of it.
        self.rfile.close()
        self.wfile.close()
        self.connection.close()
        self.close_connection = True

    def handle_request(self):
        print("REQUEST", flush=True)
        if MODE == "stall":
            self.wait_for_close()
            return
        number = next_request_number()
        length = int(self.headers.get("Content-Length", "0"))
        content_type = self.headers.get("Content-Type", "")
        if MODE.startswith("early:") or MODE.startswith("hold:"):
            self.send_response(int(MODE.split(":")[1]))
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            self.close_connection = True
            body = b""
            if MODE.startswith("hold:"):
                self.wait_for_close()
        elif MODE.startswith("fin-close:"):
            body = self.read_all_but(length, int(MODE.split(":")[1]))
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

        if MODE.startswith("early:") or MODE.startswith("hold:"):
            print("DONE " + manifest_name, flush=True)
            return
        if MODE.startswith("body:"):
            fields = MODE.split(":", 3)
            size = int(fields[2])
            self.send_response(int(fields[1]))
            if len(fields) > 3:
                self.send_header("Location", fields[3])
            if size >= 0:
                self.send_header("Content-Length", str(size))
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            print("DONE " + manifest_name, flush=True)
            self.send_body(size)
            return
        if MODE.startswith("interim:"):
            _, statuses, final = MODE.split(":")
            for status in statuses.split(","):
                name = INTERIM_NAMES.get(int(status), "Interim")
                self.wfile.write(("HTTP/1.1 %s %s\r\n\r\n" % (status, name)).encode("latin-1"))
            self.answer_empty(int(final))
            print("DONE " + manifest_name, flush=True)
            return
        if MODE.startswith("raw:"):
            _, bytes_per_send, file_name = MODE.split(":", 2)
            with open(file_name, "rb") as answer:
                self.send_raw(answer.read(), int(bytes_per_send))
            print("DONE " + manifest_name, flush=True)
            return
        if MODE.startswith("fin-close:"):
            self.answer_then_close(float(MODE.split(":")[2]))
            print("DONE " + manifest_name, flush=True)
            return
        if MODE == "trickle":
            print("DONE " + manifest_name, flush=True)
            self.trickle_headers()
            return
        if MODE.startswith("redirect-after:"):
            _, seconds, status, location = MODE.split(":", 3)
            print("PARSED", flush=True)
            time.sleep(float(seconds))
            self.answer_empty(int(status), location)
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

    def server_bind(self):
        if MODE.startswith("fin-close:"):
            # Room for the unread rest of the form whatever the system's defaults;
            # accepted connections inherit it.
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        super().server_bind()


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) >= 5:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
